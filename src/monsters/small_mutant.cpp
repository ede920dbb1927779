/*
 * Hunts in LateUpdate on the deciding client, with two sources for a goal: the target that the
 * vision check keeps, and lastSeenPos, which the poll in lastSeen refreshes. The target wins while
 * there is one; the poll's countdown runs on beside it, so a fairly recent position is at hand
 * when the target is lost. Blows and gaits come back as messages to AnimPlay and AnimStateChange,
 * which keep the copies' animation and lastState in step.
 */
#include "monsters/small_mutant.h"

#include "monsters/hunting.h"
#include "monsters/perception.h"
#include "platform/network.h"
#include "player/health.h"

namespace sb {

namespace {
constexpr float kOutOfWorld = -400;
}

void SmallMutant::Awake() {
  HandleMessage(msg::AnimStateChange, &SmallMutant::AnimStateChange);
  HandleMessage(msg::AnimPlay, &SmallMutant::AnimPlay);
  HandleMessage(msg::local::PlayFootstep, &SmallMutant::PlayFootstep);
  HandleMessage(msg::local::PlayAttackSound, &SmallMutant::PlayAttackSound);
  HandleMessage(msg::local::PlayDeathSound, &SmallMutant::PlayDeathSound);
  HandleMessage(msg::local::BodyDisappear, &SmallMutant::BodyDisappear);
}

void SmallMutant::Start() {
  nav = GetComponent<NavMeshAgent>();
  // The first poll comes after about a minute; until then, with no target, the monster heads for
  // the random point drawn below, at its own height.
  findPlayers = 60;
  Random& r = world().random();
  float x = static_cast<float>(r.Range(-100, 100));
  float z = static_cast<float>(r.Range(-100, 100));
  lastSeenPos = {x, transform().position().y, z};
  if (!hunting::Decides(world()) && nav) nav->SetEnabled(false);
}

void SmallMutant::LateUpdate() {
  NavMeshAgent* agent = nav.get();
  if (!hunting::Decides(world())) {
    if (agent && agent->enabled()) agent->SetEnabled(false);
    return;
  }
  float dt = world().time().deltaTime();
  hunting::TakeOver(agent);
  if (findPlayers > 0)
    findPlayers -= dt;
  else
    lastSeen();
  hunting::NearestCheck(vision.get(), checkNearest, target, dt);
  if (Transform* t = target.get()) {
    if (hunting::DistanceTo(*this, *t) > attackDistance) {
      if (agent) agent->SetDestination(t->position());
      Walk();
    } else if (attackCooldown > 0) {
      // Counted down only with the target in reach, and the blow falls in a later frame than the
      // one that brings it to 0 or below.
      attackCooldown -= dt;
    } else {
      Attack();
    }
    return;
  }
  // Once within attackDistance of the goal it gets no new order here, and waits for a poll to move
  // lastSeenPos.
  if (Distance(transform().position(), lastSeenPos) > attackDistance) {
    if (agent) agent->SetDestination(lastSeenPos);
    Walk();
  }
}

void SmallMutant::lastSeen() {
  players.clear();
  for (GameObject* p : world().FindGameObjectsWithTag(msg::TagPlayer)) players.emplace_back(p);
  bool living = false;
  for (const Ref<GameObject>& p : players) {
    // An empty reference, an object without Health and a player at 0 health all count as not
    // living, so none of them keeps the poll interval short.
    Health* h = p ? p->GetComponent<Health>() : nullptr;
    if (!h || h->health <= 0) continue;
    living = true;
    Vec3 at = p->transform().position();
    if (at.y < kOutOfWorld) continue;
    lastSeenPos = at;
    findPlayers = static_cast<float>(world().random().Range(5, 15));
    return;
  }
  // If the one living player stands at y -500, living is true and the next poll comes within 14 s.
  findPlayers = living ? static_cast<float>(world().random().Range(5, 15)) : 99999.0f;
}

void SmallMutant::Walk() {
  if (!hunting::Decides(world())) return;
  hunting::Announce(*this, lastState, msg::Gait::Walk);
}

void SmallMutant::Attack() {
  if (!hunting::Decides(world())) return;
  hunting::Blow(*this, target, attackDamage, attackRate, attackCooldown, kAttacks, true);
}

void SmallMutant::AnimStateChange(int32_t id) {
  if (_anim) _anim->SetInteger("State", id);
  lastState = id;
}

void SmallMutant::AnimPlay(std::string name) {
  if (!hunting::PlayState(*this, _anim.get(), name, kAttacks, warned_)) return;
  if (name == msg::kDeadState)
    hunting::DieHere(*this, false);
  else if (!hunting::Decides(world()) && hunting::AttackIndex(name, kAttacks) >= 0)
    hunting::FollowBlow(target, attackRate, attackCooldown);
}

void SmallMutant::BodyDisappear() {
  // A monster without a NetworkIdentity goes on to the refill below, like a copy owned elsewhere.
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  if (pv && pv->IsMine()) return;  // the owner's Health brings it back
  if (Health* h = GetComponent<Health>()) h->health = h->maxHealth;
  SetEnabled(true);
}

void SmallMutant::PlayFootstep() {
  hunting::PlayRandom(_as.get(), footsteps, world().random());
}

void SmallMutant::PlayAttackSound() {
  hunting::PlayClip(_as.get(), attack);
}

void SmallMutant::PlayDeathSound() {
  hunting::PlayClip(_as.get(), death);
}

}  // namespace sb
