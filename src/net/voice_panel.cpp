// Voice rows: the speaking light, this device's mute and volume per player.
#include "net/voice_panel.h"

#include "net/messages.h"
#include "net/voice_levels.h"

namespace sb {

// Initialize calls this directly, before the engine's own Start reaches a new row; bound_ keeps
// the second call from adding the listeners twice, which would run Changed twice per edit.
void VoiceRow::Start() {
  if (bound_) return;
  bound_ = true;
  if (Toggle* t = muteToggle.get()) t->onValueChanged.AddListener([this](bool) { Changed(); });
  if (Slider* s = volumeSlider.get()) s->onValueChanged.AddListener([this](float) { Changed(); });
}

void VoiceRow::Initialize(const Player& p) {
  Start();
  actor_ = p.actorNumber;
  name_ = p.nickName;
  local_ = p.isLocal;
  if (Text* t = nameText.get()) t->text = p.nickName;
  if (auto* playback = GetComponent<VoicePlayback>()) {
    playback->speakerActor = local_ ? 0 : actor_;
    // The preference is an offset from 1: unset reads as 0 and gives 1, a stored -0.25 gives 0.75.
    playback->voiceChatVolume = world().prefs().GetFloat(msg::VoiceChatVolume, 0.0f) + 1.0f;
    playback->SetEnabled(!local_);
  }
  // Our own row has nothing to mute: its light shows what we send.
  if (Toggle* t = muteToggle.get()) t->gameObject().SetActive(!local_);
  if (Slider* s = volumeSlider.get()) s->gameObject().SetActive(!local_);
  if (local_) return;
  const VoiceLevel level = VoiceLevels::Get(world().prefs(), name_);
  // Set silently, because a notification here would run Changed while the slider still holds its
  // old value and overwrite the stored volume with it.
  if (Toggle* t = muteToggle.get()) t->SetIsOnWithoutNotify(level.muted);
  if (Slider* s = volumeSlider.get()) s->SetValueWithoutNotify(level.volume);
  if (VoiceChat* v = VoiceChat::Get(world()))
    v->SetListenerLevel(actor_, level.volume, level.muted);
}

// Both controls are read on either change, since the level is stored as a whole; a missing control
// leaves its VoiceLevel default.
void VoiceRow::Changed() {
  if (local_ || name_.empty()) return;
  VoiceLevel level;
  if (Toggle* t = muteToggle.get()) level.muted = t->isOn();
  if (Slider* s = volumeSlider.get()) level.volume = s->value();
  VoiceLevels::Set(world().prefs(), name_, level);
  if (VoiceChat* v = VoiceChat::Get(world()))
    v->SetListenerLevel(actor_, level.volume, level.muted);
}

void VoiceRow::Update() {
  Image* light = speakingImage.get();
  if (!light) return;
  VoiceChat* v = VoiceChat::Get(world());
  // The conditions bind before the ?:, so no voice chat or an actor of 0 (before Initialize) shows
  // quietColor.
  light->color = v && actor_ && v->IsSpeaking(actor_) ? speakingColor : quietColor;
}

void MicrophoneToggle::Start() {
  Toggle* t = toggle.get();
  if (!t) return;
  if (VoiceRecorder* r = recorder.get()) t->SetIsOnWithoutNotify(r->transmitEnabled);
  t->onValueChanged.AddListener([this](bool on) {
    if (VoiceRecorder* r = recorder.get()) r->transmitEnabled = on;
  });
}

// Outside a room the list is empty, so the first loop removes every row.
void VoicePanel::Update() {
  Network* net = Network::Get(world());
  std::vector<Player> players = net && net->InRoom() ? net->PlayerList() : std::vector<Player>{};
  for (auto it = rows_.begin(); it != rows_.end();) {
    const bool present = std::any_of(players.begin(), players.end(),
                                     [&](const Player& p) { return p.actorNumber == it->first; });
    GameObject* row = it->second.get();
    // A row whose object was destroyed elsewhere is dropped too, and the second loop rebuilds it
    // this same frame.
    if (present && row) {
      ++it;
      continue;
    }
    if (row) world().Destroy(*row);
    it = rows_.erase(it);
  }
  for (const Player& p : players) {
    if (rows_.count(p.actorNumber)) continue;
    GameObject* row = world().Instantiate(rowTemplate);
    // Nothing was recorded for this player, so the next frame tries again.
    if (!row) return;
    row->transform().SetParent(&transform(), false);
    if (auto* r = row->GetComponent<VoiceRow>()) r->Initialize(p);
    rows_[p.actorNumber] = row;
  }
}

}  // namespace sb
