#include "monsters/rino_monster.h"

namespace sb {

void RinoMonster::Register(TypeRegistry& types) {
  RegisterHunter<RinoMonster>(types, "RinoMonster")
      .Field("wayPoints", &RinoMonster::wayPoints)
      .Required("chargeDistance", &RinoMonster::chargeDistance)
      .Required("damageTrigger", &RinoMonster::damageTrigger);
}

namespace {
constexpr float kChargeSpeed = 30;
constexpr float kWalkSpeed = 3.5f;
constexpr float kChargeArrival = 2;
}  // namespace

Ref<Transform> RinoMonster::RandomWaypoint() {
  if (wayPoints.empty()) return nullptr;
  int i = world().random().Range(0, static_cast<int>(wayPoints.size()));
  // With three waypoints the draw gives 0, 1 or 2, since the upper bound is left out; the check
  // keeps any other result from indexing outside the vector.
  if (i < 0 || static_cast<std::size_t>(i) >= wayPoints.size()) return nullptr;
  return wayPoints[static_cast<std::size_t>(i)];
}

void RinoMonster::StartHunt() {
  curWaypoint = RandomWaypoint();
}

bool RinoMonster::BeforeTarget(float) {
  if (!charging) return false;
  if (Distance(transform().position(), chargePos) > kChargeArrival) {
    if (nav) nav->speed = kChargeSpeed;
    Run();
    GoTo(chargePos);
  } else {
    if (nav) nav->speed = kWalkSpeed;
    charging = false;
  }
  return true;
}

bool RinoMonster::Approach(const Transform& t, float d) {
  if (!(d > chargeDistance)) return Hunter::Approach(t, d);
  charging = true;
  chargePos = t.position();
  return true;
}

void RinoMonster::Roam(float) {
  Transform* goal = curWaypoint.get();
  if (!goal) {
    curWaypoint = RandomWaypoint();
    return;
  }
  if (Distance(transform().position(), goal->position()) > attackDistance) {
    GoTo(goal->position());
    Walk();
  } else {
    curWaypoint = RandomWaypoint();
  }
}

void RinoMonster::AnimStateChange(int32_t id) {
  if (GameObject* zone = damageTrigger.get())
    zone->SetActive(id == static_cast<int32_t>(msg::Gait::Run));
  Hunter::AnimStateChange(id);
}

}  // namespace sb
