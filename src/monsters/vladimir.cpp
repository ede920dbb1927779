/*
 * Watches for a target in Update on the deciding client, strikes it when it is near enough and the
 * cooldown has run out, then turns to face it. No step here gives the agent a destination. The
 * handlers bound in Awake carry out the announced animations, sounds and death.
 */
#include "monsters/vladimir.h"

#include "monsters/hunting.h"
#include "monsters/perception.h"

namespace sb {

void Vladimir::Awake() {
  HandleMessage(msg::AnimStateChange, &Vladimir::AnimStateChange);
  HandleMessage(msg::AnimPlay, &Vladimir::AnimPlay);
  HandleMessage(msg::local::PlayAttackSound, &Vladimir::PlayAttackSound);
  HandleMessage(msg::local::PlayDeathSound, &Vladimir::PlayDeathSound);
  HandleMessage(msg::local::BodyDisappear, &Vladimir::BodyDisappear);
}

void Vladimir::BodyDisappear() {
  hunting::DieHere(*this, true);
}

void Vladimir::Start() {
  nav = GetComponent<NavMeshAgent>();
}

void Vladimir::Update() {
  if (!hunting::Decides(world())) return;
  float dt = world().time().deltaTime();
  hunting::NearestCheck(vision.get(), checkNearest, target, dt);
  Transform* t = target.get();
  if (!t) return;
  // A target at exactly attackDistance is not struck, and the cooldown does not run down while it
  // stays there or farther away.
  if (hunting::DistanceTo(*this, *t) < attackDistance) {
    if (attackCooldown > 0)
      attackCooldown -= dt;
    else
      Attack();
  }
  // Read again instead of reusing t, because Attack hands target to hunting::Blow and the
  // reference may be empty afterwards.
  if (Transform* still = target.get()) {
    Vec3 at = still->position();
    // Taking its own height keeps the body upright: standing at y 0 with the target at y 2, it
    // looks at a point at y 0.
    at.y = transform().position().y;
    transform().LookAt(at);
  }
}

void Vladimir::Walk() {
  if (!hunting::Decides(world())) return;
  if (nav) nav->speed = 3.5f;
  hunting::Announce(*this, lastState, msg::Gait::Walk);
}

void Vladimir::Run() {
  if (!hunting::Decides(world())) return;
  if (nav) nav->speed = 10;
  hunting::Announce(*this, lastState, msg::Gait::Run);
}

void Vladimir::Attack() {
  if (!hunting::Decides(world())) return;
  hunting::Blow(*this, target, attackDamage, attackRate, attackCooldown, kAttacks, false);
}

void Vladimir::AnimStateChange(int32_t id) {
  if (_anim) _anim->SetInteger("State", id);
  lastState = id;
}

void Vladimir::AnimPlay(std::string name) {
  // Nothing further happens for a name that hunting::PlayState turns down.
  if (!hunting::PlayState(*this, _anim.get(), name, kAttacks, warned_)) return;
  if (name == msg::kDeadState)
    hunting::DieHere(*this, true);
  else if (!hunting::Decides(world()) && hunting::AttackIndex(name, kAttacks) >= 0)
    hunting::FollowBlow(target, attackRate, attackCooldown);
}

void Vladimir::PlayAttackSound() {
  ShakeShake();
  hunting::PlayClip(_as.get(), attack);
}

void Vladimir::PlayDeathSound() {
  hunting::PlayClip(_as.get(), death);
}

void Vladimir::ShakeShake() {
  hunting::ShakeShake(*this, MaximumStress, Range);
}

}  // namespace sb
