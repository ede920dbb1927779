#include "net/match_menu.h"

#include "net/game_hub.h"
#include "net/messages.h"
#include "platform/input.h"

namespace sb {

void MatchMenu::Awake() {
  HandleMessage(msg::local::OpenMatchMenu, &MatchMenu::Open);
  HandleMessage(msg::local::ResumeMatch, &MatchMenu::Resume);
  HandleMessage(msg::local::MatchSettings, &MatchMenu::ShowSettings);
  HandleMessage(msg::local::CloseMatchSettings, &MatchMenu::CloseSettings);
  HandleMessage(msg::local::LeaveMatch, &MatchMenu::Leave);
}

bool MatchMenu::isOpen() const {
  const GameObject* m = menuPanel.get();
  const GameObject* s = settingsPanel.get();
  return (m && m->activeSelf()) || (s && s->activeSelf());
}

void MatchMenu::Show(GameObject* panel) {
  for (GameObject* p : {menuPanel.get(), settingsPanel.get()})
    if (p) p->SetActive(p == panel);
  Input::Of(world()).BlockPlay(panel != nullptr);
}

void MatchMenu::Open() {
  if (!leaving_) Show(menuPanel.get());
}

void MatchMenu::Resume() {
  Show(nullptr);
  // A volume changed in the settings reaches the voices from now on.
  if (GameHub* hub = GetComponent<GameHub>())
    hub->voiceChatVolume = world().prefs().GetFloat(msg::VoiceChatVolume, 0.0f) + 1.0f;
}

void MatchMenu::ShowSettings() {
  Show(settingsPanel.get());
}

void MatchMenu::CloseSettings() {
  Show(menuPanel.get());
}

void MatchMenu::Update() {
  if (leaving_ || !Input::Of(world()).GetKeyDown(KeyCode::Escape)) return;
  const GameObject* s = settingsPanel.get();
  if (s && s->activeSelf())
    CloseSettings();
  else if (isOpen())
    Resume();
  else
    Open();
}

void MatchMenu::LateUpdate() {
  // After the look controller: the pointer stays free for the menu's buttons.
  if (isOpen()) Input::Of(world()).SetCursorLock(false, true);
}

void MatchMenu::OnDisable() {
  Input::Of(world()).BlockPlay(false);
}

void MatchMenu::Leave() {
  if (leaving_) return;
  leaving_ = true;
  world().log().Info("match: leaving the match for the lobby");
  Network* net = Network::Get(world());
  if (!net || !net->InRoom() || !net->LeaveRoom()) {
    BackToLobby();
    return;
  }
  StartSequence(LeaveWithin());
}

void MatchMenu::OnLeftRoom() {
  if (leaving_) BackToLobby();
}

Sequence MatchMenu::LeaveWithin() {
  co_await WaitSeconds{leaveTimeout};
  BackToLobby();
}

void MatchMenu::BackToLobby() {
  if (back_) return;
  back_ = true;
  world().LoadScene(msg::kMainScene);
}

}  // namespace sb
