#include "monsters/perception.h"

#include <algorithm>
#include <limits>

#include "monsters/hunter.h"
#include "monsters/rino_monster.h"
#include "monsters/scarecrow.h"
#include "monsters/small_mutant.h"
#include "monsters/sxi_eyes.h"
#include "monsters/vladimir.h"
#include "net/messages.h"
#include "platform/physics.h"
#include "player/health.h"

namespace sb {

namespace {
bool Living(const Ref<GameObject>& entry) {
  GameObject* o = entry.get();
  Health* h = o ? o->GetComponent<Health>() : nullptr;
  return h && h->health > 0;
}
}  // namespace

// The served monsters' targets, in the fixed order mutant, rino, six, vlad, monster.
template <class F>
void TriggerVision::ForEachTarget(F&& f) {
  for (Hunter* m :
       {static_cast<Hunter*>(mutant.get()), static_cast<Hunter*>(rino.get()),
        static_cast<Hunter*>(six.get()), static_cast<Hunter*>(vlad.get()), monster.get()})
    if (m) f(m->target);
}

void TriggerVision::Awake() {
  if (gameObject().layer() != msg::kLayerPerception || !Physics::Installed(world())) return;
  // The collision settings belong to the world, so once one volume has made them, later volumes on
  // this layer find nothing left to change.
  for (int layer = 0; layer < 32; ++layer)
    if (layer != msg::kLayerPlayers &&
        !Physics::GetIgnoreLayerCollision(world(), msg::kLayerPerception, layer))
      Physics::IgnoreLayerCollision(world(), msg::kLayerPerception, layer);
}

void TriggerVision::OnTriggerEnter(Collider& other) {
  if (!other.gameObject().CompareTag(msg::TagPlayer)) return;
  enemiesInside.emplace_back(&other.gameObject());
  NewEnemy();
}

void TriggerVision::OnTriggerExit(Collider& other) {
  if (other.gameObject().CompareTag(msg::TagPlayer)) RemoveObjectFromList(other.gameObject());
}

void TriggerVision::NewEnemy() {
  ForEachTarget([&](Ref<Transform>& target) {
    if (target) return;
    if (GameObject* e = nextEnemy()) target = &e->transform();
  });
}

GameObject* TriggerVision::nextEnemy() {
  // Pruning here is allowed while ForEachTarget runs, because that walks the monsters and not this
  // list. Drawing for one monster may thus shorten the list for the next.
  std::erase_if(enemiesInside, [](const Ref<GameObject>& e) { return !Living(e); });
  if (enemiesInside.empty()) return nullptr;
  int i = world().random().Range(0, static_cast<int>(enemiesInside.size()));
  if (i < 0 || static_cast<std::size_t>(i) >= enemiesInside.size()) return nullptr;
  return enemiesInside[static_cast<std::size_t>(i)].get();
}

void TriggerVision::RemoveObjectFromList(GameObject& g) {
  auto it = std::find_if(enemiesInside.begin(), enemiesInside.end(),
                         [&](const Ref<GameObject>& e) { return e.get() == &g; });
  if (it == enemiesInside.end()) return;
  // Erased before the redraw so that this entry cannot be drawn again. If the same avatar is
  // listed twice, its other entry remains and may still be chosen.
  enemiesInside.erase(it);
  ForEachTarget([&](Ref<Transform>& target) {
    if (target.get() != &g.transform()) return;
    GameObject* e = nextEnemy();
    target = e ? &e->transform() : nullptr;
  });
}

Transform* TriggerVision::nearest() const {
  Vec3 here = transform().position();
  float best = std::numeric_limits<float>::infinity();
  Transform* found = nullptr;
  for (const Ref<GameObject>& e : enemiesInside) {
    GameObject* o = e.get();
    if (!o) continue;
    float d = Distance(here, o->transform().position());
    if (d < best) {
      best = d;
      found = &o->transform();
    }
  }
  return found;
}

void ScarecrowVision::OnTriggerEnter(Collider& other) {
  GameObject& o = other.gameObject();
  if (!o.CompareTag(msg::TagEnemy) || scarecrow) return;
  Scarecrow* s = o.GetComponent<Scarecrow>();
  if (!s) return;
  // Set only after the Scarecrow component was found, so another object tagged as an enemy does
  // not occupy this view's single place.
  scarecrow = &o;
  s->DontMove();
}

void ScarecrowVision::OnTriggerExit(Collider& other) {
  GameObject& o = other.gameObject();
  // With no scarecrow held, the exit is ignored, so an entry that was not counted does not lead to
  // a Move.
  if (!o.CompareTag(msg::TagEnemy) || !scarecrow) return;
  Scarecrow* s = o.GetComponent<Scarecrow>();
  if (!s) return;
  s->Move();
  scarecrow.reset();
}

void EnemyFind::Awake() {
  // If the child or its Text is absent, the reference stays empty and both trigger handlers do
  // nothing.
  if (Transform* t = transform().Find("ExCanvas/ExclamationText"))
    exclamation = t->gameObject().GetComponent<Text>();
}

void EnemyFind::OnTriggerEnter(Collider&) {
  if (exclamation) exclamation->SetEnabled(true);
}

void EnemyFind::OnTriggerExit(Collider&) {
  if (exclamation) exclamation->SetEnabled(false);
}

}  // namespace sb
