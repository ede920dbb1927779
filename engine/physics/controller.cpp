// The character capsule's move: out of overlaps, then up (step), sideways, and down.
#include <algorithm>
#include <cmath>

#include "engine/physics/physics_system.h"

namespace sb::phys {

namespace {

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

void PlaceCapsule(btDiscreteDynamicsWorld& bullet, btCollisionObject& obj, Vec3 centre) {
  btTransform t(btQuaternion::getIdentity(), Bt(centre));
  obj.setWorldTransform(t);
  bullet.updateSingleAabb(&obj);
}

// Moves the capsule's centre out of whatever it was put into, a few pushes at the most.
Vec3 PushOut(PhysicsSystem& sys, btCollisionObject& obj, const GameObject& go, Vec3 pos) {
  for (int i = 0; i < 4; ++i) {
    PlaceCapsule(sys.bullet(), obj, pos);
    Penetrations pen;
    pen.sys = &sys;
    pen.self = &obj;
    pen.go = &go;
    sys.bullet().contactTest(&obj, pen);
    if (pen.deepest > -1e-4f) break;
    pos += pen.push * 1.01f;
  }
  return pos;
}

// One try at the move: up (with the lift of a step), sideways, and down, sliding along what
// the capsule meets, with the sides it touched and the touches to report.
struct CapsuleMove {
  PhysicsSystem& sys;
  GameObject& go;
  btConvexShape* capsule;
  float skin, minWalkY;
  Vec3 pos;
  CollisionFlags flags = CollisionFlags::None;
  std::vector<ControllerTouch> touches;
  bool landed = false;

  // Sweeps the capsule by `want`, sliding along what it meets (a few times at the most).
  void Slide(Vec3 want, Pass pass, bool report) {
    Vec3 remaining = want;
    float travelled = 0;
    for (int iter = 0; iter < 4; ++iter) {
      float len = remaining.Length();
      if (len < 1e-6f) break;
      Vec3 dir = remaining / len;
      SweepCollector sc = Sweep(dir, len);
      if (!sc.rec) {
        pos += remaining;
        travelled += len;
        break;
      }
      // The sweep reached a skin further than the move.
      float hitDist = float(sc.m_closestHitFraction) * (len + skin);
      float moveDist = std::clamp(hitDist - skin, 0.0f, len);
      pos += dir * moveDist;
      travelled += moveDist;
      Vec3 n = sc.normal;
      if (report) Touched(sc, n, pass, travelled);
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
  }

  // The first surface the capsule meets moving `len` along `dir`.
  SweepCollector Sweep(Vec3 dir, float len) {
    SweepCollector sc;
    sc.sys = &sys;
    sc.filter.skipObject = &go;
    sc.filter.layerOf = &go;
    sc.filter.sys = &sys;
    sc.filter.triggers = QueryTriggerInteraction::Ignore;
    sc.motionDir = dir;
    sc.skipReceding = true;
    // The sweep reaches a skin further, so that a surface the capsule rests against
    // within its skin still counts as touched.
    float reach = len + skin;
    btTransform from(btQuaternion::getIdentity(), Bt(pos));
    btTransform to(btQuaternion::getIdentity(), Bt(pos + dir * reach));
    sys.bullet().convexSweepTest(capsule, from, to, sc, 0);
    return sc;
  }

  void Touched(const SweepCollector& sc, Vec3 n, Pass pass, float travelled) {
    // Sides by the pass that touched: a walkable surface met sideways is ground.
    CollisionFlags f = pass == Pass::Up     ? CollisionFlags::Above
                       : pass == Pass::Down ? CollisionFlags::Below
                       : n.y >= minWalkY    ? CollisionFlags::Below
                                            : CollisionFlags::Sides;
    flags = flags | f;
    if (pass == Pass::Down && n.y >= minWalkY) landed = true;
    touches.push_back({sc.rec->serial, sc.point, n, travelled});
  }

  // The whole move from `start`, climbing by `lift` first.
  void Run(Vec3 start, Vec3 horizontal, float up, float down, float lift) {
    pos = start;
    flags = CollisionFlags::None;
    touches.clear();
    landed = false;
    // The lift that lets the capsule climb a step reports nothing of its own.
    Slide({0, up + lift, 0}, Pass::Up, up > 1e-6f);
    float risen = std::clamp(pos.y - start.y - up, 0.0f, lift);
    Slide(horizontal, Pass::Side, true);
    Slide({0, down - risen, 0}, Pass::Down, true);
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

  // Out of whatever the capsule was put into: it was placed by its transform, or its last
  // move got nowhere (something moved into it).
  bool placed = !(now == r->pose) || !r->moved;
  r->moved = true;
  if (placed) pos = PushOut(*this, *r->obj, go, pos);

  CapsuleMove move{*this,
                   go,
                   static_cast<btConvexShape*>(r->shape.get()),
                   std::max(1e-3f, cc.skinWidth),
                   std::cos(std::clamp(cc.slopeLimit, 0.0f, 90.0f) * kDeg2Rad) - 1e-4f,
                   pos};
  Vec3 moveDir = motion.Normalized();
  bool wasGrounded = cc.isGrounded();
  Vec3 horizontal{motion.x, 0, motion.z};
  float up = std::max(motion.y, 0.0f);
  float down = std::min(motion.y, 0.0f);
  float step = wasGrounded && horizontal.SqrLength() > 1e-12f ? std::max(0.0f, cc.stepOffset) : 0;

  const Vec3 before = pos;
  move.Run(before, horizontal, up, down, step);
  // A step counts only when it ends on walkable ground no higher than the step allows.
  if (step > 0 && (!move.landed || move.pos.y - before.y > step + std::max(up, 0.0f) + 1e-4f))
    move.Run(before, horizontal, up, down, 0);
  pos = move.pos;

  PlaceCapsule(*dynamics_, *r->obj, pos);
  go.transform().SetPosition(pos - offset);
  r->pose = PoseOf(go);
  Vec3 moved = pos - startCentre;
  if (moved.SqrLength() < 1e-12f && motion.SqrLength() > 1e-8f) r->moved = false;

  // While the touches are reported the capsule's velocity is the one this move asked for:
  // a capsule pressing against a light body has not moved, but it pushes.
  Vec3 wanted = dt > 0 ? motion / dt : Vec3{};
  if (!move.touches.empty()) PhysicsAccess::SetControllerState(cc, cc.collisionFlags(), wanted);
  ReportTouches(cc, moveDir, move.touches);
  // Until the move returns, the capsule's flags are the previous move's.
  PhysicsAccess::SetControllerState(cc, move.flags, dt > 0 ? moved / dt : Vec3{});
  return move.flags;
}

void PhysicsSystem::ReportTouches(CharacterController& cc, Vec3 moveDir,
                                  const std::vector<ControllerTouch>& touches) {
  GameObject& go = cc.gameObject();
  for (const ControllerTouch& t : touches) {
    // A handler may have removed the collider, or the capsule, or switched its object off.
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
}

}  // namespace sb::phys
