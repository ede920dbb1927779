// Colliders and bodies into Bullet: registration, each collider's shape, each body's compound,
// and the rebuilds when a scene object changes.
#include "engine/physics/physics_system.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace sb::phys {

namespace {

constexpr int kBox = 1, kSphere = 2, kCapsule = 3, kMesh = 4, kController = 5;
// A body with no collider still falls; it gets this much of a shape for its inertia.
constexpr float kLonelyBodyRadius = 0.05f;

Vec3 Abs(Vec3 v) {
  return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

}  // namespace

void PhysicsSystem::AddCollider(Collider& c) {
  if (c.physicsHandle) return;
  auto rec = std::make_unique<ColliderRec>();
  rec->c = &c;
  rec->go = &c.gameObject();
  rec->serial = nextSerial_++;
  rec->key.kind = -1;  // forces the first build
  c.physicsHandle = rec.get();
  colliderOrder_.push_back(rec.get());  // serials only grow: the list stays in serial order
  if (!Resting(*rec)) movers_.push_back(rec.get());
  colliders_.emplace(rec->serial, std::move(rec));
  MarkObjectDirty(&c.gameObject());
  RebuildDirty();
}

void PhysicsSystem::RemoveCollider(Collider& c) {
  ColliderRec* r = RecOf(c);
  if (!r) return;
  c.physicsHandle = nullptr;
  uint64_t serial = r->serial;
  BodyRec* body = r->body;
  if (body) {
    DetachBody(*body);  // its compound refers to this collider's shape
    std::erase(body->children, r);
  }
  Detach(*r);
  Forget(serial);
  std::erase(colliderOrder_, r);
  std::erase(movers_, r);
  colliders_.erase(serial);
  if (body) {
    MarkObjectDirty(body->go);
    if (!bulk_) RebuildDirty();
  }
}

void PhysicsSystem::AddBody(Rigidbody& rb) {
  if (rb.physicsHandle) return;
  auto b = std::make_unique<BodyRec>();
  b->isBody = true;
  b->rb = &rb;
  b->go = &rb.gameObject();
  b->serial = nextSerial_++;
  rb.physicsHandle = b.get();
  bodies_.emplace(b->serial, std::move(b));
  MarkObjectDirty(&rb.gameObject());
  RebuildDirty();
}

void PhysicsSystem::RemoveBody(Rigidbody& rb) {
  BodyRec* b = BodyOf(rb);
  if (!b) return;
  if (b->body) {
    PhysicsAccess::PendingVelocity(rb) = Sb(b->body->getLinearVelocity());
    PhysicsAccess::PendingAngular(rb) = Sb(b->body->getAngularVelocity());
  }
  rb.physicsHandle = nullptr;
  GameObject* go = b->go;
  DetachBody(*b);
  for (ColliderRec* child : b->children) {
    child->body = nullptr;
    child->childIndex = -1;
  }
  const uint64_t serial = b->serial;  // erase must not read the key from the erased node
  bodies_.erase(serial);
  MarkObjectDirty(go);
  if (!bulk_) RebuildDirty();
}

void PhysicsSystem::MarkObjectDirty(GameObject* go) {
  if (std::find(dirtyObjects_.begin(), dirtyObjects_.end(), go) == dirtyObjects_.end())
    dirtyObjects_.push_back(go);
}

ColliderRec::Role PhysicsSystem::RoleOf(const Collider& c) const {
  if (dynamic_cast<const CharacterController*>(&c)) return ColliderRec::Role::Controller;
  if (c.isTrigger) return ColliderRec::Role::Trigger;
  for (Rigidbody* rb : c.gameObject().GetComponents<Rigidbody>())
    if (rb->physicsHandle) return ColliderRec::Role::BodyChild;
  return ColliderRec::Role::Static;
}

ShapeKey PhysicsSystem::KeyOf(const Collider& c, Vec3 scale) const {
  ShapeKey k;
  k.center = c.center;
  k.scale = scale;
  if (auto* cc = dynamic_cast<const CharacterController*>(&c)) {
    k.kind = kController;
    k.r = cc->radius;
    k.h = cc->height;
  } else if (auto* b = dynamic_cast<const BoxCollider*>(&c)) {
    k.kind = kBox;
    k.a = b->size;
  } else if (auto* s = dynamic_cast<const SphereCollider*>(&c)) {
    k.kind = kSphere;
    k.r = s->radius;
  } else if (auto* cap = dynamic_cast<const CapsuleCollider*>(&c)) {
    k.kind = kCapsule;
    k.r = cap->radius;
    k.h = cap->height;
    k.dir = cap->direction;
  } else if (auto* m = dynamic_cast<const MeshCollider*>(&c)) {
    k.kind = kMesh;
    k.mesh = m->sharedMesh.get();
    k.convex = m->convex;
  }
  return k;
}

// KeyOf without finding out the collider's kind again.
ShapeKey PhysicsSystem::KeyFast(const ColliderRec& r, Vec3 scale) const {
  ShapeKey k;
  k.kind = r.key.kind;
  k.center = r.c->center;
  k.scale = scale;
  switch (r.key.kind) {
    case kController: {
      auto* cc = static_cast<const CharacterController*>(r.c);
      k.r = cc->radius;
      k.h = cc->height;
      break;
    }
    case kBox:
      k.a = static_cast<const BoxCollider*>(r.c)->size;
      break;
    case kSphere:
      k.r = static_cast<const SphereCollider*>(r.c)->radius;
      break;
    case kCapsule: {
      auto* cap = static_cast<const CapsuleCollider*>(r.c);
      k.r = cap->radius;
      k.h = cap->height;
      k.dir = cap->direction;
      break;
    }
    case kMesh: {
      auto* m = static_cast<const MeshCollider*>(r.c);
      k.mesh = m->sharedMesh.get();
      k.convex = m->convex;
      break;
    }
    default:
      return KeyOf(*r.c, scale);
  }
  return k;
}

Pose PhysicsSystem::PoseOf(const GameObject& go) const {
  const Transform& t = go.transform();
  return {t.position(), t.rotation(), t.lossyScale()};
}

namespace {

// A capsule along its direction (the character's always stands upright): the radius scales with
// the larger of the other two axes, the straight part is what the scaled height leaves.
std::unique_ptr<btCollisionShape> CapsuleShape(const ShapeKey& k, Vec3 s) {
  int dir = k.kind == kController ? 1 : std::clamp(k.dir, 0, 2);
  float axisScale = dir == 0 ? s.x : dir == 1 ? s.y : s.z;
  float radScale = dir == 0   ? std::max(s.y, s.z)
                   : dir == 1 ? std::max(s.x, s.z)
                              : std::max(s.x, s.y);
  float rad = std::max(0.0f, k.r) * radScale;
  float cyl = std::max(0.0f, k.h * axisScale - 2 * rad);
  if (dir == 0) return std::make_unique<btCapsuleShapeX>(rad, cyl);
  if (dir == 1) return std::make_unique<btCapsuleShape>(rad, cyl);
  return std::make_unique<btCapsuleShapeZ>(rad, cyl);
}

std::unique_ptr<btCollisionShape> HullShape(const CollisionMesh& mesh, Vec3 scale) {
  auto h = std::make_unique<btConvexHullShape>();
  for (const Vec3& v : mesh.vertices) h->addPoint(Bt(Scale(v, scale)), false);
  h->recalcLocalAabb();
  h->setMargin(0.005f);
  return h;
}

// The mesh's triangles whose corners all exist, scaled; how many were skipped in `bad`.
std::unique_ptr<btTriangleMesh> Triangles(const CollisionMesh& mesh, Vec3 scale, std::size_t& bad) {
  auto tm = std::make_unique<btTriangleMesh>(true, false);
  std::size_t nv = mesh.vertices.size();
  bad = 0;
  for (std::size_t i = 0; i + 2 < mesh.triangles.size(); i += 3) {
    uint32_t a = mesh.triangles[i], b = mesh.triangles[i + 1], c = mesh.triangles[i + 2];
    if (a >= nv || b >= nv || c >= nv) {
      ++bad;
      continue;
    }
    tm->addTriangle(Bt(Scale(mesh.vertices[a], scale)), Bt(Scale(mesh.vertices[b], scale)),
                    Bt(Scale(mesh.vertices[c], scale)), false);
  }
  return tm;
}

}  // namespace

void PhysicsSystem::BuildShape(ColliderRec& r, Vec3 scale) {
  const ShapeKey& k = r.key;
  Vec3 s = Abs(scale);
  float maxS = std::max({s.x, s.y, s.z});
  r.shape.reset();
  r.triangles.reset();
  r.localOffset = Scale(k.center, scale);
  switch (k.kind) {
    case kBox:
      r.shape = std::make_unique<btBoxShape>(Bt(Scale(Abs(k.a), s) * 0.5f));
      break;
    case kSphere:
      r.shape = std::make_unique<btSphereShape>(std::max(0.0f, k.r) * maxS);
      break;
    case kCapsule:
    case kController:
      r.shape = CapsuleShape(k, s);
      break;
    case kMesh:
      BuildMeshShape(r, scale);
      break;
    default:
      r.shape = std::make_unique<btEmptyShape>();
  }
  r.shape->setUserPointer(&r);
}

void PhysicsSystem::BuildMeshShape(ColliderRec& r, Vec3 scale) {
  auto* mc = static_cast<MeshCollider*>(r.c);
  const CollisionMesh* mesh = mc->sharedMesh.get();
  bool hull = r.key.convex || r.c->attachedRigidbody() != nullptr || r.c->isTrigger;
  if (!mesh || mesh->vertices.empty()) {
    // An empty mesh collides with nothing but keeps its place in the world.
    r.shape = std::make_unique<btEmptyShape>();
    return;
  }
  if (!r.key.convex && hull)
    world_.log().Error("physics: mesh collider on '" + r.go->name() +
                       "' moves or triggers, so it counts as its convex hull");
  if (hull) {
    r.shape = HullShape(*mesh, scale);
    return;
  }
  std::size_t bad = 0;
  auto tm = Triangles(*mesh, scale, bad);
  if (bad)
    world_.log().Error("physics: mesh collider on '" + r.go->name() + "' skips " +
                       std::to_string(bad) + " triangles with out-of-range vertex indices");
  if (tm->getNumTriangles() == 0) {
    r.shape = std::make_unique<btEmptyShape>();
    return;
  }
  r.shape = std::make_unique<btBvhTriangleMeshShape>(tm.get(), true, true);
  r.triangles = std::move(tm);
}

btTransform PhysicsSystem::ColliderTransform(const ColliderRec& r, const Pose& p) const {
  // The character capsule stays upright whatever its object's rotation.
  if (r.role == ColliderRec::Role::Controller)
    return btTransform(btQuaternion::getIdentity(), Bt(p.p + p.q * r.localOffset));
  btTransform t(Bt(p.q), Bt(p.p));
  return t * btTransform(btQuaternion::getIdentity(), Bt(r.localOffset));
}

void PhysicsSystem::Detach(ColliderRec& r) {
  if (r.obj && r.inWorld) {
    if (auto* body = btRigidBody::upcast(r.obj.get()))
      dynamics_->removeRigidBody(body);
    else
      dynamics_->removeCollisionObject(r.obj.get());
  }
  r.inWorld = false;
  r.obj.reset();
}

void PhysicsSystem::Attach(ColliderRec& r) {
  btTransform t = ColliderTransform(r, r.pose);
  switch (r.role) {
    case ColliderRec::Role::Controller: {
      btRigidBody::btRigidBodyConstructionInfo ci(0, nullptr, r.shape.get());
      auto body = std::make_unique<btRigidBody>(ci);
      body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
      body->setActivationState(DISABLE_DEACTIVATION);
      body->setWorldTransform(t);
      body->setInterpolationWorldTransform(t);
      body->setUserPointer(&r);
      dynamics_->addRigidBody(body.get());
      r.obj = std::move(body);
      break;
    }
    case ColliderRec::Role::Trigger: {
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(r.shape.get());
      o->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE |
                           btCollisionObject::CF_STATIC_OBJECT);
      o->setActivationState(ISLAND_SLEEPING);
      o->setWorldTransform(t);
      o->setUserPointer(&r);
      dynamics_->addCollisionObject(o.get(), btBroadphaseProxy::SensorTrigger, 0);
      r.obj = std::move(o);
      break;
    }
    case ColliderRec::Role::Static: {
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(r.shape.get());
      o->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
      // Asleep, so the step leaves its bounds alone; SyncPoses updates them when it moves.
      o->setActivationState(ISLAND_SLEEPING);
      o->setWorldTransform(t);
      o->setUserPointer(&r);
      dynamics_->addCollisionObject(o.get(), btBroadphaseProxy::StaticFilter,
                                    btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
      r.obj = std::move(o);
      wakeAll_ = true;
      break;
    }
    case ColliderRec::Role::BodyChild:
      return;
  }
  r.inWorld = true;
}

void PhysicsSystem::DetachBody(BodyRec& b) {
  if (b.body && b.inWorld) dynamics_->removeRigidBody(b.body.get());
  b.inWorld = false;
  b.body.reset();
  b.compound.reset();
}

void PhysicsSystem::RebuildBody(BodyRec& b) {
  btVector3 lin = Bt(PhysicsAccess::PendingVelocity(*b.rb));
  btVector3 ang = Bt(PhysicsAccess::PendingAngular(*b.rb));
  // A kinematic body's velocity is only what its teleports imply: a body let go starts still.
  if (b.body && !b.kinematic) {
    lin = b.body->getLinearVelocity();
    ang = b.body->getAngularVelocity();
  }
  DetachBody(b);
  b.children.clear();
  for (auto& [s, r] : colliders_)
    if (r->go == b.go && r->role == ColliderRec::Role::BodyChild) b.children.push_back(r.get());

  Vec3 com{};
  for (ColliderRec* c : b.children) com += c->localOffset;
  if (!b.children.empty()) com = com / float(b.children.size());
  b.comLocal = com;

  b.compound = std::make_unique<btCompoundShape>(false, int(b.children.size()));
  for (std::size_t i = 0; i < b.children.size(); ++i) {
    ColliderRec* c = b.children[i];
    c->body = &b;
    c->childIndex = int(i);
    b.compound->addChildShape(btTransform(btQuaternion::getIdentity(), Bt(c->localOffset - com)),
                              c->shape.get());
  }

  const Rigidbody& rb = *b.rb;
  b.mass = rb.mass;
  b.drag = rb.drag;
  b.angularDrag = rb.angularDrag;
  b.kinematic = rb.isKinematic;
  b.gravity = rb.useGravity;
  b.freeze = rb.freezeRotation;
  b.pose = PoseOf(*b.go);

  float mass = b.kinematic ? 0.0f : std::max(rb.mass, 1e-4f);
  btVector3 inertia(0, 0, 0);
  if (mass > 0) {
    if (b.children.empty())
      inertia = btVector3(1, 1, 1) * (0.4f * mass * kLonelyBodyRadius * kLonelyBodyRadius);
    else
      b.compound->calculateLocalInertia(mass, inertia);
  }
  btRigidBody::btRigidBodyConstructionInfo ci(mass, nullptr, b.compound.get(), inertia);
  ci.m_linearDamping = std::clamp(rb.drag / (1.0f + rb.drag), 0.0f, 1.0f);
  ci.m_angularDamping = std::clamp(rb.angularDrag / (1.0f + rb.angularDrag), 0.0f, 1.0f);
  ci.m_friction = 0.6f;
  b.body = std::make_unique<btRigidBody>(ci);
  btTransform t =
      btTransform(Bt(b.pose.q), Bt(b.pose.p)) * btTransform(btQuaternion::getIdentity(), Bt(com));
  b.body->setWorldTransform(t);
  b.body->setInterpolationWorldTransform(t);
  b.body->setUserPointer(static_cast<Handle*>(&b));
  if (b.kinematic) {
    b.body->setCollisionFlags(b.body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    b.body->setActivationState(DISABLE_DEACTIVATION);
  } else {
    b.body->setLinearVelocity(lin);
    b.body->setAngularVelocity(b.freeze ? btVector3(0, 0, 0) : ang);
    // Fast small bodies (a flare, a thrown tank) must not pass through thin walls.
    btVector3 mn, mx;
    b.compound->getAabb(btTransform::getIdentity(), mn, mx);
    float extent = std::max(0.01f, float((mx - mn).length()) * 0.25f);
    b.body->setCcdMotionThreshold(extent);
    b.body->setCcdSweptSphereRadius(extent * 0.8f);
  }
  if (b.freeze) b.body->setAngularFactor(0);
  dynamics_->addRigidBody(b.body.get());
  if (!b.gravity) {
    b.body->setFlags(b.body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    b.body->setGravity(btVector3(0, 0, 0));
  }
  b.inWorld = true;
}

void PhysicsSystem::Rebuild(ColliderRec& r) {
  r.pose = PoseOf(*r.go);
  r.stamp = r.go->transform().ChainStamp();
  ShapeKey key = KeyOf(*r.c, r.pose.s);
  ColliderRec::Role role = RoleOf(*r.c);
  Rigidbody* rb = role == ColliderRec::Role::BodyChild ? r.c->attachedRigidbody() : nullptr;
  bool shapeChanged =
      !(key == r.key) || !r.shape || r.builtTrigger != r.c->isTrigger || r.builtBody != rb;
  if (!shapeChanged && role == r.role && (r.inWorld || role == ColliderRec::Role::BodyChild))
    return;
  Detach(r);
  r.key = key;
  r.role = role;
  r.builtTrigger = r.c->isTrigger;
  r.builtBody = rb;
  if (shapeChanged) BuildShape(r, r.pose.s);
  if (role != ColliderRec::Role::BodyChild) {
    r.body = nullptr;
    r.childIndex = -1;
  }
  Attach(r);
}

void PhysicsSystem::RebuildDirty() {
  while (!dirtyObjects_.empty()) {
    std::vector<GameObject*> dirty;
    dirty.swap(dirtyObjects_);
    for (GameObject* go : dirty) {
      // The body's compound refers to its children's shapes: take it down before they change.
      BodyRec* body = nullptr;
      for (auto& [s, b] : bodies_)
        if (b->go == go) body = b.get();
      if (body) DetachBody(*body);
      for (auto& [s, r] : colliders_)
        if (r->go == go) Rebuild(*r);
      if (body) RebuildBody(*body);
    }
  }
}

}  // namespace sb::phys
