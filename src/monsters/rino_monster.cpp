/*
 * Picks the monster's next move in LateUpdate on the client where hunting::Decides holds, and
 * plays out announced gaits and animations in the handlers that Awake binds. A charge under way
 * comes first and skips the rest of the step. Otherwise the target is checked and its distance
 * picks charge, walk, wait or blow; with no target the waypoints are patrolled. Walk and Run pass
 * lastState to hunting::Announce, and AnimStateChange stores the gait it receives there.
 */
#include "monsters/rino_monster.h"

#include "monsters/hunting.h"
#include "monsters/perception.h"

namespace sb {

namespace {
constexpr float kChargeSpeed = 30;
constexpr float kWalkSpeed = 3.5f;
constexpr float kChargeArrival = 2;
}  // namespace

void RinoMonster::Awake() {
  HandleMessage(msg::AnimStateChange, &RinoMonster::AnimStateChange);
  HandleMessage(msg::AnimPlay, &RinoMonster::AnimPlay);
  HandleMessage(msg::local::PlayFootstep, &RinoMonster::PlayFootstep);
  HandleMessage(msg::local::PlayAttackSound, &RinoMonster::PlayAttackSound);
  HandleMessage(msg::local::PlayDeathSound, &RinoMonster::PlayDeathSound);
  HandleMessage(msg::local::BodyDisappear, &RinoMonster::BodyDisappear);
}

void RinoMonster::BodyDisappear() {
  hunting::DieHere(*this, true);
}

Ref<Transform> RinoMonster::RandomWaypoint() {
  if (wayPoints.empty()) return nullptr;
  int i = world().random().Range(0, static_cast<int>(wayPoints.size()));
  // With three waypoints the draw gives 0, 1 or 2, since the upper bound is left out; the check
  // keeps any other result from indexing outside the vector.
  if (i < 0 || static_cast<std::size_t>(i) >= wayPoints.size()) return nullptr;
  return wayPoints[static_cast<std::size_t>(i)];
}

void RinoMonster::Start() {
  nav = GetComponent<NavMeshAgent>();
  curWaypoint = RandomWaypoint();
  if (!hunting::Decides(world()) && nav) nav->SetEnabled(false);
}

void RinoMonster::LateUpdate() {
  NavMeshAgent* agent = nav.get();
  if (!hunting::Decides(world())) {
    // Tested every frame, so a client that stops deciding drops its agent too.
    if (agent && agent->enabled()) agent->SetEnabled(false);
    return;
  }
  float dt = world().time().deltaTime();
  hunting::TakeOver(agent);
  if (charging) {
    if (Distance(transform().position(), chargePos) > kChargeArrival) {
      if (agent) agent->speed = kChargeSpeed;
      Run();
      if (agent) agent->SetDestination(chargePos);
    } else {
      if (agent) agent->speed = kWalkSpeed;
      charging = false;
    }
    return;
  }
  hunting::NearestCheck(vision.get(), checkNearest, target, dt);
  if (Transform* t = target.get()) {
    float d = hunting::DistanceTo(*this, *t);
    // With chargeDistance 20 and attackDistance 3, a target at 25 starts a charge, one at 10 is
    // walked to and one at exactly 3 is struck. This frame just records the goal; the run order
    // goes out in the next step.
    if (d > chargeDistance) {
      charging = true;
      chargePos = t->position();
    } else if (d > attackDistance) {
      if (agent) agent->SetDestination(t->position());
      Walk();
    } else if (attackCooldown > 0) {
      // This step runs the cooldown down only while the target is within reach; a target that
      // steps away leaves it where it stood.
      attackCooldown -= dt;
    } else {
      Attack();
    }
    return;
  }
  Patrol();
}

void RinoMonster::Patrol() {
  Transform* goal = curWaypoint.get();
  if (!goal) {
    curWaypoint = RandomWaypoint();
    return;
  }
  if (Distance(transform().position(), goal->position()) > attackDistance) {
    if (nav) nav->SetDestination(goal->position());
    Walk();
  } else {
    curWaypoint = RandomWaypoint();
  }
}

void RinoMonster::Walk() {
  if (!hunting::Decides(world())) return;
  hunting::Announce(*this, lastState, msg::Gait::Walk);
}

void RinoMonster::Run() {
  if (!hunting::Decides(world())) return;
  hunting::Announce(*this, lastState, msg::Gait::Run);
}

void RinoMonster::Attack() {
  if (!hunting::Decides(world())) return;
  hunting::Blow(*this, target, attackDamage, attackRate, attackCooldown, kAttacks, true);
}

void RinoMonster::AnimStateChange(int32_t id) {
  if (GameObject* zone = damageTrigger.get())
    zone->SetActive(id == static_cast<int32_t>(msg::Gait::Run));
  if (_anim) _anim->SetInteger("State", id);
  lastState = id;
}

void RinoMonster::AnimPlay(std::string name) {
  if (!hunting::PlayState(*this, _anim.get(), name, kAttacks, warned_)) return;
  // A copy that does not decide follows the blow here; the deciding one already handed its
  // cooldown to hunting::Blow in Attack.
  if (name == msg::kDeadState)
    hunting::DieHere(*this, true);
  else if (!hunting::Decides(world()) && hunting::AttackIndex(name, kAttacks) >= 0)
    hunting::FollowBlow(target, attackRate, attackCooldown);
}

void RinoMonster::PlayFootstep() {
  hunting::PlayRandom(_as.get(), footsteps, world().random());
  ShakeShake();
}

void RinoMonster::PlayAttackSound() {
  hunting::PlayClip(_as.get(), attack);
}

void RinoMonster::PlayDeathSound() {
  hunting::PlayClip(_as.get(), death);
}

void RinoMonster::ShakeShake() {
  hunting::ShakeShake(*this, MaximumStress, Range);
}

}  // namespace sb
