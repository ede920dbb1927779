#include "bots/scripted_lobby.h"

#include "net/connection_loss.h"
#include "net/deployment.h"
#include "net/lobby.h"
#include "net/outcome.h"
#include "platform/log.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace sb::bots {

std::string_view LobbyStepName(LobbyStep s) {
  switch (s) {
    case LobbyStep::LoggingIn:
      return "logging in";
    case LobbyStep::Connecting:
      return "connecting";
    case LobbyStep::Choosing:
      return "choosing a room";
    case LobbyStep::Entering:
      return "entering the room";
    case LobbyStep::InRoom:
      return "in the room";
    case LobbyStep::Playing:
      return "playing";
    case LobbyStep::Ended:
      return "match over";
    case LobbyStep::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

ScriptedLobby& ScriptedLobby::Install(World& world, LobbyScript script) {
  return world.AddSystem<ScriptedLobby>(world, std::move(script));
}

ScriptedLobby::ScriptedLobby(World& world, LobbyScript script)
    : world_(&world), script_(std::move(script)) {}

LobbyMainPanel* ScriptedLobby::Lobby() const {
  if (LobbyMainPanel* l = lobby_.get(); l && !l->transform().parent()) return l;
  for (GameObject* r : world_->Roots())
    if (auto* l = r->GetComponent<LobbyMainPanel>()) {
      lobby_ = l;
      return l;
    }
  return nullptr;
}

void ScriptedLobby::Fail(std::string why) {
  error_ = std::move(why);
  // OnAfterUpdate() returns at once in this step, so the script halts here and the reason is
  // logged a single time.
  step_ = LobbyStep::Failed;
  world_->log().Error("scripted lobby: " + error_);
}

static bool Shown(const Ref<GameObject>& panel) {
  // activeSelf is the panel's own switch and ignores its parents, which is why the check for a
  // returned lobby also asks about lobbyObject.
  return panel && panel->activeSelf();
}

void ScriptedLobby::OnAfterUpdate() {
  if (step_ == LobbyStep::Failed || done_) return;
  LobbyMainPanel* lobby = Lobby();
  if (!lobby) return;
  Network* net = Network::Get(*world_);
  if (!net) return Fail("this world has no network client");
  // The scene came back after a match: the lobby is new and starts at its login panel.
  if ((step_ == LobbyStep::Playing || step_ == LobbyStep::Ended) && lobby->lobbyObject &&
      lobby->lobbyObject->activeSelf() && Shown(lobby->LoginPanel)) {
    // The match is over (its ending, or a lost connection): told to quit, the copy quits a
    // second after it is back in the lobby (a window shows the login panel, and why).
    if (step_ == LobbyStep::Ended && script_.quitAtEnd) {
      if (backAt_ < 0) backAt_ = world_->time().time();
      done_ = world_->time().time() - backAt_ >= 1.0;
      return;
    }
    lostConnection_ = false;
    step_ = LobbyStep::LoggingIn;
    readied_ = started_ = false;
    tries_ = 0;
  }
  switch (step_) {
    case LobbyStep::LoggingIn:
      return LogIn(*lobby);
    case LobbyStep::Connecting:
      if (Shown(lobby->SelectionPanel)) {
        step_ = LobbyStep::Choosing;
        roomSince_ = world_->time().time();
      } else if (world_->time().time() - since_ > script_.roomTimeout) {
        Fail("the room service did not answer the login");
      }
      return;
    case LobbyStep::Choosing:
      return Choose(*lobby);
    case LobbyStep::Entering:
      return Enter(*lobby);
    case LobbyStep::InRoom:
      return InRoom(*lobby);
    case LobbyStep::Playing:
    case LobbyStep::Ended:
      return Play(*lobby);
    case LobbyStep::Failed:
      return;
  }
}

void ScriptedLobby::LogIn(LobbyMainPanel& lobby) {
  Network* net = Network::Get(*world_);
  // A reloaded page taking its slot back: it plays on where it was, or, refused, starts over
  // from the login panel.
  if (net->resuming()) return;
  if (net->InRoom()) {
    const bool playing = lobby.gameHub && lobby.gameHub->activeSelf();
    step_ = playing ? LobbyStep::Playing : LobbyStep::InRoom;
    started_ = playing;
    since_ = world_->time().time();
    return;
  }
  if (!Shown(lobby.LoginPanel)) return;
  if (!script_.region.empty()) {
    const Deployment* d = Deployment::Get(*world_);
    if (!d) return Fail("no deployment settings, so no region \"" + script_.region + "\"");
    int index = -1;
    std::string known;
    for (std::size_t i = 0; i < d->settings.regions.size(); ++i) {
      const std::string& r = d->settings.regions[i].region;
      if (index < 0 && r == script_.region) index = static_cast<int>(i);
      if (known.find(r) == std::string::npos) known += (known.empty() ? "" : ", ") + r;
    }
    if (index < 0)
      return Fail("no region \"" + script_.region + "\" in the deployment settings (" + known +
                  ")");
    if (lobby.regions && lobby.regions->value() != index) lobby.regions->SetValue(index);
  }
  if (!script_.name.empty() && lobby.PlayerNameInput) lobby.PlayerNameInput->SetText(script_.name);
  lobby.OnLoginButtonClicked();
  step_ = LobbyStep::Connecting;
  since_ = world_->time().time();
}

void ScriptedLobby::Choose(LobbyMainPanel& lobby) {
  const double now = world_->time().time();
  // Stands before the time limit, so a script with no room choice rests at this step without
  // failing.
  if (script_.room == RoomChoice::None) return;  // the rest is left to a person
  // Measured over all tries: with a limit of 60 s, a second try made after 40 s has 20 s left.
  if (now - roomSince_ > script_.roomTimeout)
    return Fail(script_.room == RoomChoice::Join ? "no room \"" + script_.roomName + "\" to join"
                                                 : "no room could be entered");
  switch (script_.room) {
    case RoomChoice::Create:
      if (lobby.CreateRoomPanel) lobby.SetActivePanel(lobby.CreateRoomPanel->name());
      if (lobby.maxPlayersSlider) lobby.maxPlayersSlider->SetValue(float(script_.maxPlayers));
      if (lobby.RoomNameInputField) lobby.RoomNameInputField->SetText(script_.roomName);
      lobby.OnCreateRoomButtonClicked();
      break;
    case RoomChoice::Join:
      // Opens the list only; the join itself is the click on the room's row in Enter().
      lobby.OnRoomListButtonClicked();
      rowFrames_ = 0;
      break;
    case RoomChoice::JoinRandom:
      lobby.OnJoinRandomRoomButtonClicked();
      break;
    case RoomChoice::None:
      break;
  }
  ++tries_;
  step_ = LobbyStep::Entering;
  since_ = now;
}

void ScriptedLobby::Retry(std::string_view what) {
  // tries_ was raised when the choice was made. With 3 attempts, the first two refusals lead to
  // another choice and the third fails the script.
  if (tries_ >= script_.attempts)
    return Fail(std::string(what) + " was refused " + std::to_string(tries_) + " times");
  // Back on the selection panel: choose again a moment later, as a person would.
  if (world_->time().time() - since_ < 1.0) return;
  step_ = LobbyStep::Choosing;
}

void ScriptedLobby::Enter(LobbyMainPanel& lobby) {
  Network* net = Network::Get(*world_);
  // Both are required because the next step works with what the room panel lists. The network
  // client is not checked for null: OnAfterUpdate() did so before calling.
  if (net->InRoom() && Shown(lobby.InsideRoomPanel)) {
    step_ = LobbyStep::InRoom;
    since_ = world_->time().time();
    return;
  }
  if (lobby.gameHub && lobby.gameHub->activeSelf()) {  // joined a match under way
    step_ = LobbyStep::Playing;
    return;
  }
  if (script_.room == RoomChoice::Join && Shown(lobby.RoomListPanel)) {
    auto row = lobby.roomListEntries.find(script_.roomName);
    if (row == lobby.roomListEntries.end() || !row->second) {
      // The count starts over whenever the row is absent, so a row that comes back gets its frame
      // to bind before it is clicked.
      rowFrames_ = 0;
      if (world_->time().time() - roomSince_ > script_.roomTimeout)
        Fail("no room \"" + script_.roomName + "\" to join");
      return;
    }
    // The row's button is bound when the row starts, a frame after it is listed.
    if (++rowFrames_ < 2) return;
    if (auto* entry = row->second->GetComponent<RoomListEntry>())
      if (entry->JoinRoomButton) entry->JoinRoomButton->Click();
    // Counting up from here holds back a second click while the join is under way; if the list is
    // still showing, the row is clicked again on the 1002nd frame after this one.
    rowFrames_ = -1000;  // clicked; wait for the room
    return;
  }
  // Seeing the selection panel again is taken as a refusal.
  if (Shown(lobby.SelectionPanel)) return Retry("entering the room");
  if (world_->time().time() - since_ > script_.roomTimeout) Fail("the room was not entered");
}

void ScriptedLobby::InRoom(LobbyMainPanel& lobby) {
  Network* net = Network::Get(*world_);
  if (lobby.gameHub && lobby.gameHub->activeSelf()) {
    step_ = LobbyStep::Playing;
    return;
  }
  if (!net->InRoom()) {  // left or dropped: choose again
    step_ = LobbyStep::Choosing;
    // The search gets its full time again, but tries_ is kept, so coming back in uses up another
    // attempt.
    roomSince_ = world_->time().time();
    return;
  }
  const Player* me = net->LocalPlayer();
  if (script_.ready && !readied_ && me) {
    auto row = lobby.playerListEntries.find(me->actorNumber);
    if (row != lobby.playerListEntries.end() && row->second)
      if (auto* entry = row->second->GetComponent<PlayerListEntry>();
          entry && entry->PlayerReadyButton && world_->time().time() - since_ > 0.1) {
        if (!entry->isPlayerReady) entry->PlayerReadyButton->Click();
        // Taken from the entry, not assumed from the click: if it does not report ready yet, the
        // next frame tries again. An entry that is ready already is not clicked.
        readied_ = entry->isPlayerReady;
      }
  }
  const Room* room = net->CurrentRoom();
  const bool buttonShown =
      lobby.StartGameButton && lobby.StartGameButton->gameObject().activeSelf();
  // With startAt 4, nothing happens at three players and the button is pressed once at four. A
  // script that also readies up waits for its own ready mark first. started_ then blocks further
  // presses until the lobby returns after the match.
  if (script_.startAt > 0 && !started_ && room && buttonShown &&
      room->playerCount >= script_.startAt && (!script_.ready || readied_)) {
    lobby.OnStartGameButtonClicked();
    started_ = true;
  }
}

void ScriptedLobby::Play(LobbyMainPanel& lobby) {
  if (lobby.gameHub)
    if (auto* loss = lobby.gameHub->GetComponent<ConnectionLoss>(); loss && loss->lost()) {
      lostConnection_ = true;
      step_ = LobbyStep::Ended;
      return;
    }
  if (step_ == LobbyStep::Playing && lobby.gameHub)
    if (auto* gm = lobby.gameHub->GetComponent<GameManager>(); gm && gm->gameFinished)
      step_ = LobbyStep::Ended;
}

}  // namespace sb::bots
