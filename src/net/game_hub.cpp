#include "net/game_hub.h"

#include "net/messages.h"
#include "net/spectator.h"
#include "platform/input.h"
#include "platform/ui.h"

namespace sb {

void GameHub::Awake() {
  HandleMessage(msg::local::MicStateSwitch, &GameHub::MicStateSwitch);
  HandleMessage(msg::local::Died, &GameHub::Died);
}

void GameHub::Start() {
  Network* net = Network::Get(world());
  delayStarted_ = net && net->IsMasterClient();
  // The window belongs to the room: every client in it counts it from its own start, and
  // whoever is master when it closes (the one who started it, or the one who took over from
  // a master who left) closes it.
  if (net && net->InRoom()) StartSequence(Delay());
  world().time().SetTargetFrameRate(100);
  world().SetInstance(this);
  if (!net || !net->InRoom()) {
    world().log().Info("game hub: started outside a room; no avatar is created");
  } else if (GameObject* kept = RestoredAvatar()) {
    // Back after a reload: the avatar the room kept is this player's again, where it was.
    ourPlayer = kept;
    world().log().Info("game hub: back in the match with the avatar the room kept");
  } else {
    ourPlayer = net->Instantiate(msg::PlayerTemplate, Vec3{0, 0, 0}, Quat{}, 0);
    const Room* room = net->CurrentRoom();
    Properties props = room ? room->customProperties : Properties{};
    world().log().Info("GAME STARTED? " + ToString(props));
    auto it = props.find(msg::GameStarted);
    if (it != props.end())
      if (const bool* b = std::get_if<bool>(&it->second); b && *b) Spectate();
  }
  voiceChatVolume = world().prefs().GetFloat(msg::VoiceChatVolume, 0.0f) + 1.0f;
}

GameObject* GameHub::RestoredAvatar() const {
  for (NetworkIdentity* id : world().FindObjectsOfType<NetworkIdentity>())
    if (id->restored && id->templateName == msg::PlayerTemplate && id->IsMine())
      return &id->gameObject();
  return nullptr;
}

void GameHub::Update() {
  GameObject* own = ourPlayer.get();
  if (GameObject* cam = lobbyCam.get()) cam->SetActive(!own || own->destroyed());
  // The touch controls' microphone button (and its key) flips transmission like the on-screen
  // button does.
  if (Input::Of(world()).GetButtonDown(kMicButton)) MicStateSwitch();
}

Sequence GameHub::Delay() {
  co_await WaitSeconds{30};
  Network* net = Network::Get(world());
  if (!net || !net->IsMasterClient()) co_return;
  if (const Room* room = net->CurrentRoom()) {
    auto it = room->customProperties.find(msg::GameStarted);
    if (it != room->customProperties.end())
      if (const bool* b = std::get_if<bool>(&it->second); b && *b) co_return;  // closed already
  }
  Properties p{{std::string(msg::GameStarted), true}};
  world().log().Info("GAME STARTED? " + ToString(p));
  net->SetRoomProperties(p);
}

void GameHub::MicStateSwitch() {
  VoiceRecorder* mic = recorder.get();
  if (!mic) return;
  mic->transmitEnabled = !mic->transmitEnabled;
  if (GameObject* button = micButton.get())
    if (Image* img = button->GetComponent<Image>())
      img->sprite = mic->transmitEnabled ? micOn : micOff;
}

void GameHub::Spectate() {
  if (GameObject* view = spectator.get()) {
    view->SetActive(true);
    if (auto* cam = view->GetComponent<Spectatorcamera>()) cam->Enable();
  }
  if (GameObject* own = ourPlayer.get()) {
    own->transform().SetPosition(msg::kParking);
    own->SetActive(false);
  }
}

void GameHub::Died() {
  Spectate();
}

void SoundsForJoinAndLeave::Play(const AudioClipRef& clip) {
  if (!clip) return;
  if (!source) source = world().FindObjectOfType<AudioSource>();
  if (AudioSource* s = source.get()) s->PlayOneShot(clip);
}

}  // namespace sb
