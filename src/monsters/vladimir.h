// Vladimir, the tall one: stands where it is, strikes a target strictly within reach and turns
// level toward it while it has one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/navigation.h"
#include "player/monster_link.h"

namespace sb {

class TriggerVision;

// Decides on the master client in the ordinary per-frame pass and never moves: it has no agent
// step (its agent is not switched off on other clients either) and no footsteps; its attack
// sound shakes the camera. Five attack animations.
class Vladimir : public MonsterBehaviour {
 public:
  static constexpr int kAttacks = 5;  // "Attack0".."Attack4"

  Ref<AudioSource> _as;
  AudioClipRef attack;
  AudioClipRef death;
  Ref<Transform> target;
  Ref<TriggerVision> vision;
  Ref<Animator> _anim;
  float runDistance = 0;  // nothing reads it
  float attackDistance = 0;
  float attackDamage = 0;
  float attackRate = 0;
  float attackCooldown = 0;
  Ref<NavMeshAgent> nav;
  int32_t lastState = 0;
  float checkNearest = 0;
  float MaximumStress = 0.6f;
  float Range = 45;

  void Awake() override;
  void Start() override;
  void Update() override;  // the decision step

  // Exist as SxiEyes's, but the decision step never calls them.
  void Walk();
  void Run();
  void Attack();
  void AnimStateChange(int32_t id);
  void AnimPlay(std::string name) override;
  void PlayAttackSound();
  void PlayDeathSound();
  void ShakeShake();

 private:
  // The body vanished (the end of "Dead"): it stays dead, and its agent stays off where the body
  // went (the parking place is off the navigation mesh).
  void BodyDisappear();
  bool warned_ = false;
};

}  // namespace sb
