/*
 * Runs a Bullet world that mirrors the scene's colliders and rigidbodies. Registering a component
 * creates a record, marks its game object dirty and rebuilds that object's shapes and bodies. Each
 * fixed step copies scene poses into Bullet, simulates, writes body poses back, then compares
 * trigger pairs and contacts with the previous step's to dispatch enter, stay and exit events.
 * Queries sync the poses, then run Bullet tests whose callbacks filter hits and map Bullet objects
 * back to collider records. Shapes must leave the world before they are freed, which sets the
 * order of the teardown steps.
 */
#include "engine/physics/physics_system.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace sb::phys {

namespace {

constexpr int kBox = 1, kSphere = 2, kCapsule = 3, kMesh = 4, kController = 5;
// A body with no collider still falls; it gets this much of a shape for its inertia.
constexpr float kLonelyBodyRadius = 0.05f;
constexpr float kFar = 1.0e5f;  // "infinite" query range, metres

// Bullet's user pointers hold either kind of record, and isBody tells which downcast is valid.
GameObject* ObjectOf(const Handle* h) {
  if (!h) return nullptr;
  return h->isBody ? static_cast<const BodyRec*>(h)->go : static_cast<const ColliderRec*>(h)->go;
}

bool IsTriggerObject(const btCollisionObject* o) {
  return (o->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
}

// The layer wraps to 0..31 to keep the shift defined: layer 33 gives the same bit as layer 1.
uint32_t LayerBit(const GameObject& go) {
  return 1u << (unsigned(go.layer()) & 31u);
}

Vec3 Abs(Vec3 v) {
  return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

bool Finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool Finite(const Pose& p) {
  return Finite(p.p) && Finite(p.s) && std::isfinite(p.q.x) && std::isfinite(p.q.y) &&
         std::isfinite(p.q.z) && std::isfinite(p.q.w);
}

// Keeps dynamics pairs to what may touch: no trigger takes part, ignored layers neither.
class Filter : public btOverlapFilterCallback {
 public:
  explicit Filter(PhysicsSystem* sys) : sys_(sys) {}
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    // Both sides must accept each other, as in Bullet's default filter, which this callback
    // replaces.
    bool collides = (p0->m_collisionFilterGroup & p1->m_collisionFilterMask) != 0 &&
                    (p1->m_collisionFilterGroup & p0->m_collisionFilterMask) != 0;
    if (!collides) return false;
    auto* o0 = static_cast<btCollisionObject*>(p0->m_clientObject);
    auto* o1 = static_cast<btCollisionObject*>(p1->m_clientObject);
    if (IsTriggerObject(o0) || IsTriggerObject(o1)) return false;
    GameObject* g0 = ObjectOf(static_cast<Handle*>(o0->getUserPointer()));
    GameObject* g1 = ObjectOf(static_cast<Handle*>(o1->getUserPointer()));
    // An object without a record has no layer to check, so the group masks alone decide.
    if (!g0 || !g1) return true;
    if (g0 == g1) return false;
    return sys_->LayersCollide(*g0, *g1);
  }

 private:
  PhysicsSystem* sys_;
};

// A cast never reports what it starts in: those (unless part of a body) are not even tested,
// which also spares the costly start inside them.
bool Excluded(const btCollisionObject* o, const std::vector<ColliderRec*>* excluded) {
  auto* h = static_cast<Handle*>(o->getUserPointer());
  // A body is not excluded as a whole, because the cast may start in just one of its colliders.
  // Its children are checked hit by hit in addSingleResult.
  return excluded && h && !h->isBody &&
         std::find(excluded->begin(), excluded->end(), static_cast<ColliderRec*>(h)) !=
             excluded->end();
}

struct RayCollector : btCollisionWorld::RayResultCallback {
  PhysicsSystem* sys;
  QueryFilter filter;
  // Must point to a list before the ray test runs, since addSingleResult reads it without a null
  // check. An empty list is fine.
  const std::vector<ColliderRec*>* excluded;
  bool all = false;
  struct Hit {
    ColliderRec* rec;
    float fraction;
    Vec3 normal;
  };
  std::vector<Hit> hits;

  bool needsCollision(btBroadphaseProxy* p) const override {
    auto* o = static_cast<btCollisionObject*>(p->m_clientObject);
    return filter.Accepts(o) && !Excluded(o, excluded);
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& rr, bool normalInWorld) override {
    // For a compound shape Bullet puts the child's index here, and for a mesh the triangle's.
    // ColliderAt uses the index only for bodies, so a triangle number does no harm.
    int child = rr.m_localShapeInfo ? rr.m_localShapeInfo->m_triangleIndex : -1;
    ColliderRec* r = sys->ColliderAt(rr.m_collisionObject, child);
    if (!r || std::find(excluded->begin(), excluded->end(), r) != excluded->end())
      return m_closestHitFraction;
    btVector3 n = normalInWorld
                      ? rr.m_hitNormalLocal
                      : rr.m_collisionObject->getWorldTransform().getBasis() * rr.m_hitNormalLocal;
    Hit h{r, float(rr.m_hitFraction), Sb(n.normalized())};
    // Returning the unchanged fraction keeps the ray at full length, so farther hits still arrive.
    // They come in no useful order and several per mesh, which Raycast sorts out later.
    if (all) {
      hits.push_back(h);
      m_collisionObject = rr.m_collisionObject;
      return m_closestHitFraction;
    }
    hits.assign(1, h);
    m_collisionObject = rr.m_collisionObject;
    // Shortening the ray makes Bullet report only nearer hits from now on, so the single entry
    // ends up as the nearest.
    m_closestHitFraction = rr.m_hitFraction;
    return rr.m_hitFraction;
  }
};

}  // namespace

// The layer matrix is consulted only when layerOf and sys are set, as for triggers and
// controllers. Plain queries leave layerOf unset and rely on the mask alone.
bool QueryFilter::Accepts(const btCollisionObject* o) const {
  auto* h = static_cast<Handle*>(o->getUserPointer());
  GameObject* go = ObjectOf(h);
  if (!go || go == skipObject) return false;
  if (IsTriggerObject(o) && triggers == QueryTriggerInteraction::Ignore) return false;
  if ((LayerBit(*go) & mask) == 0) return false;
  return !layerOf || !sys || sys->LayersCollide(*layerOf, *go);
}

bool CollectContacts::needsCollision(btBroadphaseProxy* p) const {
  // Stops before further objects are tested. One object can still add several colliders, so the
  // result may hold more than one.
  if (firstOnly && !found.empty()) return false;
  auto* o = static_cast<btCollisionObject*>(p->m_clientObject);
  if (o == self || !filter.Accepts(o)) return false;
  return !skipStaticMeshes ||
         o->getCollisionShape()->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE;
}

btScalar CollectContacts::addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0,
                                          int, int i0, const btCollisionObjectWrapper* w1, int,
                                          int i1) {
  // Bullet also reports points where the shapes are close but apart. Only touching or overlapping
  // ones count, so a distance of exactly 0 is a hit.
  if (cp.getDistance() > 0) return 0;
  // Bullet may hand over the two objects in either order, so the probe's side has to be found for
  // each point.
  bool zeroIsSelf = w0->getCollisionObject() == self;
  const btCollisionObjectWrapper* other = zeroIsSelf ? w1 : w0;
  ColliderRec* r = sys->ColliderFromShape(other->getCollisionObject(), other->getCollisionShape(),
                                          zeroIsSelf ? i1 : i0);
  // A pair of shapes can yield several points, and the collider is wanted once.
  if (r && std::find(found.begin(), found.end(), r) == found.end()) found.push_back(r);
  return 0;
}

