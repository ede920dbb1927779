// The small mutant: walks to its target and strikes; without one it follows the scent of the
// first living player now and then. Killed, it comes back at its respawn point.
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

// Decides on the master client only, like SxiEyes; it never runs, never shakes the camera,
// and its hit reaction does not pause it.
class SmallMutant : public MonsterBehaviour {
 public:
  static constexpr int kAttacks = 3;

  Ref<AudioSource> _as;
  std::vector<AudioClipRef> footsteps;
  AudioClipRef attack;
  AudioClipRef death;
  Ref<Transform> target;
  Ref<TriggerVision> vision;
  Ref<Animator> _anim;
  float attackDistance = 0;
  float attackDamage = 0;
  float attackRate = 0;
  float attackCooldown = 0;
  Ref<NavMeshAgent> nav;
  int32_t lastState = 0;
  float checkNearest = 5;
  std::vector<Ref<GameObject>> players;  // the last find by tag
  Vec3 lastSeenPos{};                    // the roaming goal
  float findPlayers = 0;                 // countdown to the next scent poll

  void Awake() override;
  void Start() override;
  void LateUpdate() override;

  void Walk();
  void Attack();
  // The scent poll: where the first living player (in find order) stands now. A player below
  // -400 (fallen out of the world, or parked) is passed over for the next one; with living
  // players but none usable the goal stays and the poll comes again in 5 to 14 s; with nobody
  // living it waits 99999 s.
  void lastSeen();
  void AnimStateChange(int32_t id);
  void AnimPlay(std::string name) override;
  void PlayFootstep();
  void PlayAttackSound();
  void PlayDeathSound();

 private:
  // The body came back (the end of "Dead"): a copy that does not decide is live again too, so
  // that it hunts if its client becomes master. The owner's Health does this on the owner.
  void BodyDisappear();
  bool warned_ = false;
};

}  // namespace sb
