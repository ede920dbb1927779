/*
 * Chooses between hunting and roaming in LateUpdate on the deciding client. With a target, the
 * distance selects run, walk, wait or blow, and the step ends there; without one the monster walks
 * to myRandomSpot and draws a new spot on arrival or when a timer runs out. Walk and Run set the
 * agent's speed before announcing the gait, while the handlers bound in Awake animate, play sounds
 * and shake the camera.
 */
#include "monsters/sxi_eyes.h"

#include "monsters/hunting.h"
#include "monsters/perception.h"

namespace sb {

void SxiEyes::Awake() {
  HandleMessage(msg::AnimStateChange, &SxiEyes::AnimStateChange);
  HandleMessage(msg::AnimPlay, &SxiEyes::AnimPlay);
  HandleMessage(msg::local::PlayFootstep, &SxiEyes::PlayFootstep);
  HandleMessage(msg::local::PlayAttackSound, &SxiEyes::PlayAttackSound);
  HandleMessage(msg::local::PlayDeathSound, &SxiEyes::PlayDeathSound);
  HandleMessage(msg::local::BodyDisappear, &SxiEyes::BodyDisappear);
}

void SxiEyes::BodyDisappear() {
  hunting::DieHere(*this, true);
}

Vec3 SxiEyes::RandomSpot() {
  // The engine's integer range with its bounds reversed: (-100, 100].
  Random& r = world().random();
  float x = static_cast<float>(r.Range(100, -100));
  float z = static_cast<float>(r.Range(100, -100));
  // The spot keeps the monster's current height, so on uneven ground the distance to it can
  // include a height difference.
  return {x, transform().position().y, z};
}

void SxiEyes::Start() {
  nav = GetComponent<NavMeshAgent>();
  myRandomSpot = RandomSpot();
  if (!hunting::Decides(world()) && nav) nav->SetEnabled(false);
}

void SxiEyes::LateUpdate() {
  NavMeshAgent* agent = nav.get();
  if (!hunting::Decides(world())) {
    // The monster's movement reaches this client through the object sync, not the agent.
    if (agent && agent->enabled()) agent->SetEnabled(false);
    return;
  }
  float dt = world().time().deltaTime();
  // Must come before the movement orders below: on a client that has just become master the agent
  // is still switched off.
  hunting::TakeOver(agent);
  hunting::NearestCheck(vision.get(), checkNearest, target, dt);
  if (Transform* t = target.get()) {
    float d = hunting::DistanceTo(*this, *t);
    // With runDistance 15 and attackDistance 3, a target at 20 is run to, one at 15 is walked to
    // and one at 3 is struck.
    if (d > runDistance) {
      if (agent) agent->SetDestination(t->position());
      Run();
    } else if (d > attackDistance) {
      if (agent) agent->SetDestination(t->position());
      Walk();
    } else if (attackCooldown > 0) {
      attackCooldown -= dt;
    } else {
      Attack();
    }
    return;
  }
  if (Distance(transform().position(), myRandomSpot) > attackDistance) {
    if (agent) agent->SetDestination(myRandomSpot);
    Walk();
  } else {
    myRandomSpot = RandomSpot();
  }
  // The timer stands still while there is a target. It frees a monster that cannot reach its spot:
  // after 30 to 149 s another is drawn. From its default of 0, the first step without a target
  // replaces the spot drawn in Start.
  if (gotStuckNextRAndomSpot > 0) {
    gotStuckNextRAndomSpot -= dt;
  } else {
    gotStuckNextRAndomSpot = static_cast<float>(world().random().Range(30, 150));
    myRandomSpot = RandomSpot();
  }
}

void SxiEyes::Walk() {
  if (!hunting::Decides(world())) return;
  if (nav) nav->speed = 3.5f;
  hunting::Announce(*this, lastState, msg::Gait::Walk);
}

void SxiEyes::Run() {
  if (!hunting::Decides(world())) return;
  if (nav) nav->speed = 10;
  hunting::Announce(*this, lastState, msg::Gait::Run);
}

void SxiEyes::Attack() {
  if (!hunting::Decides(world())) return;
  hunting::Blow(*this, target, attackDamage, attackRate, attackCooldown, kAttacks, true);
}

void SxiEyes::AnimStateChange(int32_t id) {
  if (_anim) _anim->SetInteger("State", id);
  lastState = id;  // so that a copy that becomes master does not announce the same gait again
}

void SxiEyes::AnimPlay(std::string name) {
  if (!hunting::PlayState(*this, _anim.get(), name, kAttacks, warned_)) return;
  // Death applies on all copies that play the state, but the blow's cooldown is followed just
  // where hunting::Blow did not run.
  if (name == msg::kDeadState)
    hunting::DieHere(*this, true);
  else if (!hunting::Decides(world()) && hunting::AttackIndex(name, kAttacks) >= 0)
    hunting::FollowBlow(target, attackRate, attackCooldown);
}

void SxiEyes::PlayFootstep() {
  hunting::PlayRandom(_as.get(), footsteps, world().random());
  ShakeShake();
}

void SxiEyes::PlayAttackSound() {
  hunting::PlayClip(_as.get(), attack);
}

void SxiEyes::PlayDeathSound() {
  hunting::PlayClip(_as.get(), death);
}

void SxiEyes::ShakeShake() {
  hunting::ShakeShake(*this, MaximumStress, Range);
}

}  // namespace sb
