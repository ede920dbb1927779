// The scarecrow's look counter: the part of it that the players' views drive. Its hunt (spawn
// delay, target, walk and blows on the master client) builds on these fields.
#pragma once

#include <cstdint>

#include "platform/core.h"

namespace sb {

// It may move only while no player's view volume (ScarecrowVision) holds it.
class Scarecrow : public Component {
 public:
  bool canMove = false;
  int32_t howManyAreLookingAtMe = 0;  // views that hold it now; never below 0

  // A view took it in: it may not move.
  virtual void DontMove();
  // A view let it go: one look fewer; with none left it may move again.
  virtual void Move();
};

}  // namespace sb
