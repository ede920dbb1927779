// SxiEyes, the six-eyed hunter: runs to a far target, walks to a near one, strikes within reach
// and roams the valley while it has none.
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

// The master client alone decides (target, movement, blows) and tells every client by remote
// calls on the monster's own object; other clients animate, play sounds and shake their own
// camera. Every copy keeps the whole state, so a client that becomes master continues from its
// own copy and switches its agent on in its first decision step.
class SxiEyes : public MonsterBehaviour {
 public:
  static constexpr int kAttacks = 3;  // "Attack0".."Attack2"

  Ref<AudioSource> _as;
  std::vector<AudioClipRef> footsteps;
  AudioClipRef attack;
  AudioClipRef death;
  Ref<Transform> target;  // the hunted avatar; empty once it is gone
  Ref<TriggerVision> vision;
  Ref<Animator> _anim;
  float runDistance = 0;     // beyond it the monster runs
  float attackDistance = 0;  // within it (included) it strikes; also the roaming arrival
  float attackDamage = 0;
  float attackRate = 0;
  float attackCooldown = 0;
  Ref<NavMeshAgent> nav;
  int32_t lastState = 0;
  float MaximumStress = 0.6f;
  float Range = 45;
  float checkNearest = 0;
  Vec3 myRandomSpot{};
  float gotStuckNextRAndomSpot = 0;

  void Awake() override;
  void Start() override;
  void LateUpdate() override;  // the decision step, after all other per-frame work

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
  Vec3 RandomSpot();
  bool warned_ = false;
};

}  // namespace sb
