// Drives the lobby through its own buttons, as a player would.
#include "autoplay.h"

#include "net/lobby.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace sb {
namespace {

// Searches the root objects only through GetComponent and gives the first panel found, or null, in
// which case Update does nothing that frame.
LobbyMainPanel* Lobby(World& w) {
  for (GameObject* r : w.Roots())
    if (auto* l = r->GetComponent<LobbyMainPanel>()) return l;
  return nullptr;
}

// A missing lobby object, path or button gives false just as a refused click does, so the caller's
// flag stays unset and the press is tried again on the next Update.
bool Press(LobbyMainPanel& l, std::string_view path) {
  Transform* t = l.lobbyObject ? l.lobbyObject->transform().Find(path) : nullptr;
  Button* b = t ? t->gameObject().GetComponent<Button>() : nullptr;
  return b && b->Click();
}

}  // namespace

// Takes at most one lobby step per call, and each flag is set only by a press that worked.
void AutoPlay::Update() {
  LobbyMainPanel* l = Lobby(world());
  Network* net = Network::Get(world());
  if (!l || !net || started_) return;
  if (!loggedIn_ && l->LoginPanel && l->LoginPanel->activeInHierarchy()) {
    l->PlayerNameInput->SetText(nickName);
    loggedIn_ = Press(*l, "LoginPanel/LoginButton");
    return;
  }
  if (!joining_ && l->SelectionPanel && l->SelectionPanel->activeInHierarchy()) {
    joining_ = Press(*l, "SelectionPanel/JoinRandomRoomButton");
    return;
  }
  if (net->InRoom() && net->IsMasterClient() &&
      static_cast<int>(net->PlayerList().size()) >= startWith && l->StartGameButton &&
      l->StartGameButton->gameObject().activeInHierarchy()) {
    started_ = l->StartGameButton->Click();
    if (started_) world().log().Info("autoplay: started the match");
  }
  // Only the master presses start, so the others count as started once the hub is active.
  if (net->InRoom() && !net->IsMasterClient() && l->gameHub && l->gameHub->activeSelf())
    started_ = true;
}

}  // namespace sb
