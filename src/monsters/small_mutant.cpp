#include "monsters/small_mutant.h"

#include "platform/network.h"
#include "player/health.h"

namespace sb {

namespace {
constexpr float kOutOfWorld = -400;
}

void SmallMutant::Register(TypeRegistry& types) {
  RegisterHunter<SmallMutant>(types, "SmallMutant");
}

SmallMutant::SmallMutant() : Hunter(kTuning) {
  checkNearest = 5;
}

void SmallMutant::StartHunt() {
  findPlayers = 60;
  Random& r = world().random();
  float x = static_cast<float>(r.Range(-100, 100));
  float z = static_cast<float>(r.Range(-100, 100));
  lastSeenPos = {x, transform().position().y, z};
}

bool SmallMutant::BeforeTarget(float dt) {
  if (findPlayers > 0)
    findPlayers -= dt;
  else
    lastSeen();
  return false;
}

void SmallMutant::Roam(float) {
  if (Distance(transform().position(), lastSeenPos) > attackDistance) {
    GoTo(lastSeenPos);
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

void SmallMutant::BodyDisappear() {
  // A monster without a NetworkIdentity goes on to the refill below, like a copy owned elsewhere.
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  if (pv && pv->IsMine()) return;  // the owner's Health brings it back
  if (Health* h = GetComponent<Health>()) h->health = h->maxHealth;
  SetEnabled(true);
}

}  // namespace sb
