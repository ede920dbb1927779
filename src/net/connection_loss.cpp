#include "net/connection_loss.h"

#include "net/match_menu.h"
#include "net/messages.h"
#include "net/outcome.h"

namespace sb {

std::string ConnectionLoss::MessageFor(const std::string& cause) {
  std::string text(msg::kConnectionLostText);
  if (!cause.empty() && cause != kCauseConnectionLost) text += ": " + cause;
  return text;
}

void ConnectionLoss::Show(std::string_view text, float seconds) {
  // An ending already shown takes the player back by itself; its text stays.
  if (const GameManager* gm = GetComponent<GameManager>(); gm && gm->gameFinished) return;
  world().log().Info("match: " + std::string(text));
  if (NotificationController* n = NotificationController::instance(world()))
    n->ShowText(std::string(text), seconds);
}

void ConnectionLoss::Update() {
  const Network* n = Network::Get(world());
  const bool now = n && n->reconnecting();
  if (now && !reconnecting_ && !lost_)  // shown for as long as the room keeps the slot
    Show(msg::kReconnectingText, msg::kPlayerTtlMs / 1000.0f + 15);
  if (!now && reconnecting_ && !lost_ && n && n->InRoom()) Show(msg::kReconnectedText, delay);
  reconnecting_ = now;
}

void ConnectionLoss::OnDisconnected(const std::string& cause) {
  // The client ends the connection itself only when the main scene loads again.
  if (cause == kCauseDisconnectedByClient) return;
  Lose(cause);
}

void ConnectionLoss::OnLeftRoom() {
  const Network* n = Network::Get(world());
  if (!n || n->state() == ClientState::Disconnected || n->state() == ClientState::PeerCreated)
    return;  // the goodbye with its cause follows
  Lose("");
}

void ConnectionLoss::Lose(const std::string& cause) {
  if (lost_) return;
  // The player chose to leave: the match menu takes them back itself.
  if (const MatchMenu* menu = GetComponent<MatchMenu>(); menu && menu->leaving()) return;
  if (const GameManager* gm = GetComponent<GameManager>(); gm && gm->gameFinished) return;
  lost_ = true;
  Show(MessageFor(cause), delay);
  StartSequence(BackToLobby());
}

Sequence ConnectionLoss::BackToLobby() {
  co_await WaitSeconds{delay};
  world().LoadScene(msg::kMainScene);
}

}  // namespace sb
