// The rhino: patrols its waypoints, charges in a straight line at a far target with a damage
// zone on, walks in when near and strikes within reach.
#pragma once

#include <vector>

#include "monsters/hunter.h"

namespace sb {

// The charge: a target beyond `chargeDistance` freezes the goal where the target stands (one
// frame), then the monster runs there at 30 with the zone on (the running state arms it on
// every client) until within 2 m, where it slows to 3.5; the zone stays on until the next walk.
// While charging nothing else is decided. Its gaits leave the agent's speed alone; its
// footsteps shake the camera.
class RinoMonster : public Hunter {
 public:
  static constexpr int kAttacks = 3;

  std::vector<Ref<Transform>> wayPoints;
  Ref<Transform> curWaypoint;
  float chargeDistance = 0;
  Vec3 chargePos{};
  bool charging = false;
  Ref<GameObject> damageTrigger;  // the charge's damage zone

  static constexpr HunterTuning kTuning{.blow = {kAttacks, true}};
  RinoMonster() : Hunter(kTuning) {}
  static void Register(TypeRegistry& types);

  // Arms the damage zone exactly while running, then sets the state.
  void AnimStateChange(int32_t id) override;
  // Patrols these.
  void TakeWaypoints(std::vector<Ref<Transform>> points) override { wayPoints = std::move(points); }

 protected:
  void StartHunt() override;
  bool BeforeTarget(float dt) override;  // the charge
  bool Approach(const Transform& target, float d) override;
  void Roam(float dt) override;  // the patrol

 private:
  // A waypoint drawn from `wayPoints` (the same may come again); empty for an empty list.
  Ref<Transform> RandomWaypoint();
};

}  // namespace sb
