// SxiEyes, the six-eyed hunter: runs to a far target, walks to a near one, strikes within reach
// and roams the valley while it has none. (The menu's figure of it is "SixEyes", the perception
// volume's and Health's data call it "six".)
#pragma once

#include "monsters/hunter.h"

namespace sb {

// Walks at 3.5 and runs at 10; its footsteps shake the camera.
class SxiEyes : public Hunter {
 public:
  static constexpr int kAttacks = 3;  // "Attack0".."Attack2"

  float runDistance = 0;  // beyond it the monster runs; attackDistance is also the roaming arrival
  Vec3 myRandomSpot{};
  float gotStuckNextRAndomSpot = 0;  // countdown to a new roaming spot, arrived or not

  static constexpr HunterTuning kTuning{
      .blow = {kAttacks, true}, .walkSpeed = 3.5f, .runSpeed = 10};
  SxiEyes() : Hunter(kTuning) {}
  static void Register(TypeRegistry& types);

 protected:
  void StartHunt() override;
  bool Approach(const Transform& target, float d) override;
  void Roam(float dt) override;

 private:
  Vec3 RandomSpot();
};

}  // namespace sb
