// The character capsule's move: out of overlaps, then up (step), sideways, and down.
#include <algorithm>
#include <cmath>

#include "engine/physics/physics_system.h"

namespace sb::phys {

namespace {

struct Touch {
  uint64_t serial;
  Vec3 point, normal;
  float moveLength;
};

enum class Pass { Up, Side, Down };

struct Penetrations : btCollisionWorld::ContactResultCallback {
  PhysicsSystem* sys;
  const btCollisionObject* self;
  const GameObject* go;
  float deepest = 0;
  Vec3 push;

  bool needsCollision(btBroadphaseProxy* p) const override {
    auto* o = static_cast<btCollisionObject*>(p->m_clientObject);
    if (o == self) return false;
    if (o->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) return false;
    auto* h = static_cast<Handle*>(o->getUserPointer());
    if (!h) return false;
    GameObject* other = h->isBody ? static_cast<BodyRec*>(h)->go : static_cast<ColliderRec*>(h)->go;
    return other != go && sys->LayersCollide(*go, *other);
  }
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                           const btCollisionObjectWrapper*, int, int) override {
    float d = cp.getDistance();
    if (d >= deepest) return 0;
    deepest = d;
    Vec3 n = Sb(cp.m_normalWorldOnB);  // points towards body 0
    if (w0->getCollisionObject() != self) n = -n;
    push = n * (-d);
    return 0;
  }
};

}  // namespace