bool SweepCollector::needsCollision(btBroadphaseProxy* p) const {
  auto* o = static_cast<btCollisionObject*>(p->m_clientObject);
  return filter.Accepts(o) && !Excluded(o, excluded);
}

btScalar SweepCollector::addSingleResult(btCollisionWorld::LocalConvexResult& cr,
                                         bool normalInWorld) {
  int child = cr.m_localShapeInfo ? cr.m_localShapeInfo->m_triangleIndex : -1;
  ColliderRec* r = sys->ColliderAt(cr.m_hitCollisionObject, child);
  // A body without colliders has no record to report. Returning the current fraction leaves the
  // sweep's reach as it was.
  if (!r) return m_closestHitFraction;
  if (excluded && std::find(excluded->begin(), excluded->end(), r) != excluded->end())
    return m_closestHitFraction;
  btVector3 n = normalInWorld
                    ? cr.m_hitNormalLocal
                    : cr.m_hitCollisionObject->getWorldTransform().getBasis() * cr.m_hitNormalLocal;
  Vec3 nn = Sb(n.normalized());
  // Drops surfaces the shape moves away from or along. With a floor normal of (0,1,0) and motion
  // (1,0,0) the dot product is 0, so resting on the floor does not stop a sideways move.
  if (skipReceding && Dot(nn, motionDir) >= 0) return m_closestHitFraction;
  if (cr.m_hitFraction >= m_closestHitFraction) return m_closestHitFraction;
  m_closestHitFraction = cr.m_hitFraction;
  rec = r;
  point = Sb(cr.m_hitPointLocal);
  normal = nn;
  return cr.m_hitFraction;
}

PhysicsSystem::PhysicsSystem(World& world, const PhysicsSettings& settings)
    : world_(world), settings_(settings), gravity_(settings.gravity) {
  // Every layer collides with every other until IgnoreLayers clears bits.
  layerMask_.fill(kAllLayers);
  config_ = std::make_unique<btDefaultCollisionConfiguration>();
  dispatcher_ = std::make_unique<btCollisionDispatcher>(config_.get());
  broadphase_ = std::make_unique<btDbvtBroadphase>();
  solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
  dynamics_ = std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(),
                                                        solver_.get(), config_.get());
  dynamics_->setGravity(Bt(gravity_));
  // A valley holds hundreds of static colliders; their bounds change only when SyncPoses moves
  // them, which updates them itself, so the step refreshes only the bounds of awake bodies.
  dynamics_->setForceUpdateAllAabbs(false);
  // The callback is installed before any object is added, so all pairs pass through it. Bullet
  // keeps only the raw pointer, and filter_ must outlive its use.
  filter_ = std::make_unique<Filter>(this);
  dynamics_->getPairCache()->setOverlapFilterCallback(filter_.get());
}

