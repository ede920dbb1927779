// Scripted play for bots and trials: logs in under a name, joins a random room (making one
// when none is open) and, as the room's master, starts the match once enough players are in.
#pragma once

#include <string>

#include "platform/core.h"

namespace sb {

class AutoPlay : public Component {
 public:
  std::string nickName;
  int startWith = 2;  // players in the room before the master starts

  void Update() override;

 private:
  bool loggedIn_ = false;
  bool joining_ = false;
  bool started_ = false;
};

}  // namespace sb
