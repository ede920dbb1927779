// Keeps its object beside whoever listens, so that a sound all around (the blizzard's wind)
// plays as a positioned source that comes from one side.
#pragma once

#include "platform/core.h"

namespace sb {

// After every frame's updates it moves its object to the listener's position plus `offset`
// (world axes): the first active, enabled AudioListener, else the main camera. With neither it
// stays where it is.
class FollowListener : public Component {
 public:
  Vec3 offset{};

  void LateUpdate() override;
};

}  // namespace sb