PhysicsSystem::~PhysicsSystem() {
  // Bodies go first, because their compounds point at shapes owned by the collider records.
  // Clearing each handle keeps a component that outlives the system from following a dead pointer.
  for (auto& [s, b] : bodies_) {
    DetachBody(*b);
    if (b->rb) b->rb->physicsHandle = nullptr;
  }
  for (auto& [s, r] : colliders_) {
    Detach(*r);
    if (r->c) r->c->physicsHandle = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Registration

void PhysicsSystem::AddCollider(Collider& c) {
  // A second registration does nothing, so Install and OnEnable may both reach the same collider.
  if (c.physicsHandle) return;
  auto rec = std::make_unique<ColliderRec>();
  rec->c = &c;
  rec->go = &c.gameObject();
  rec->serial = nextSerial_++;
  rec->key.kind = -1;  // forces the first build
  c.physicsHandle = rec.get();
  colliderOrder_.push_back(rec.get());  // serials only grow: the list stays in serial order
  // The map owns the record. Moving the pointer in does not move the record, so the raw pointers
  // stored above stay valid.
  colliders_.emplace(rec->serial, std::move(rec));
  // The whole object is marked, because a new collider may also change the compound of a body on
  // it.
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
  // Drops the collider's remembered pairs, so removing it produces no exit events.
  Forget(serial);
  std::erase(colliderOrder_, r);
  colliders_.erase(serial);
  if (body) {
    MarkObjectDirty(body->go);
    // During a bulk removal the rebuild waits for the end. Otherwise the body would be rebuilt
    // from colliders that are about to go as well.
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
  // Colliders already on the object were static and must now become children of this body.
  MarkObjectDirty(&rb.gameObject());
  RebuildDirty();
}

void PhysicsSystem::RemoveBody(Rigidbody& rb) {
  BodyRec* b = BodyOf(rb);
  if (!b) return;
  if (b->body) {
    // Saved before the body is freed, so that the component still reports its velocity while
    // unregistered and gets it back if it is added again.
    PhysicsAccess::PendingVelocity(rb) = Sb(b->body->getLinearVelocity());
    PhysicsAccess::PendingAngular(rb) = Sb(b->body->getAngularVelocity());
  }
  rb.physicsHandle = nullptr;
  GameObject* go = b->go;
  DetachBody(*b);
  // The children point back at this record, which is about to be erased. Marking the object then
  // lets them be rebuilt as static.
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
  // An object is listed once however many of its components changed, so it is rebuilt once per
  // round.
  if (std::find(dirtyObjects_.begin(), dirtyObjects_.end(), go) == dirtyObjects_.end())
    dirtyObjects_.push_back(go);
}

ColliderRec::Role PhysicsSystem::RoleOf(const Collider& c) const {
  // The order decides. A trigger on an object with a body stays a separate object instead of
  // joining the compound, so it causes no collision response.
  if (dynamic_cast<const CharacterController*>(&c)) return ColliderRec::Role::Controller;
  if (c.isTrigger) return ColliderRec::Role::Trigger;
  // Requires a registered body, which is stricter than attachedRigidbody: only a registered one
  // has a record that can take the child.
  for (Rigidbody* rb : c.gameObject().GetComponents<Rigidbody>())
    if (rb->physicsHandle) return ColliderRec::Role::BodyChild;
  return ColliderRec::Role::Static;
}

ShapeKey PhysicsSystem::KeyOf(const Collider& c, Vec3 scale) const {
  ShapeKey k;
  k.center = c.center;
  // Scale is part of the key because it is baked into the shape's dimensions, so a change of scale
  // means a new shape.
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
    // Only the mesh's address is kept. Changing vertices inside the same mesh leaves the key equal
    // and does not rebuild the shape.
    k.mesh = m->sharedMesh.get();
    k.convex = m->convex;
  }
  return k;
}

// KeyOf without finding out the collider's kind again.
ShapeKey PhysicsSystem::KeyFast(const ColliderRec& r, Vec3 scale) const {
  // Trusts the kind found at the last build, which allows static casts. It runs for many colliders
  // on each sync, where the dynamic casts of KeyOf would add up.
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
      // A record not built yet holds kind -1 and takes the slow way, as does a collider of no
      // known kind.
      return KeyOf(*r.c, scale);
  }
  return k;
}

Pose PhysicsSystem::PoseOf(const GameObject& go) const {
  const Transform& t = go.transform();
  return {t.position(), t.rotation(), t.lossyScale()};
}

void PhysicsSystem::BuildShape(ColliderRec& r, Vec3 scale) {
  const ShapeKey& k = r.key;
  Vec3 s = Abs(scale);
  float maxS = std::max({s.x, s.y, s.z});
  // The mesh shape points into the triangle data, so it is freed first. The caller must already
  // have taken the object out of the world.
  r.shape.reset();
  r.triangles.reset();
  // The offset keeps the sign of the scale while sizes use its absolute value. A centre of 1 with
  // scale -2 lies at -2, and a box of size 1 still gets a half extent of 1.
  r.localOffset = Scale(k.center, scale);
  switch (k.kind) {
    case kBox: {
      Vec3 half = Scale(Abs(k.a), s) * 0.5f;
      r.shape = std::make_unique<btBoxShape>(Bt(half));
      break;
    }
    case kSphere:
      // A sphere cannot stretch, so the largest axis decides: radius 0.5 with scale (1,2,3)
      // becomes 1.5.
      r.shape = std::make_unique<btSphereShape>(std::max(0.0f, k.r) * maxS);
      break;
    case kCapsule:
    case kController: {
      int dir = k.kind == kController ? 1 : std::clamp(k.dir, 0, 2);
      float axisScale = dir == 0 ? s.x : dir == 1 ? s.y : s.z;
      float radScale = dir == 0   ? std::max(s.y, s.z)
                       : dir == 1 ? std::max(s.x, s.z)
                                  : std::max(s.x, s.y);
      float rad = std::max(0.0f, k.r) * radScale;
      // Bullet's capsule height leaves out the round ends. Height 2 and radius 0.5 give a cylinder
      // of 1, while height 0.6 with the same radius gives 0, which is a sphere.
      float cyl = std::max(0.0f, k.h * axisScale - 2 * rad);
      if (dir == 0)
        r.shape = std::make_unique<btCapsuleShapeX>(rad, cyl);
      else if (dir == 1)
        r.shape = std::make_unique<btCapsuleShape>(rad, cyl);
      else
        r.shape = std::make_unique<btCapsuleShapeZ>(rad, cyl);
      break;
    }
    case kMesh: {
      auto* mc = static_cast<MeshCollider*>(r.c);
      const CollisionMesh* mesh = mc->sharedMesh.get();
      // Bullet's triangle mesh shape is meant for objects that do not move, so a mesh with a body
      // uses its hull. Changes of body or trigger state therefore count as shape changes in
      // Rebuild.
      bool hull = k.convex || r.c->attachedRigidbody() != nullptr || r.c->isTrigger;
      if (!mesh || mesh->vertices.empty()) {
        // An empty mesh collides with nothing but keeps its place in the world.
        r.shape = std::make_unique<btEmptyShape>();
        break;
      }
      if (!k.convex && hull)
        world_.log().Error("physics: mesh collider on '" + r.go->name() +
                           "' moves or triggers, so it counts as its convex hull");
      if (hull) {
        auto h = std::make_unique<btConvexHullShape>();
        // Passing false puts off the bounds, which recalcLocalAabb then works out once for all
        // points.
        for (const Vec3& v : mesh->vertices) h->addPoint(Bt(Scale(v, scale)), false);
        h->recalcLocalAabb();
        h->setMargin(0.005f);
        r.shape = std::move(h);
        break;
      }
      auto tm = std::make_unique<btTriangleMesh>(true, false);
      std::size_t nv = mesh->vertices.size();
      std::size_t bad = 0;
      // An incomplete last triangle is ignored: seven indices give two triangles.
      for (std::size_t i = 0; i + 2 < mesh->triangles.size(); i += 3) {
        uint32_t a = mesh->triangles[i], b = mesh->triangles[i + 1], c = mesh->triangles[i + 2];
        if (a >= nv || b >= nv || c >= nv) {
          ++bad;
          continue;
        }
        tm->addTriangle(Bt(Scale(mesh->vertices[a], scale)), Bt(Scale(mesh->vertices[b], scale)),
                        Bt(Scale(mesh->vertices[c], scale)), false);
      }
      if (bad)
        world_.log().Error("physics: mesh collider on '" + r.go->name() + "' skips " +
                           std::to_string(bad) + " triangles with out-of-range vertex indices");
      // Covers a mesh with no indices or only bad ones, because a bounding volume tree needs at
      // least one triangle.
      if (tm->getNumTriangles() == 0) {
        r.shape = std::make_unique<btEmptyShape>();
        break;
      }
      r.shape = std::make_unique<btBvhTriangleMeshShape>(tm.get(), true, true);
      // The shape keeps a raw pointer to the triangles, so the record has to own them for as long
      // as the shape lives.
      r.triangles = std::move(tm);
      break;
    }
    default:
      r.shape = std::make_unique<btEmptyShape>();
  }
  // Lets ColliderFromShape get from a compound's child shape straight to its collider.
  r.shape->setUserPointer(&r);
}

btTransform PhysicsSystem::ColliderTransform(const ColliderRec& r, const Pose& p) const {
  // The character capsule stays upright whatever its object's rotation.
  if (r.role == ColliderRec::Role::Controller)
    return btTransform(btQuaternion::getIdentity(), Bt(p.p + p.q * r.localOffset));
  btTransform t(Bt(p.q), Bt(p.p));
  // The offset is already scaled, so only the object's rotation and position are applied to it.
  return t * btTransform(btQuaternion::getIdentity(), Bt(r.localOffset));
}

void PhysicsSystem::Detach(ColliderRec& r) {
  if (r.obj && r.inWorld) {
    // A controller is held as a plain collision object but was added as a rigid body, and Bullet
    // needs the matching removal call.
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
      // Mass 0 means forces do not move it. With the kinematic flag below it still pushes dynamic
      // bodies.
      btRigidBody::btRigidBodyConstructionInfo ci(0, nullptr, r.shape.get());
      auto body = std::make_unique<btRigidBody>(ci);
      body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
      body->setActivationState(DISABLE_DEACTIVATION);
      body->setWorldTransform(t);
      // Bullet derives a kinematic body's velocity from the difference between its interpolation
      // and world transforms. Leaving this one at the origin would make the first step see a huge
      // speed.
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
      // With an empty mask the trigger forms no pairs in the simulation. FindTriggerPairs and the
      // queries still find it, as their callbacks replace the mask check with their own.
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
      // Static objects cannot move into each other, so leaving out static pairs saves work.
      dynamics_->addCollisionObject(o.get(), btBroadphaseProxy::StaticFilter,
                                    btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
      r.obj = std::move(o);
      // Bodies asleep where the new collider appears would not notice it, so the next fixed step
      // wakes them.
      wakeAll_ = true;
      break;
    }
    case ColliderRec::Role::BodyChild:
      // Returns before inWorld is set: the shape enters the world inside its body's compound,
      // which RebuildBody makes.
      return;
  }
  r.inWorld = true;
}

// The body points at the compound and the compound at the children's shapes, so they go in that
// order: out of the world, then body, then compound.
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
  // The centre of mass is the plain average of the collider offsets, whatever their sizes. Offsets
  // 0 and 2 give 1, and the children then sit at -1 and +1 from it.
  for (ColliderRec* c : b.children) com += c->localOffset;
  if (!b.children.empty()) com = com / float(b.children.size());
  b.comLocal = com;

  b.compound = std::make_unique<btCompoundShape>(false, int(b.children.size()));
  for (std::size_t i = 0; i < b.children.size(); ++i) {
    ColliderRec* c = b.children[i];
    c->body = &b;
    // Must match the order in the compound, because ColliderFromShape uses Bullet's child index to
    // look into children.
    c->childIndex = int(i);
    b.compound->addChildShape(btTransform(btQuaternion::getIdentity(), Bt(c->localOffset - com)),
                              c->shape.get());
  }

  const Rigidbody& rb = *b.rb;
  // These copies record what the body was built with. SyncPoses compares them with the component's
  // public fields to notice changes.
  b.mass = rb.mass;
  b.drag = rb.drag;
  b.angularDrag = rb.angularDrag;
  b.kinematic = rb.isKinematic;
  b.gravity = rb.useGravity;
  b.freeze = rb.freezeRotation;
  b.pose = PoseOf(*b.go);

  // Bullet treats mass 0 as immovable, which suits a kinematic body. A dynamic body given zero or
  // negative mass gets the small floor instead and still falls.
  float mass = b.kinematic ? 0.0f : std::max(rb.mass, 1e-4f);
  btVector3 inertia(0, 0, 0);
  if (mass > 0) {
    // An empty compound has no extent to compute inertia from. The formula is that of a solid
    // sphere, 0.4 * m * r * r, so mass 1 gets 0.001.
    if (b.children.empty())
      inertia = btVector3(1, 1, 1) * (0.4f * mass * kLonelyBodyRadius * kLonelyBodyRadius);
    else
      b.compound->calculateLocalInertia(mass, inertia);
  }
  btRigidBody::btRigidBodyConstructionInfo ci(mass, nullptr, b.compound.get(), inertia);
  // Bullet's damping is a fraction from 0 to 1, while drag has no upper limit. Drag 1 becomes 0.5
  // and drag 3 becomes 0.75, so it approaches 1 without reaching it.
  ci.m_linearDamping = std::clamp(rb.drag / (1.0f + rb.drag), 0.0f, 1.0f);
  ci.m_angularDamping = std::clamp(rb.angularDrag / (1.0f + rb.angularDrag), 0.0f, 1.0f);
  ci.m_friction = 0.6f;
  b.body = std::make_unique<btRigidBody>(ci);
  // The body's origin goes to the centre of mass. WriteBackBodies undoes this shift when it
  // returns the pose.
  btTransform t =
      btTransform(Bt(b.pose.q), Bt(b.pose.p)) * btTransform(btQuaternion::getIdentity(), Bt(com));
  b.body->setWorldTransform(t);
  b.body->setInterpolationWorldTransform(t);
  b.body->setUserPointer(static_cast<Handle*>(&b));
  if (b.kinematic) {
    b.body->setCollisionFlags(b.body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    // The scene moves it at any time, so it must not fall asleep.
    b.body->setActivationState(DISABLE_DEACTIVATION);
  } else {
    b.body->setLinearVelocity(lin);
    b.body->setAngularVelocity(b.freeze ? btVector3(0, 0, 0) : ang);
    // Fast small bodies (a flare, a thrown tank) must not pass through thin walls.
    btVector3 mn, mx;
    b.compound->getAabb(btTransform::getIdentity(), mn, mx);
    // A quarter of the bounding box's diagonal. A diagonal of 2 means moves longer than 0.5 in one
    // step are swept, with a sphere of radius 0.4. The floor keeps an empty body from getting a
    // threshold of 0, which turns the sweep off.
    float extent = std::max(0.01f, float((mx - mn).length()) * 0.25f);
    b.body->setCcdMotionThreshold(extent);
    b.body->setCcdSweptSphereRadius(extent * 0.8f);
  }
  if (b.freeze) b.body->setAngularFactor(0);
  dynamics_->addRigidBody(b.body.get());
  // Adding the body has just given it the world's gravity, so it is cleared afterwards. The flag
  // keeps Bullet from setting it again.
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
  // Trigger state and body belong to the test because BuildShape chooses between hull and
  // triangles by them, even when the key is equal.
  bool shapeChanged =
      !(key == r.key) || !r.shape || r.builtTrigger != r.c->isTrigger || r.builtBody != rb;
  if (!shapeChanged && role == r.role && (r.inWorld || role == ColliderRec::Role::BodyChild))
    return;
  // The Bullet object must go before BuildShape frees the shape it points at.
  Detach(r);
  r.key = key;
  r.role = role;
  r.builtTrigger = r.c->isTrigger;
  r.builtBody = rb;
  if (shapeChanged) BuildShape(r, r.pose.s);
  if (role != ColliderRec::Role::BodyChild) {
    // A collider that left a body must not keep pointing at it, or RemoveCollider would take that
    // body apart.
    r.body = nullptr;
    r.childIndex = -1;
  }
  Attach(r);
}

void PhysicsSystem::RebuildDirty() {
  while (!dirtyObjects_.empty()) {
    std::vector<GameObject*> dirty;
    // Swapped out first, so objects marked during the work go into a fresh list and are handled in
    // the next round.
    dirty.swap(dirtyObjects_);
    for (GameObject* go : dirty) {
      // The body's compound refers to its children's shapes: take it down before they change.
      BodyRec* body = nullptr;
      for (auto& [s, b] : bodies_)
        if (b->go == go) body = b.get();
      if (body) DetachBody(*body);
      // Shapes are finished before the body is rebuilt, because its compound takes pointers to
      // them and its centre of mass needs their offsets.
      for (auto& [s, r] : colliders_)
        if (r->go == go) Rebuild(*r);
      if (body) RebuildBody(*body);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Keeping Bullet in step with the scene

void PhysicsSystem::SyncPoses() {
  for (ColliderRec* rp : colliderOrder_) {
    ColliderRec& r = *rp;
    if (r.role == ColliderRec::Role::BodyChild) continue;
    // Most colliders (the scenery) never move: an unchanged transform chain and shape skip the
    // pose arithmetic.
    uint64_t stamp = r.go->transform().ChainStamp();
    // With the chain unchanged the scale is unchanged too, so the old one serves for the key. The
    // shape's own fields still need checking, since they can change without touching the
    // transform.
    if (stamp == r.stamp && r.builtTrigger == r.c->isTrigger && KeyFast(r, r.pose.s) == r.key)
      continue;
    Pose p = PoseOf(*r.go);
    // Roles change only with isTrigger here: bodies coming and going rebuild their object.
    if (r.builtTrigger != r.c->isTrigger || !(KeyFast(r, p.s) == r.key)) {
      MarkObjectDirty(r.go);
      continue;
    }
    // A transform gone to NaN or infinity would poison Bullet's trees: the collider stays.
    r.stamp = stamp;
    // The stamp is stored even for a pose that is not finite, so the bad transform is not worked
    // out again until it changes.
    if (p == r.pose || !r.obj || !Finite(p)) continue;
    r.pose = p;
    btTransform t = ColliderTransform(r, p);
    r.obj->setWorldTransform(t);
    // A body sleeping on scenery that moves away has to wake, or it would hang in the air.
    if (r.role == ColliderRec::Role::Static) wakeAll_ = true;
    // The step itself refreshes only active objects, so without this the broadphase would keep the
    // old bounds.
    if (r.inWorld) dynamics_->updateSingleAabb(r.obj.get());
  }
  for (auto& [s, bp] : bodies_) {
    BodyRec& b = *bp;
    if (!b.body) continue;
    const Rigidbody& rb = *b.rb;
    Pose p = PoseOf(*b.go);
    bool paramsChanged = rb.isKinematic != b.kinematic || rb.mass != b.mass ||
                         rb.useGravity != b.gravity || rb.freezeRotation != b.freeze ||
                         rb.drag != b.drag || rb.angularDrag != b.angularDrag;
    bool childChanged = false;
    for (ColliderRec* c : b.children)
      if (c->c->isTrigger || !(KeyFast(*c, p.s) == c->key)) childChanged = true;
    if (paramsChanged || childChanged || !(p.s == b.pose.s)) {
      MarkObjectDirty(b.go);
      continue;
    }
    // WriteBackBodies stores the pose it wrote, so a difference here means something other than
    // the simulation moved the object.
    if (p == b.pose || !Finite(p)) continue;
    b.pose = p;
    btTransform t =
        btTransform(Bt(p.q), Bt(p.p)) * btTransform(btQuaternion::getIdentity(), Bt(b.comLocal));
    b.body->setWorldTransform(t);
    // For a kinematic body the old interpolation transform is kept on purpose: Bullet turns the
    // difference into a velocity, with which the body pushes others. A dynamic body is simply
    // teleported.
    if (!b.kinematic) b.body->setInterpolationWorldTransform(t);
    b.body->activate(true);
    dynamics_->updateSingleAabb(b.body.get());
  }
  RebuildDirty();
}

// An unforced sync runs at most once per frame, fixed step and phase. Ten raycasts in one phase
// cost one sync, but a transform moved between them is not seen by the later ones.
void PhysicsSystem::Sync(bool force) {
  const Clock& c = world_.time();
  int phase = int(world_.phase());
  if (!force && c.frameCount() == syncedFrame_ && c.fixedStepCount() == syncedStep_ &&
      phase == syncedPhase_)
    return;
  syncedFrame_ = c.frameCount();
  syncedStep_ = c.fixedStepCount();
  syncedPhase_ = phase;
  SyncPoses();
}

void PhysicsSystem::WriteBackBodies() {
  bool moved = false;
  for (auto& [s, bp] : bodies_) {
    BodyRec& b = *bp;
    // Kinematic bodies follow the scene, not the other way round, and sleeping ones have not
    // moved.
    if (!b.body || b.kinematic || !b.body->isActive()) continue;
    // Steps back from the centre of mass to the object's own origin.
    btTransform t =
        b.body->getWorldTransform() * btTransform(btQuaternion::getIdentity(), Bt(-b.comLocal));
    Quat q = Sb(t.getRotation()).Normalized();
    Vec3 p = Sb(t.getOrigin());
    if (!Finite(p) || !std::isfinite(q.w)) {
      // A force of NaN or one far too large: the body goes back to where it was, at rest.
      world_.log().Error("physics: body '" + b.go->name() + "' was pushed out of all bounds");
      // b.pose is the last finite pose, since both this function and SyncPoses store a new one
      // only after checking it.
      btTransform back = btTransform(Bt(b.pose.q), Bt(b.pose.p)) *
                         btTransform(btQuaternion::getIdentity(), Bt(b.comLocal));
      b.body->setWorldTransform(back);
      b.body->setInterpolationWorldTransform(back);
      b.body->setLinearVelocity(btVector3(0, 0, 0));
      b.body->setAngularVelocity(btVector3(0, 0, 0));
      b.body->clearForces();
      continue;
    }
    b.go->transform().SetPositionAndRotation(p, q);
    // Read back from the transform instead of using p and q, because a parent's transform can
    // round them. The next SyncPoses would take any difference for a teleport.
    b.pose = PoseOf(*b.go);
    moved = true;
  }
  // Triggers riding on a body, and colliders below it, follow it at once.
  if (moved) SyncPoses();
}

void PhysicsSystem::OnFixedStep(float dt) {
  Sync(true);
  if (wakeAll_) {
    for (auto& [s, b] : bodies_)
      if (b->body && !b->kinematic) b->body->activate(true);
    wakeAll_ = false;
  }
  // Zero substeps makes Bullet take exactly one step of length dt, without gathering leftover time
  // or interpolating.
  dynamics_->stepSimulation(dt, 0, dt);
  WriteBackBodies();

  std::vector<Event> events;
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  FindTriggerPairs(pairs);
  std::vector<std::pair<uint64_t, uint64_t>> entered, exited, stayed;
  // The set operations need both lists sorted and free of duplicates, as FindTriggerPairs leaves
  // them. If the last step had pairs P and Q and this one has Q and R, then P exits, Q stays and R
  // enters.
  std::set_intersection(pairs.begin(), pairs.end(), triggerPairs_.begin(), triggerPairs_.end(),
                        std::back_inserter(stayed));
  std::set_difference(pairs.begin(), pairs.end(), triggerPairs_.begin(), triggerPairs_.end(),
                      std::back_inserter(entered));
  std::set_difference(triggerPairs_.begin(), triggerPairs_.end(), pairs.begin(), pairs.end(),
                      std::back_inserter(exited));
  triggerPairs_ = std::move(pairs);
  // Exits are queued before stays and stays before enters, so leaving one volume is heard before
  // entering the next.
  for (auto& [a, b] : exited) events.push_back({Event::TriggerExit, a, b, {}, {}});
  for (auto& [a, b] : stayed) events.push_back({Event::TriggerStay, a, b, {}, {}});
  for (auto& [a, b] : entered) events.push_back({Event::TriggerEnter, a, b, {}, {}});

  std::map<std::pair<uint64_t, uint64_t>, Event> contacts;
  FindContacts(contacts);
  for (auto& [k, e] : contactPairs_)
    if (!contacts.count(k)) {
      // The pair has no contacts now, so the exit event carries the velocity and points of the
      // last step in which it touched.
      Event x = e;
      x.kind = Event::CollisionExit;
      events.push_back(std::move(x));
    }
  for (auto& [k, e] : contacts) {
    Event x = e;
    x.kind = contactPairs_.count(k) ? Event::CollisionStay : Event::CollisionEnter;
    events.push_back(std::move(x));
  }
  // Stored before dispatch, because a handler may remove a collider, and Forget must then find the
  // current pairs.
  contactPairs_ = std::move(contacts);
  Dispatch(events);
}

void PhysicsSystem::FindTriggerPairs(std::vector<std::pair<uint64_t, uint64_t>>& out) {
  for (ColliderRec* rp : colliderOrder_) {
    ColliderRec& r = *rp;
    if (r.role != ColliderRec::Role::Trigger || !r.inWorld) continue;
    CollectContacts cb;
    cb.sys = this;
    cb.self = r.obj.get();
    cb.filter.triggers = QueryTriggerInteraction::Collide;
    // Colliders on the trigger's own object do not set it off.
    cb.filter.skipObject = r.go;
    cb.filter.sys = this;
    cb.filter.layerOf = r.go;
    // Terrain and buildings touch nearly every volume lying on the ground; no volume wants
    // to hear of them, and testing them each step would cost more than all the rest.
    cb.skipStaticMeshes = true;
    dynamics_->contactTest(r.obj.get(), cb);
    for (ColliderRec* o : cb.found)
      out.emplace_back(std::min(r.serial, o->serial), std::max(r.serial, o->serial));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

ColliderRec* PhysicsSystem::ColliderAt(const btCollisionObject* o, int childIndex) const {
  return ColliderFromShape(o, nullptr, childIndex);
}

ColliderRec* PhysicsSystem::ColliderFromShape(const btCollisionObject* o, const btCollisionShape* s,
                                              int childIndex) const {
  auto* h = static_cast<Handle*>(o->getUserPointer());
  if (!h) return nullptr;
  if (!h->isBody) return static_cast<ColliderRec*>(h);
  auto* b = static_cast<BodyRec*>(h);
  if (s && s->getUserPointer()) {
    auto* r = static_cast<ColliderRec*>(s->getUserPointer());
    // The shape is believed only if its collider belongs to this body. Otherwise the child index
    // decides, and failing that the first child stands for the body.
    if (r->body == b) return r;
  }
  if (childIndex >= 0 && std::size_t(childIndex) < b->children.size())
    return b->children[childIndex];
  return b->children.empty() ? nullptr : b->children.front();
}

void PhysicsSystem::FindContacts(std::map<std::pair<uint64_t, uint64_t>, Event>& out) {
  int n = dispatcher_->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = dispatcher_->getManifoldByIndexInternal(i);
    const btCollisionObject* o0 = m->getBody0();
    const btCollisionObject* o1 = m->getBody1();
    for (int p = 0; p < m->getNumContacts(); ++p) {
      const btManifoldPoint& pt = m->getContactPoint(p);
      // Bullet keeps points in a manifold while the surfaces are still slightly apart, so the
      // distance decides what counts as touching.
      if (pt.getDistance() > settings_.defaultContactOffset) continue;
      ColliderRec* c0 = ColliderAt(o0, pt.m_index0);
      ColliderRec* c1 = ColliderAt(o1, pt.m_index1);
      // A body without colliders yields no record, and so no event.
      if (!c0 || !c1 || c0->go == c1->go) continue;
      bool zeroFirst = c0->serial < c1->serial;
      auto key = zeroFirst ? std::make_pair(c0->serial, c1->serial)
                           : std::make_pair(c1->serial, c0->serial);
      auto it = out.find(key);
      if (it == out.end()) {
        Event e{Event::CollisionEnter, key.first, key.second, {}, {}};
        btVector3 v0(0, 0, 0), v1(0, 0, 0);
        if (auto* b = btRigidBody::upcast(o0)) v0 = b->getLinearVelocity();
        if (auto* b = btRigidBody::upcast(o1)) v1 = b->getLinearVelocity();
        // The second collider's velocity as seen from the first. If the first is at rest and the
        // second falls at 3, the result points down with length 3. Only the pair's first accepted
        // point sets it.
        e.relVel = zeroFirst ? Sb(v1 - v0) : Sb(v0 - v1);
        it = out.emplace(key, std::move(e)).first;
      }
      // normalWorldOnB points from body 1 towards body 0.
      Vec3 n0 = Sb(pt.m_normalWorldOnB);
      ContactPoint cp;
      cp.point = Sb(zeroFirst ? pt.getPositionWorldOnA() : pt.getPositionWorldOnB());
      // Stored normals point towards the collider with the lower serial, whichever order Bullet
      // used. Dispatch turns them for the other side.
      cp.normal = zeroFirst ? n0 : -n0;
      cp.separation = pt.getDistance();
      it->second.contacts.push_back(cp);
    }
  }
}

void PhysicsSystem::Dispatch(const std::vector<Event>& events) {
  auto deliver = [](GameObject& go, auto&& call) {
    // Handlers may add or remove components, which would upset a loop over the live list. The
    // check below skips those destroyed or disabled by an earlier handler.
    std::vector<Component*> comps;
    for (auto& c : go.components()) comps.push_back(c.get());
    for (Component* c : comps) {
      if (c->destroyed() || !c->isActiveAndEnabled()) continue;
      call(*c);
    }
  };
  for (const Event& e : events) {
    auto ia = colliders_.find(e.a);
    auto ib = colliders_.find(e.b);
    // An earlier handler may have removed either collider. Looking up serials instead of keeping
    // pointers makes this detectable, and a serial is not given out twice.
    if (ia == colliders_.end() || ib == colliders_.end()) continue;
    Collider* a = ia->second->c;
    Collider* b = ib->second->c;
    GameObject& ga = a->gameObject();
    GameObject& gb = b->gameObject();
    switch (e.kind) {
      case Event::TriggerEnter:
        deliver(ga, [&](Component& c) { c.OnTriggerEnter(*b); });
        // The first side's handlers may have removed a collider, so both are looked up again
        // before the references are used for the second side.
        if (colliders_.count(e.a) && colliders_.count(e.b))
          deliver(gb, [&](Component& c) { c.OnTriggerEnter(*a); });
        break;
      case Event::TriggerStay:
        deliver(ga, [&](Component& c) { c.OnTriggerStay(*b); });
        if (colliders_.count(e.a) && colliders_.count(e.b))
          deliver(gb, [&](Component& c) { c.OnTriggerStay(*a); });
        break;
      case Event::TriggerExit:
        deliver(ga, [&](Component& c) { c.OnTriggerExit(*b); });
        if (colliders_.count(e.a) && colliders_.count(e.b))
          deliver(gb, [&](Component& c) { c.OnTriggerExit(*a); });
        break;
      default: {
        Collision ca{b, &gb, b->attachedRigidbody(), e.relVel, e.contacts};
        Collision cb{a, &ga, a->attachedRigidbody(), -e.relVel, e.contacts};
        // Each side gets normals pointing towards itself. The contacts were copied into cb, so ca
        // keeps its own.
        for (ContactPoint& p : cb.contacts) p.normal = -p.normal;
        auto call = [&](Component& c, const Collision& col) {
          if (e.kind == Event::CollisionEnter)
            c.OnCollisionEnter(col);
          else if (e.kind == Event::CollisionStay)
            c.OnCollisionStay(col);
          else
            c.OnCollisionExit(col);
        };
        deliver(ga, [&](Component& c) { call(c, ca); });
        if (colliders_.count(e.a) && colliders_.count(e.b))
          deliver(gb, [&](Component& c) { call(c, cb); });
      }
    }
  }
}

void PhysicsSystem::Forget(uint64_t serial) {
  std::erase_if(triggerPairs_,
                [&](const auto& p) { return p.first == serial || p.second == serial; });
  std::erase_if(contactPairs_, [&](const auto& kv) {
    return kv.first.first == serial || kv.first.second == serial;
  });
}

void PhysicsSystem::PurgeGone() {
  // Gathered first, because removal erases from the map being walked.
  std::vector<Collider*> gone;
  for (auto& [s, r] : colliders_)
    if (r->go->destroyed() || !r->go->activeInHierarchy() || r->c->destroyed() || !r->c->enabled())
      gone.push_back(r->c);
  std::vector<Rigidbody*> goneBodies;
  for (auto& [s, b] : bodies_)
    if (b->go->destroyed() || !b->go->activeInHierarchy() || b->rb->destroyed() ||
        !b->rb->enabled())
      goneBodies.push_back(b->rb);
  // Puts off rebuilding until all are gone, so no body is rebuilt from leftovers and each object
  // is rebuilt once.
  bulk_ = true;
  for (Collider* c : gone) RemoveCollider(*c);
  for (Rigidbody* rb : goneBodies) RemoveBody(*rb);
  bulk_ = false;
  RebuildDirty();
}

void PhysicsSystem::OnObjectActiveChanged(GameObject&, bool active) {
  // Activation needs nothing here, because the components register themselves in OnEnable.
  if (!active) PurgeGone();
}

void PhysicsSystem::OnObjectDestroyed(GameObject& obj) {
  std::vector<Collider*> gone;
  // Includes everything below the destroyed object, whose components go with it.
  for (auto& [s, r] : colliders_)
    if (r->go == &obj || r->go->transform().IsChildOf(obj.transform())) gone.push_back(r->c);
  std::vector<Rigidbody*> goneBodies;
  for (auto& [s, b] : bodies_)
    if (b->go == &obj || b->go->transform().IsChildOf(obj.transform())) goneBodies.push_back(b->rb);
  bulk_ = true;
  for (Collider* c : gone) RemoveCollider(*c);
  for (Rigidbody* rb : goneBodies) RemoveBody(*rb);
  bulk_ = false;
  std::erase_if(dirtyObjects_, [&](GameObject* g) { return g == &obj; });
  RebuildDirty();
}

void PhysicsSystem::OnSceneUnload() {
  // Without this the first step after the unload would report exits for pairs of the old scene.
  triggerPairs_.clear();
  contactPairs_.clear();
}

void PhysicsSystem::SetGravity(Vec3 g) {
  gravity_ = g;
  dynamics_->setGravity(Bt(g));
  // Bodies built with gravity off keep zero whatever the world's value.
  for (auto& [s, b] : bodies_)
    if (b->body && !b->gravity) b->body->setGravity(btVector3(0, 0, 0));
}

void PhysicsSystem::IgnoreLayers(int a, int b, bool ignore) {
  if (a < 0 || a > 31 || b < 0 || b > 31) {
    world_.log().Error("physics: layer numbers run from 0 to 31");
    return;
  }
  if (ignore) {
    // Written for both layers, so LayersIgnored needs to read only one side. Ignoring 2 and 5
    // clears bit 5 of mask 2 and bit 2 of mask 5.
    layerMask_[a] &= ~(1u << b);
    layerMask_[b] &= ~(1u << a);
  } else {
    layerMask_[a] |= 1u << b;
    layerMask_[b] |= 1u << a;
  }
  // Existing pairs of those layers must be dropped by the broadphase.
  dynamics_->getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(nullptr, nullptr);
  // Refreshing gives each object a new proxy, so the broadphase forms its pairs again through
  // Filter with the new masks.
  for (auto& [s, r] : colliders_)
    if (r->obj && r->inWorld) dynamics_->refreshBroadphaseProxy(r->obj.get());
  for (auto& [s, bd] : bodies_)
    if (bd->body && bd->inWorld) dynamics_->refreshBroadphaseProxy(bd->body.get());
}

bool PhysicsSystem::LayersIgnored(int a, int b) const {
  return (layerMask_[unsigned(a) & 31u] & (1u << (unsigned(b) & 31u))) == 0;
}

bool PhysicsSystem::LayersCollide(const GameObject& a, const GameObject& b) const {
  return !LayersIgnored(a.layer(), b.layer());
}

// ---------------------------------------------------------------------------------------
// Queries

std::vector<Collider*> PhysicsSystem::OverlapSphere(Vec3 pos, float radius, uint32_t mask,
                                                    QueryTriggerInteraction q, bool firstOnly) {
  Sync(false);
  std::vector<Collider*> out;
  // Written as a negation so that NaN is refused along with negative radii. Zero passes and
  // becomes the tiny radius below, a point test.
  if (!(radius >= 0) || !std::isfinite(radius) || !Finite(pos)) return out;
  btSphereShape sphere(std::max(radius, 1e-4f));
  // The probe is not added to the world; contactTest accepts an outside object.
  btCollisionObject probe;
  probe.setCollisionShape(&sphere);
  probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), Bt(pos)));
  CollectContacts cb;
  cb.sys = this;
  cb.self = &probe;
  cb.filter.mask = mask;
  cb.filter.triggers = q;
  cb.firstOnly = firstOnly;
  dynamics_->contactTest(&probe, cb);
  // Bullet's order depends on its tree, so sorting by serial gives callers the order of
  // registration.
  std::sort(cb.found.begin(), cb.found.end(),
            [](const ColliderRec* a, const ColliderRec* b) { return a->serial < b->serial; });
  for (ColliderRec* r : cb.found) out.push_back(r->c);
  return out;
}

bool PhysicsSystem::Raycast(Vec3 origin, Vec3 dir, RaycastHit* hit, float maxDistance,
                            uint32_t mask, QueryTriggerInteraction q,
                            std::vector<RaycastHit>* all) {
  float len = dir.Length();
  // The negated comparisons also turn away NaN, before it can reach Bullet.
  if (!(len > 1e-12f) || !(maxDistance > 0) || !Finite(origin) || !Finite(dir)) return false;
  Vec3 d = dir / len;
  // An infinite range would make the end point infinite, so it is capped at kFar. This range is
  // also what the hit fraction is measured against.
  float range = std::isfinite(maxDistance) ? std::min(maxDistance, kFar) : kFar;
  Sync(false);

  // A ray does not hit the collider it starts in.
  std::vector<ColliderRec*> inside;
  {
    // A tiny sphere stands in for the origin point, with the same mask and trigger rule as the
    // ray, so only colliders the ray could report are looked up.
    btSphereShape point(1e-4f);
    btCollisionObject probe;
    probe.setCollisionShape(&point);
    probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), Bt(origin)));
    CollectContacts cb;
    cb.sys = this;
    cb.self = &probe;
    cb.filter.mask = mask;
    cb.filter.triggers = q;
    dynamics_->contactTest(&probe, cb);
    inside = std::move(cb.found);
  }

  RayCollector rc;
  rc.sys = this;
  rc.filter.mask = mask;
  rc.filter.triggers = q;
  rc.excluded = &inside;
  rc.all = all != nullptr;
  btVector3 from = Bt(origin), to = Bt(origin + d * range);
  dynamics_->rayTest(from, to, rc);
  if (rc.hits.empty()) return false;
  std::stable_sort(rc.hits.begin(), rc.hits.end(),
                   [](const auto& a, const auto& b) { return a.fraction < b.fraction; });
  auto make = [&](const RayCollector::Hit& h) {
    RaycastHit r;
    r.collider = h.rec->c;
    // The fraction runs along the whole range: 0.25 of a range of 20 is a distance of 5.
    r.distance = h.fraction * range;
    r.point = origin + d * r.distance;
    r.normal = h.normal;
    return r;
  };
  if (hit) *hit = make(rc.hits.front());
  if (all) {
    // One hit per collider, its nearest: a ray through a mesh meets several of its faces.
    std::vector<ColliderRec*> seen;
    // The hits are sorted by now, so the first one seen of a collider is its nearest.
    for (auto& h : rc.hits) {
      if (std::find(seen.begin(), seen.end(), h.rec) != seen.end()) continue;
      seen.push_back(h.rec);
      all->push_back(make(h));
    }
  }
  return true;
}

