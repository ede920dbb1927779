#include "bots/sight.h"

#include <algorithm>
#include <cmath>

#include "net/game_hub.h"
#include "net/messages.h"
#include "net/outcome.h"
#include "platform/animation.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "player/first_person_controller.h"
#include "player/health.h"
#include "player/player_animator.h"
#include "player/use_objects.h"

namespace sb::bots {

bool IsFirearm(int kind) {
  return kind >= 0 && kind <= 2;
}
bool IsCarPart(int kind) {
  return kind == kWheel || kind == kGasoline;
}

// Works in the building's own space, so a turned building needs no special case. Height is ignored
// and the edge counts as outside: with halfSize.x = 2, a local x of 1.9 is within and 2.0 is not.
// A building that is gone holds nothing.
bool Sight::Doorway::Holds(Vec3 p) const {
  const Transform* t = building.get();
  if (!t) return false;
  const Vec3 local = t->InverseTransformPoint(p);
  return std::fabs(local.x) < halfSize.x && std::fabs(local.z) < halfSize.z;
}

float Sight::Doorway::Depth(Vec3 p) const {
  const Transform* t = building.get();
  return t ? t->InverseTransformPoint(p).z : 0;
}

float Sight::Doorway::Across(Vec3 p) const {
  const Transform* t = building.get();
  return t ? std::fabs(t->InverseTransformPoint(p).x) : 0;
}

// The lane reaches half a unit inside the front wall and 1.3 past the step. With halfSize.z = 3
// the step lies at z = 5, so the lane runs from 2.5 to 6.3, and 1.3 to either side of the
// doorway's line.
bool Sight::Doorway::InApproach(Vec3 p) const {
  const Transform* t = building.get();
  if (!t) return false;
  const Vec3 local = t->InverseTransformPoint(p);
  const float step = t->InverseTransformPoint(front).z;
  return std::fabs(local.x) < 1.3f && local.z > halfSize.z - 0.5f && local.z < step + 1.3f;
}

namespace {
// What a player sees of the valley's landmarks: where they stand, the wheels on the car, and
// whether the locked cabin's door stands at an angle to its wall.
void LookAtLandmarks(World& world, const SightSettings& settings, Sight& s) {
  // Landmarks are found by name and get no range or line-of-sight test, unlike the items and
  // avatars in Look.
  if (GameObject* car = world.Find(settings.carName)) {
    s.carSeen = true;
    s.car = car->transform().position();
    // A fitted wheel is an active child of "Wheels"; an inactive child adds 0.
    if (Transform* wheels = car->transform().Find("Wheels"))
      for (std::size_t i = 0; i < wheels->childCount(); ++i)
        s.wheelsOnCar += wheels->GetChild(i).gameObject().activeSelf();
  }
  GameObject* door = world.Find(settings.doorName);
  GameObject* step = world.Find(settings.doorStepName);
  if (door && step) {
    s.doorSeen = true;
    s.doorStep = step->transform().position();
    const Transform* wall = door->transform().parent();
    // A door without a parent is measured against the world's +Z.
    const Vec3 along = wall ? wall->forward() : Vec3::Forward();
    // A closed door lies along its wall and gives 1, a door at a right angle gives 0, and one
    // swung further gives a negative value, which still counts as open.
    s.doorOpen = Dot(door->transform().forward(), along) < 0.7f;  // swung more than 45 degrees
  }
  if (GameObject* flag = world.Find(settings.flarePointName)) {
    s.flarePointSeen = true;
    s.flarePoint = flag->transform().position();
  }
  for (const std::string& name : settings.buildingNames)
    if (GameObject* b = world.Find(name)) {
      Transform& t = b->transform();
      // Stands in for a building without a mesh: a floor of 4 by 4.
      Vec3 half{2, 1, 2};
      if (auto* r = b->GetComponent<MeshRenderer>(); r && r->mesh) {
        // The floor's extent: the mesh's, less the roof's overhang.
        half = (r->mesh->BoundsMax() - r->mesh->BoundsMin()) * 0.5f - Vec3{0.35f, 0, 0.35f};
      }
      // The order is that of Doorway's fields: front, inside, mouth. With half.z = 3 they lie at
      // local z = 5, 1.8 and 3.5, each 0.2 above the building's origin.
      s.buildings.push_back({t.TransformPoint({0, 0.2f, half.z + 2.0f}),
                             t.TransformPoint({0, 0.2f, half.z - 1.2f}),
                             t.TransformPoint({0, 0.2f, half.z + 0.5f}), &t, half});
    }
}
}  // namespace

namespace {

// Climbs from the hit object to its topmost parent, so a collider on a child counts as its owner.
// A null root matches nothing.
bool PartOf(const GameObject& hit, const GameObject* root) {
  if (!root) return false;
  for (const Transform* t = &hit.transform(); t; t = t->parent())
    if (&t->gameObject() == root) return true;
  return false;
}

// The middle of an object's colliders as the physics world sees them, or its origin.
Vec3 MiddleOf(const GameObject& o) {
  if (const auto* c = o.GetComponentInChildren<Collider>()) {
    Collider::Bounds b = c->bounds();
    return (b.min + b.max) * 0.5f;
  }
  return o.transform().position();
}

// Read from the animation flag, so a mate counts as down when its body shows it. An avatar without
// an animator counts as standing.
bool Down(const GameObject& avatar) {
  const auto* look = avatar.GetComponentInChildren<PlayerAnimator>(true);
  return look && look->_anim && look->_anim->GetBool("Down");
}

template <class T>
void SortByDistance(std::vector<T>& v) {
  // The stable sort keeps entries at equal distance in the order in which the world listed them.
  std::stable_sort(v.begin(), v.end(),
                   [](const T& a, const T& b) { return a.distance < b.distance; });
}

}  // namespace

// The first listed hit that is not part of `self` decides: the line is clear if it belongs to
// `target`, blocked otherwise. This relies on RaycastAll listing hits from near to far. No such
// hit means a clear line, so a target without a collider can still be seen. With a null `target`
// each hit outside `self` blocks.
bool InLineOfSight(World& world, Vec3 from, Vec3 to, const GameObject* self,
                   const GameObject* target, uint32_t layers) {
  Vec3 d = to - from;
  float length = d.Length();
  // Keeps the division by `length` below away from zero.
  if (length < 1e-3f) return true;
  for (const RaycastHit& hit : Physics::RaycastAll(world, from, d / length, length, layers)) {
    GameObject* o = hit.gameObject();
    if (!o || PartOf(*o, self)) continue;
    return PartOf(*o, target);
  }
  return true;
}

Sight Look(World& world, const SightSettings& settings) {
  Sight s;
  GameHub* hub = GameHub::instance(world);
  GameObject* me = hub ? hub->ourPlayer.get() : nullptr;
  if (!me || !me->activeInHierarchy()) return s;
  auto* id = me->GetComponent<NetworkIdentity>();
  auto* use = me->GetComponentInChildren<UseObjects>(true);
  if (!id || !id->IsMine() || !use) return s;
  s.playing = true;
  s.avatar = me;
  s.pose.position = me->transform().position();
  s.pose.bodyForward = me->transform().forward();
  s.pose.eye = use->transform().position();
  s.pose.viewForward = use->transform().forward();
  if (auto* fpc = me->GetComponent<FirstPersonController>())
    s.lookSensitivity = fpc->m_MouseLook.XSensitivity;
  if (auto* h = me->GetComponent<Health>()) {
    s.health = h->health;
    s.down = h->downNeedsPickup;
  }
  if (GameObject* held = use->myEquipment.get()) {
    s.held = held;
    if (auto* item = held->GetComponent<Item>()) s.heldKind = item->id;
  }
  s.underCrosshair = use->lastObject;
  if (auto* note = NotificationController::instance(world); note && note->uiText)
    if (note->uiText->drawnColor().a > 0.05f) s.notification = note->uiText->text;
  if (settings.poseOnly) return s;
  LookAtLandmarks(world, settings, s);

  const Vec3 eye = s.pose.eye;
  auto visible = [&](GameObject& o, Vec3 at, float& distance,
                     uint32_t layers = kDefaultRaycastLayers) {
    distance = Distance(eye, at);
    return distance <= settings.range && InLineOfSight(world, eye, at, me, &o, layers);
  };
  // Avatars hide no item, as the hands reach past them: what a player drops as they go down
  // lies inside their body.
  constexpr uint32_t kPastAvatars = kDefaultRaycastLayers & ~(1u << msg::kLayerPlayers);
  for (GameObject* o : world.FindGameObjectsWithTag(msg::TagItem)) {
    auto* item = o->GetComponent<Item>();
    if (!item || item->taken()) continue;
    SeenItem seen{o, item->id, o->transform().position(), 0};
    if (visible(*o, MiddleOf(*o), seen.distance, kPastAvatars)) s.items.push_back(seen);
  }
  for (GameObject* o : world.FindGameObjectsWithTag(msg::TagPlayer)) {
    if (o == me || o->transform().position() == msg::kParking) continue;
    auto* id = o->GetComponent<NetworkIdentity>();
    SeenAvatar seen{o, id ? id->viewId : 0, o->transform().position(), Down(*o), 0};
    if (visible(*o, MiddleOf(*o), seen.distance)) s.mates.push_back(seen);
  }
  for (Health* h : world.FindObjectsOfType<Health>()) {
    GameObject& o = h->gameObject();
    if (o.CompareTag(msg::TagPlayer) || h->health <= 0 || h->downNeedsPickup) continue;
    SeenThreat seen{&o, MiddleOf(o), 0};
    if (visible(o, seen.aimPoint, seen.distance)) s.threats.push_back(seen);
  }
  for (GameObject* o : world.FindGameObjectsWithTag(msg::TagEnemy)) {
    if (o->GetComponent<Health>()) continue;  // counted above
    SeenThreat seen{o, MiddleOf(*o), 0, false};
    if (visible(*o, seen.aimPoint, seen.distance)) s.threats.push_back(seen);
  }
  SortByDistance(s.items);
  SortByDistance(s.mates);
  SortByDistance(s.threats);
  return s;
}

}  // namespace sb::bots
