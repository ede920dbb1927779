// What a connection lost during a match leads to: the reason on the notification line, then
// the main scene again, whose lobby opens on its login panel with the stored name.
#pragma once

#include <string>
#include <string_view>

#include "platform/core.h"
#include "platform/network.h"

namespace sb {

// Sits on the game hub's object, so it hears the service only while a match runs on this
// client (the lobby, hidden then, hears nothing). Without it a player whose server went away
// would be left in an empty valley with no panel and no way back.
// While the client takes its slot back by itself (a room that keeps absent players' slots)
// the line says it is reconnecting, and says so again once it is back in the match.
class ConnectionLoss : public Component, public NetworkCallbacks {
 public:
  // Seconds the message stays before the lobby comes back.
  float delay = 5;

  void Update() override;
  void OnDisconnected(const std::string& cause) override;
  // Out of the room while still connected (the room would not take this client back): no
  // goodbye follows, so this is the loss.
  void OnLeftRoom() override;
  // "Lost the connection to the server", followed by the cause when it says more than that
  // ("Lost the connection to the server: server full").
  static std::string MessageFor(const std::string& cause);
  bool lost() const { return lost_; }

 private:
  void Lose(const std::string& cause);
  void Show(std::string_view text, float seconds);
  Sequence BackToLobby();
  bool lost_ = false;
  bool reconnecting_ = false;
};

}  // namespace sb
