// Vladimir, the tall one: stands where it is, strikes a target strictly within reach and turns
// level toward it while it has one.
#pragma once

#include "monsters/hunter.h"

namespace sb {

// Decides in the ordinary per-frame pass and never moves: it has no agent step (its agent is
// not switched off on other clients either) and no footsteps; its attack sound shakes the
// camera. Five attack animations, and no look-at with a blow. Walk (3.5) and Run (10) exist as
// SxiEyes's, but its decision step never calls them.
class Vladimir : public Hunter {
 public:
  static constexpr int kAttacks = 5;  // "Attack0".."Attack4"

  float runDistance = 0;  // nothing reads it

  static constexpr HunterTuning kTuning{.blow = {kAttacks, false},
                                        .decidesLate = false,
                                        .agentFollowsMaster = false,
                                        .walkSpeed = 3.5f,
                                        .runSpeed = 10,
                                        .footsteps = false,
                                        .shake = HunterTuning::Shake::AttackSound};
  Vladimir() : Hunter(kTuning) {}
  static void Register(TypeRegistry& types);

 protected:
  // Stands unless the target is strictly within attackDistance.
  bool Approach(const Transform& target, float d) override;
  // The level turn toward a target it still has.
  void WhileHunting() override;
};

}  // namespace sb
