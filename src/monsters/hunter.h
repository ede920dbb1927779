// The hunting core: what every hunting kind keeps, its tuning, and the one decision step they all
// run. A kind is a Hunter with its tuning and the few steps it does its own way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monsters/hunting.h"
#include "monsters/perception.h"
#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/data.h"
#include "platform/navigation.h"
#include "player/monster_link.h"

namespace sb {

// What tells one kind from another besides its own steps.
struct HunterTuning {
  BlowStyle blow{3, true};  // "Attack0".."Attack2", facing the victim
  // Whether it decides after all other per-frame work (LateUpdate) or in the ordinary pass.
  bool decidesLate = true;
  // Whether its agent is on exactly where it decides: switched off on other clients at start and
  // in every step there, and on again by the first step of a client that becomes master. A kind
  // without (it never moves) leaves its agent alone.
  bool agentFollowsMaster = true;
  // The agent's speed that Walk() and Run() set; 0 leaves it (the template's, or the kind's own).
  float walkSpeed = 0, runSpeed = 0;
  bool footsteps = true;  // whether its clips call PlayFootstep
  enum class Shake { Footstep, AttackSound, Never } shake = Shake::Footstep;
  // Killed, it stays down (its Health marked, which the ending counts); else it comes back at its
  // respawn point when its body vanishes.
  bool staysDead = true;
  // Hit, it plays "Got_Hit" and stands still through the reaction (GotHitOn to GotHitOff).
  bool pausedByHit = true;
};

// The master client alone decides (target, movement, blows) and tells every client by remote
// calls on the monster's own object; other clients animate, play sounds and shake their own
// camera. Every copy keeps the whole state, so a client that becomes master continues from its
// own copy.
//
// The decision step, in this order: the kind's first step (BeforeTarget, which may end it); the
// switch to the nearest listed player every 3 s; with a target the chase (Approach, whose default
// walks to a target beyond attackDistance), the blow within reach (cooldown, then Attack) and
// WhileHunting; without one, Roam. The fields below carry the names the templates give them; a
// kind's template lists those it has.
//
// A kind M declares `static constexpr HunterTuning kTuning`, passes it here, and names itself for
// data in `static void Register(TypeRegistry&)` with RegisterHunter and its own fields.
class Hunter : public MonsterBehaviour, public HuntState {
 public:
  Ref<AudioSource> _as;
  std::vector<AudioClipRef> footsteps;
  AudioClipRef attack;
  AudioClipRef death;
  Ref<TriggerVision> vision;
  Ref<Animator> _anim;
  Ref<NavMeshAgent> nav;       // taken from the monster's own object at start
  int32_t lastState = 0;       // the gait last announced (msg::Gait); 0 before any
  float checkNearest = 0;      // countdown to the next switch to the nearest listed player
  float MaximumStress = 0.6f;  // the camera shake's peak and reach (ShakeShake)
  float Range = 45;

  explicit Hunter(const HunterTuning& tuning) : tuning_(tuning) {}

  void Awake() override;
  void Start() override;
  void Update() override;
  void LateUpdate() override;

  // Set the tuning's speed and announce the gait to every client (only a change is sent); on
  // the deciding client only.
  void Walk();
  void Run();
  // One blow at the target, on the deciding client.
  void Attack();
  // Remote-call handlers, on every client.
  virtual void AnimStateChange(int32_t id);
  void AnimPlay(std::string name) override;
  // Animation events.
  void PlayFootstep();
  void PlayAttackSound();
  void PlayDeathSound();
  void ShakeShake();

  bool StaysDead() const override { return tuning_.staysDead; }
  bool PausedByHit() const override { return tuning_.pausedByHit; }
  // The valley's patrol route ("Waypoints"), given when the monster is placed; a kind that
  // patrols keeps it, the others ignore it.
  virtual void TakeWaypoints(std::vector<Ref<Transform>> /*points*/) {}

 protected:
  // The kind's steps. BeforeTarget returns true when it has ended the step. Approach returns
  // false when the target `d` metres away is within reach, true when it moved (or stood) instead.
  virtual void StartHunt() {}
  virtual bool BeforeTarget(float /*dt*/) { return false; }
  virtual bool Approach(const Transform& target, float d);
  virtual void WhileHunting() {}
  virtual void Roam(float /*dt*/) {}
  // The body vanished (the end of "Dead") on a copy: one that stays dead stops there.
  virtual void BodyDisappear();

  // Sets the agent's destination, if it has one.
  void GoTo(Vec3 at);

 private:
  void Decide();
  // The switch to the nearest listed player: while `vision` lists two or more, counts
  // `checkNearest` down and, once it has run out, takes vision.nearest() (possibly nothing) and
  // waits 3 s again. With fewer listed the countdown stands still.
  void NearestCheck(float dt);
  // Sends AnimStateChange(gait) to every client on the monster's own object unless `lastState`
  // already holds it, then records it.
  void Announce(msg::Gait gait);
  HunterTuning tuning_;
  bool warned_ = false;
};

// Names kind M for template data with the fields every kind has (the sounds, the senses, the
// animator, the blows), the footsteps and the shake's only where its tuning has them.
template <class M>
TypeRegistry::Builder<M> RegisterHunter(TypeRegistry& types, std::string name) {
  auto b = types.Register<M>(std::move(name));
  b.Required("_as", &M::_as);
  if (M::kTuning.footsteps) b.Field("footsteps", &M::footsteps);
  b.Field("attack", &M::attack)
      .Field("death", &M::death)
      .Required("vision", &M::vision)
      .Required("_anim", &M::_anim)
      .Required("attackDistance", &M::attackDistance)
      .Required("attackDamage", &M::attackDamage)
      .Required("attackRate", &M::attackRate)
      .Field("attackCooldown", &M::attackCooldown)
      .Field("checkNearest", &M::checkNearest);
  if (M::kTuning.shake != HunterTuning::Shake::Never)
    b.Field("MaximumStress", &M::MaximumStress).Field("Range", &M::Range);
  return b;
}

}  // namespace sb
