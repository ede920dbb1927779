// What a connection lost during a match leads to: the reason on the notification line, then
// the main scene again, whose lobby opens on its login panel with the stored name.
#pragma once

#include <string>

#include "platform/core.h"
#include "platform/network.h"

namespace sb {

// Sits on the game hub's object, so it hears the service only while a match runs on this
// client (the lobby, hidden then, hears nothing). Without it a player whose server went away
// would be left in an empty valley with no panel and no way back.
class ConnectionLoss : public Component, public NetworkCallbacks {
 public:
  // Seconds the message stays before the lobby comes back.
  float delay = 5;

  void OnDisconnected(const std::string& cause) override;
  // "Lost the connection to the server", followed by the cause when it says more than that
  // ("Lost the connection to the server: server full").
  static std::string MessageFor(const std::string& cause);
  bool lost() const { return lost_; }

 private:
  Sequence BackToLobby();
  bool lost_ = false;
};

}  // namespace sb
