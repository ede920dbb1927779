// Pushes on the player avatar (explosions): a velocity that moves the character controller and
// dies away.
#pragma once

#include "platform/core.h"
#include "platform/math.h"
#include "platform/physics.h"

namespace sb {

// On the avatar. A push is never downward, and one whose speed has fallen to 0.2 or below no
// longer moves the player, though it keeps decaying.
class ImpactReceiver : public Component {
 public:
  float mass = 3;
  Vec3 impact{};  // current push velocity, units per second
  Ref<CharacterController> character;

  void Start() override;
  void Update() override;
  // Adds `dir` (any length; a zero direction adds nothing) x `force` / `mass`.
  void AddImpact(Vec3 dir, float force);
};

}  // namespace sb