bool PhysicsSystem::SphereCast(Vec3 origin, float radius, Vec3 dir, RaycastHit* hit,
                               float maxDistance, uint32_t mask, QueryTriggerInteraction q) {
  // A radius of zero, below zero or NaN falls back to a ray, which also does its own checks.
  if (!(radius > 0)) return Raycast(origin, dir, hit, maxDistance, mask, q, nullptr);
  float len = dir.Length();
  if (!(len > 1e-12f) || !(maxDistance > 0) || !std::isfinite(radius) || !Finite(origin) ||
      !Finite(dir))
    return false;
  Vec3 d = dir / len;
  float range = std::isfinite(maxDistance) ? std::min(maxDistance, kFar) : kFar;
  // A sphere cast does not report what the sphere overlaps where it starts.
  std::vector<ColliderRec*> inside;
  // OverlapSphere also syncs the poses, so the cast needs no sync of its own. It must therefore
  // run before the sweep.
  for (Collider* c : OverlapSphere(origin, radius, mask, q, false)) inside.push_back(RecOf(*c));

  btSphereShape sphere(radius);
  SweepCollector sc;
  sc.sys = this;
  sc.filter.mask = mask;
  sc.filter.triggers = q;
  sc.excluded = &inside;
  sc.motionDir = d;
  btTransform from(btQuaternion::getIdentity(), Bt(origin));
  btTransform to(btQuaternion::getIdentity(), Bt(origin + d * range));
  dynamics_->convexSweepTest(&sphere, from, to, sc, 0);
  if (!sc.rec) return false;
  if (hit) {
    hit->collider = sc.rec->c;
    // This is how far the sphere's centre travels before it touches, not the distance from the
    // origin to the hit point.
    hit->distance = float(sc.m_closestHitFraction) * range;
    hit->point = sc.point;
    hit->normal = sc.normal;
  }
  return true;
}

}  // namespace sb::phys
