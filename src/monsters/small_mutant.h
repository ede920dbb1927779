// The small mutant: walks to its target and strikes; without one it follows the scent of the
// first living player now and then. Killed, it comes back at its respawn point.
#pragma once

#include <vector>

#include "monsters/hunter.h"

namespace sb {

// It never runs (its one gait leaves the agent's speed alone), never shakes the camera, and its
// hit reaction does not pause it.
class SmallMutant : public Hunter {
 public:
  static constexpr int kAttacks = 3;

  std::vector<Ref<GameObject>> players;  // the last find by tag
  Vec3 lastSeenPos{};                    // the roaming goal
  float findPlayers = 0;                 // countdown to the next scent poll

  static constexpr HunterTuning kTuning{.blow = {kAttacks, true},
                                        .shake = HunterTuning::Shake::Never,
                                        .staysDead = false,
                                        .pausedByHit = false};
  SmallMutant();
  static void Register(TypeRegistry& types);

  // The scent poll: where the first living player (in find order) stands now. A player below
  // -400 (fallen out of the world, or parked) is passed over for the next one; with living
  // players but none usable the goal stays and the poll comes again in 5 to 14 s; with nobody
  // living it waits 99999 s.
  void lastSeen();

 protected:
  void StartHunt() override;
  bool BeforeTarget(float dt) override;  // the scent poll's countdown
  void Roam(float dt) override;
  // The body came back (the end of "Dead"): a copy that does not decide is live again too, so
  // that it hunts if its client becomes master. The owner's Health does this on the owner.
  void BodyDisappear() override;
};

}  // namespace sb
