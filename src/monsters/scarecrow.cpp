#include "monsters/scarecrow.h"

#include <algorithm>
#include <climits>

#include "net/messages.h"
#include "platform/network.h"
#include "platform/physics.h"

namespace sb {

namespace {
constexpr BlowStyle kBlow{.attacks = 0, .lookAt = true};
}  // namespace

void Scarecrow::Awake() {
  if (!Physics::Installed(world())) return;
  for (int layer = 0; layer < 32; ++layer)
    if (layer != msg::kLayerMonsters &&
        !Physics::GetIgnoreLayerCollision(world(), msg::kLayerViews, layer))
      Physics::IgnoreLayerCollision(world(), msg::kLayerViews, layer);
}

void Scarecrow::Start() {
  nav = GetComponent<NavMeshAgent>();
}

std::vector<GameObject*> Scarecrow::Avatars() const {
  std::vector<GameObject*> found = world().FindGameObjectsWithTag(msg::TagPlayer);
  auto id = [](GameObject* o) {
    NetworkIdentity* pv = o->GetComponent<NetworkIdentity>();
    return pv ? pv->viewId : INT32_MAX;
  };
  std::stable_sort(found.begin(), found.end(),
                   [&](GameObject* a, GameObject* b) { return id(a) < id(b); });
  return found;
}

uint64_t Scarecrow::Seed() const {
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  uint64_t seed = pv ? static_cast<uint64_t>(pv->viewId) : 0;
  Network* n = Network::Get(world());
  if (const Room* room = n && n->InRoom() ? n->CurrentRoom() : nullptr)
    for (char c : room->name) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return seed;
}

Sequence Scarecrow::SpawnDelay() {
  Random draw(Seed());
  // The integer range excludes its top, so the draw from 3 to 4 always gives 3.
  co_await WaitSeconds{static_cast<float>(draw.Range(kSpawnDelay, kSpawnDelay + 1))};
  canMove = true;
  players.clear();
  for (GameObject* p : Avatars()) players.emplace_back(p);
  if (players.empty()) co_return;
  int i = draw.Range(0, static_cast<int>(players.size()));
  if (i < 0 || static_cast<std::size_t>(i) >= players.size()) co_return;
  if (GameObject* victim = players[static_cast<std::size_t>(i)].get())
    target = &victim->transform();
}

void Scarecrow::Update() {
  if (!delayStarted_) {
    lookForPlayers_ -= world().time().deltaTime();
    if (lookForPlayers_ > 0) return;
    lookForPlayers_ = kLookForPlayers;
    if (!world().FindWithTag(msg::TagPlayer)) return;
    delayStarted_ = true;
    StartSequence(SpawnDelay());
  }
  Decide();
}

void Scarecrow::Decide() {
  if (!hunting::Decides(world())) return;
  NavMeshAgent* agent = nav.get();
  hunting::TakeOver(agent);
  bool walks = agent && agent->enabled();
  if (!canMove) {
    if (walks) agent->isStopped = true;
    return;
  }
  if (walks) agent->isStopped = false;
  Transform* t = target.get();
  if (!t) return;
  if (hunting::DistanceTo(*this, *t) > attackDistance) {
    Walk();
    if (walks) agent->SetDestination(t->position());
    return;
  }
  hunting::StrikeWhenReady(*this, *this, kBlow, world().time().deltaTime());
}

void Scarecrow::Attack() {
  hunting::Blow(*this, *this, kBlow);
}

void Scarecrow::DontMove() {
  canMove = false;
  ++howManyAreLookingAtMe;
}

void Scarecrow::Move() {
  if (howManyAreLookingAtMe > 0) --howManyAreLookingAtMe;
  if (howManyAreLookingAtMe == 0) canMove = true;
}

}  // namespace sb
