#include "monsters/hunter.h"

#include "platform/network.h"

namespace sb {

void Hunter::Awake() {
  HandleMessage(msg::AnimStateChange, &Hunter::AnimStateChange);
  HandleMessage(msg::AnimPlay, &Hunter::AnimPlay);
  if (tuning_.footsteps) HandleMessage(msg::local::PlayFootstep, &Hunter::PlayFootstep);
  HandleMessage(msg::local::PlayAttackSound, &Hunter::PlayAttackSound);
  HandleMessage(msg::local::PlayDeathSound, &Hunter::PlayDeathSound);
  HandleMessage(msg::local::BodyDisappear, &Hunter::BodyDisappear);
}

void Hunter::Start() {
  nav = GetComponent<NavMeshAgent>();
  StartHunt();
  if (tuning_.agentFollowsMaster && !hunting::Decides(world()) && nav) nav->SetEnabled(false);
}

void Hunter::Update() {
  if (tuning_.decidesLate)
    Component::Update();  // not a moment of this kind
  else
    Decide();
}

void Hunter::LateUpdate() {
  if (tuning_.decidesLate)
    Decide();
  else
    Component::LateUpdate();
}

void Hunter::Decide() {
  NavMeshAgent* agent = nav.get();
  if (!hunting::Decides(world())) {
    // The monster's movement reaches this client through the object sync, not the agent.
    if (tuning_.agentFollowsMaster && agent && agent->enabled()) agent->SetEnabled(false);
    return;
  }
  float dt = world().time().deltaTime();
  if (tuning_.agentFollowsMaster) hunting::TakeOver(agent);
  if (BeforeTarget(dt)) return;
  NearestCheck(dt);
  if (Transform* t = target.get()) {
    if (!Approach(*t, hunting::DistanceTo(*this, *t)))
      hunting::StrikeWhenReady(*this, *this, tuning_.blow, dt);
    WhileHunting();
    return;
  }
  Roam(dt);
}

void Hunter::NearestCheck(float dt) {
  const TriggerVision* v = vision.get();
  if (!v || v->enemiesInside.size() < 2) return;
  if (checkNearest > 0) {
    checkNearest -= dt;
    return;
  }
  target = v->nearest();
  checkNearest = 3;
}

void Hunter::Announce(msg::Gait gait) {
  int32_t state = static_cast<int32_t>(gait);
  if (lastState == state) return;
  if (auto* pv = GetComponent<NetworkIdentity>())
    pv->Call(msg::AnimStateChange, RpcTarget::All, state);
  lastState = state;
}

bool Hunter::Approach(const Transform& t, float d) {
  if (!(d > attackDistance)) return false;
  GoTo(t.position());
  Walk();
  return true;
}

void Hunter::GoTo(Vec3 at) {
  if (NavMeshAgent* agent = nav.get()) agent->SetDestination(at);
}

void Hunter::Walk() {
  if (!hunting::Decides(world())) return;
  if (nav && tuning_.walkSpeed > 0) nav->speed = tuning_.walkSpeed;
  Announce(msg::Gait::Walk);
}

void Hunter::Run() {
  if (!hunting::Decides(world())) return;
  if (nav && tuning_.runSpeed > 0) nav->speed = tuning_.runSpeed;
  Announce(msg::Gait::Run);
}

void Hunter::Attack() {
  if (!hunting::Decides(world())) return;
  hunting::Blow(*this, *this, tuning_.blow);
}

void Hunter::AnimStateChange(int32_t id) {
  if (_anim) _anim->SetInteger("State", id);
  lastState = id;  // so that a copy that becomes master does not announce the same gait again
}

void Hunter::AnimPlay(std::string name) {
  if (!hunting::PlayState(*this, _anim.get(), name, tuning_.blow.attacks, warned_)) return;
  if (name == msg::kDeadState)
    hunting::DieHere(*this, tuning_.staysDead);
  else if (!hunting::Decides(world()) && hunting::AttackIndex(name, tuning_.blow.attacks) >= 0)
    hunting::FollowBlow(*this);
}

void Hunter::BodyDisappear() {
  // It stays dead, and its agent stays off where the body went (the parking place is off the
  // navigation mesh).
  hunting::DieHere(*this, true);
}

void Hunter::PlayFootstep() {
  hunting::PlayRandom(_as.get(), footsteps, world().random());
  if (tuning_.shake == HunterTuning::Shake::Footstep) ShakeShake();
}

void Hunter::PlayAttackSound() {
  if (tuning_.shake == HunterTuning::Shake::AttackSound) ShakeShake();
  hunting::PlayClip(_as.get(), attack);
}

void Hunter::PlayDeathSound() {
  hunting::PlayClip(_as.get(), death);
}

void Hunter::ShakeShake() {
  hunting::ShakeShake(*this, MaximumStress, Range);
}

}  // namespace sb