CollisionFlags PhysicsSystem::MoveController(CharacterController& cc, Vec3 motion) {
  Sync(false);
  ColliderRec* r = RecOf(cc);
  GameObject& go = cc.gameObject();
  Pose now = PoseOf(go);
  if (!(KeyOf(cc, now.s) == r->key)) {
    MarkObjectDirty(&go);
    RebuildDirty();
    r = RecOf(cc);
  }
  if (!r || !r->obj) {
    go.transform().Translate(motion);
    return CollisionFlags::None;
  }
  float dt = world_.time().deltaTime();
  if (!(motion.Length() >= cc.minMoveDistance) || !std::isfinite(motion.Length())) {
    PhysicsAccess::SetControllerState(cc, CollisionFlags::None, Vec3{});
    return CollisionFlags::None;
  }

  Vec3 offset = now.q * r->localOffset;
  Vec3 startCentre = now.p + offset;
  Vec3 pos = startCentre;
  auto place = [&](Vec3 centre) {
    btTransform t(btQuaternion::getIdentity(), Bt(centre));
    r->obj->setWorldTransform(t);
    dynamics_->updateSingleAabb(r->obj.get());
  };

  // Out of whatever the capsule was put into: it was placed by its transform, or its last
  // move got nowhere (something moved into it).
  bool placed = !(now == r->pose) || !r->moved;
  r->moved = true;
  for (int i = 0; placed && i < 4; ++i) {
    place(pos);
    Penetrations pen;
    pen.sys = this;
    pen.self = r->obj.get();
    pen.go = &go;
    dynamics_->contactTest(r->obj.get(), pen);
    if (pen.deepest > -1e-4f) break;
    pos += pen.push * 1.01f;
  }

  const float skin = std::max(1e-3f, cc.skinWidth);
  const float minWalkY = std::cos(std::clamp(cc.slopeLimit, 0.0f, 90.0f) * kDeg2Rad) - 1e-4f;
  auto* capsule = static_cast<btConvexShape*>(r->shape.get());
  CollisionFlags flags = CollisionFlags::None;
  std::vector<Touch> touches;
  Vec3 moveDir = motion.Normalized();

  bool landed = false;
  auto slide = [&](Vec3 want, Pass pass, bool report) {
    Vec3 remaining = want;
    float travelled = 0;
    for (int iter = 0; iter < 4; ++iter) {
      float len = remaining.Length();
      if (len < 1e-6f) break;
      Vec3 dir = remaining / len;
      SweepCollector sc;
      sc.sys = this;
      sc.filter.skipObject = &go;
      sc.filter.layerOf = &go;
      sc.filter.sys = this;
      sc.filter.triggers = QueryTriggerInteraction::Ignore;
      sc.motionDir = dir;
      sc.skipReceding = true;
      // The sweep reaches a skin further, so that a surface the capsule rests against
      // within its skin still counts as touched.
      float reach = len + skin;
      btTransform from(btQuaternion::getIdentity(), Bt(pos));
      btTransform to(btQuaternion::getIdentity(), Bt(pos + dir * reach));
      dynamics_->convexSweepTest(capsule, from, to, sc, 0);
      if (!sc.rec) {
        pos += remaining;
        travelled += len;
        break;
      }
      float hitDist = float(sc.m_closestHitFraction) * reach;
      float moveDist = std::clamp(hitDist - skin, 0.0f, len);
      pos += dir * moveDist;
      travelled += moveDist;
      Vec3 n = sc.normal;
      if (report) {
        // Sides by the pass that touched: a walkable surface met sideways is ground.
        CollisionFlags f = pass == Pass::Up     ? CollisionFlags::Above
                           : pass == Pass::Down ? CollisionFlags::Below
                           : n.y >= minWalkY    ? CollisionFlags::Below
                                                : CollisionFlags::Sides;
        flags = flags | f;
        if (pass == Pass::Down && n.y >= minWalkY) landed = true;
        touches.push_back({sc.rec->serial, sc.point, n, travelled});
      }
      remaining = dir * (len - moveDist);
      if (pass == Pass::Up) break;
      if (pass == Pass::Down) {
        if (n.y >= minWalkY) break;
      } else if (n.y < minWalkY) {
        // Too steep to climb, or a ceiling: it acts as a wall.
        n = Vec3{n.x, 0, n.z}.Normalized();
        if (n.SqrLength() < 0.5f) break;
      }
      remaining -= n * Dot(remaining, n);
    }
  };

  bool wasGrounded = cc.isGrounded();
  Vec3 horizontal{motion.x, 0, motion.z};
  float up = std::max(motion.y, 0.0f);
  float down = std::min(motion.y, 0.0f);
  float step = wasGrounded && horizontal.SqrLength() > 1e-12f ? std::max(0.0f, cc.stepOffset) : 0;

  const Vec3 before = pos;
  auto run = [&](float lift) {
    pos = before;
    flags = CollisionFlags::None;
    touches.clear();
    landed = false;
    // The lift that lets the capsule climb a step reports nothing of its own.
    slide({0, up + lift, 0}, Pass::Up, up > 1e-6f);
    float risen = std::clamp(pos.y - before.y - up, 0.0f, lift);
    slide(horizontal, Pass::Side, true);
    slide({0, down - risen, 0}, Pass::Down, true);
  };
  run(step);
  // A step counts only when it ends on walkable ground no higher than the step allows.
  if (step > 0 && (!landed || pos.y - before.y > step + std::max(up, 0.0f) + 1e-4f)) run(0);

  place(pos);
  go.transform().SetPosition(pos - offset);
  r->pose = PoseOf(go);
  Vec3 moved = pos - startCentre;
  if (moved.SqrLength() < 1e-12f && motion.SqrLength() > 1e-8f) r->moved = false;

  // While the touches are reported the capsule's velocity is the one this move asked for:
  // a capsule pressing against a light body has not moved, but it pushes.
  Vec3 wanted = dt > 0 ? motion / dt : Vec3{};
  if (!touches.empty()) PhysicsAccess::SetControllerState(cc, cc.collisionFlags(), wanted);
  for (const Touch& t : touches) {
    auto it = colliders_.find(t.serial);
    if (it == colliders_.end() || cc.destroyed() || !go.activeInHierarchy()) continue;
    Collider* other = it->second->c;
    ControllerColliderHit hit;
    hit.controller = &cc;
    hit.collider = other;
    hit.gameObject = &other->gameObject();
    hit.rigidbody = other->attachedRigidbody();
    hit.point = t.point;
    hit.normal = t.normal;
    hit.moveDirection = moveDir;
    hit.moveLength = t.moveLength;
    std::vector<Component*> comps;
    for (auto& c : go.components()) comps.push_back(c.get());
    for (Component* c : comps)
      if (!c->destroyed() && c->isActiveAndEnabled()) c->OnControllerColliderHit(hit);
  }
  // Until the move returns, the capsule's flags are the previous move's.
  PhysicsAccess::SetControllerState(cc, flags, dt > 0 ? moved / dt : Vec3{});
  return flags;
}

}  // namespace sb::phys
