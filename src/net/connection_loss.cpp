#include "net/connection_loss.h"

#include "net/messages.h"
#include "net/outcome.h"

namespace sb {

std::string ConnectionLoss::MessageFor(const std::string& cause) {
  std::string text(msg::kConnectionLostText);
  if (!cause.empty() && cause != kCauseConnectionLost) text += ": " + cause;
  return text;
}

void ConnectionLoss::OnDisconnected(const std::string& cause) {
  // The client ends the connection itself only when the main scene loads again.
  if (cause == kCauseDisconnectedByClient || lost_) return;
  // An ending already shown takes the player back by itself; its text stays.
  if (const GameManager* gm = GetComponent<GameManager>(); gm && gm->gameFinished) return;
  lost_ = true;
  const std::string text = MessageFor(cause);
  world().log().Info("match: " + text);
  if (NotificationController* n = NotificationController::instance(world()))
    n->ShowText(text, delay);
  StartSequence(BackToLobby());
}

Sequence ConnectionLoss::BackToLobby() {
  co_await WaitSeconds{delay};
  world().LoadScene(msg::kMainScene);
}

}  // namespace sb
