// The rhino: patrols its waypoints, charges in a straight line at a far target with a damage
// zone on, walks in when near and strikes within reach.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/navigation.h"
#include "player/monster_link.h"

namespace sb {

class TriggerVision;

// The charge: a target beyond `chargeDistance` freezes the goal where the target stands (one
// frame), then the monster runs there at 30 with the zone on (the running state arms it on
// every client) until within 2 m, where it slows to 3.5; the zone stays on until the next walk.
// While charging nothing else is decided.
class RinoMonster : public MonsterBehaviour {
 public:
  static constexpr int kAttacks = 3;

  std::vector<Ref<Transform>> wayPoints;
  Ref<Transform> curWaypoint;
  Ref<AudioSource> _as;
  std::vector<AudioClipRef> footsteps;
  AudioClipRef attack;
  AudioClipRef death;
  Ref<Transform> target;
  Ref<TriggerVision> vision;
  Ref<Animator> _anim;
  float chargeDistance = 0;
  float attackDistance = 0;
  float attackDamage = 0;
  float attackRate = 0;
  float attackCooldown = 0;
  Vec3 chargePos{};
  bool charging = false;
  Ref<GameObject> damageTrigger;  // the charge's damage zone
  Ref<NavMeshAgent> nav;
  int32_t lastState = 0;
  float checkNearest = 0;
  float MaximumStress = 0.6f;
  float Range = 45;

  void Awake() override;
  void Start() override;
  void LateUpdate() override;

  void Walk();
  void Run();
  void Attack();
  void AnimStateChange(int32_t id);
  void AnimPlay(std::string name) override;
  void PlayFootstep();
  void PlayAttackSound();
  void PlayDeathSound();
  void ShakeShake();

 private:
  // The body vanished (the end of "Dead"): it stays dead, and its agent stays off where the body
  // went (the parking place is off the navigation mesh).
  void BodyDisappear();
  // A waypoint drawn from `wayPoints` (the same may come again); empty for an empty list.
  Ref<Transform> RandomWaypoint();
  void Patrol();
  bool warned_ = false;
};

}  // namespace sb
