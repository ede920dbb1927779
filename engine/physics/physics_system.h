// The physics world of one World on Bullet: colliders, bodies, events and queries.
#pragma once

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core.h"
#include "platform/physics.h"

namespace sb {

struct PhysicsAccess {
  static void SetControllerState(CharacterController& c, CollisionFlags f, Vec3 v) {
    c.collisionFlags_ = f;
    c.velocity_ = v;
  }
  static Vec3& PendingVelocity(Rigidbody& rb) { return rb.pendingVelocity_; }
  static Vec3& PendingAngular(Rigidbody& rb) { return rb.pendingAngular_; }
};

namespace phys {

struct Pose {
  Vec3 p;
  Quat q;
  Vec3 s{1, 1, 1};
  bool operator==(const Pose&) const = default;
};

// What a collider's shape was built from; a difference means a rebuild.
struct ShapeKey {
  int kind = 0;
  Vec3 center, a, scale;
  float r = 0, h = 0;
  int dir = 0;
  const CollisionMesh* mesh = nullptr;
  bool convex = false;
  bool operator==(const ShapeKey&) const = default;
};

struct BodyRec;

// The common head of everything a Bullet object's user pointer refers to.
struct Handle {
  bool isBody = false;
};

struct ColliderRec : Handle {
  Collider* c = nullptr;
  GameObject* go = nullptr;
  uint64_t serial = 0;
  enum class Role { Static, Trigger, Controller, BodyChild } role = Role::Static;
  ShapeKey key;
  bool builtTrigger = false;
  Rigidbody* builtBody = nullptr;
  std::unique_ptr<btCollisionShape> shape;
  std::unique_ptr<btTriangleMesh> triangles;  // backing store of a static mesh shape
  Vec3 localOffset;                           // shape centre in the object's frame (scaled)
  std::unique_ptr<btCollisionObject> obj;     // own Bullet object unless a body child
  BodyRec* body = nullptr;
  int childIndex = -1;
  Pose pose;
  uint64_t stamp = 0;  // the transform chain's stamp when `pose` was taken
  bool inWorld = false;
  bool moved = false;  // a character capsule's last move got somewhere
};

struct BodyRec : Handle {
  Rigidbody* rb = nullptr;
  GameObject* go = nullptr;
  uint64_t serial = 0;
  std::unique_ptr<btCompoundShape> compound;
  std::unique_ptr<btRigidBody> body;
  std::vector<ColliderRec*> children;
  Vec3 comLocal;  // centre of mass in the object's frame (scaled)
  Pose pose;
  float mass = -1, drag = -1, angularDrag = -1;
  bool kinematic = false, gravity = true, freeze = false;
  bool inWorld = false;
};

// A surface the character capsule touched in its move, reported once the move is done.
struct ControllerTouch {
  uint64_t serial;  // the collider's
  Vec3 point, normal;
  float moveLength;
};

class PhysicsSystem : public WorldSystem {
 public:
  PhysicsSystem(World& world, const PhysicsSettings& settings);
  ~PhysicsSystem() override;

  static PhysicsSystem* Of(const World& w) { return w.GetSystem<PhysicsSystem>(); }

  void AddCollider(Collider& c);
  void RemoveCollider(Collider& c);
  void AddBody(Rigidbody& rb);
  void RemoveBody(Rigidbody& rb);

  // Brings Bullet up to date with the scene: rebuilds changed shapes and bodies, moves
  // colliders whose objects were moved. `force` ignores the once-per-phase shortcut.
  void Sync(bool force);

  void OnFixedStep(float dt) override;
  void OnObjectActiveChanged(GameObject& obj, bool active) override;
  void OnObjectDestroyed(GameObject& obj) override;
  void OnSceneUnload() override;

  // Queries.
  bool Raycast(Vec3 origin, Vec3 dir, RaycastHit* hit, float maxDistance, uint32_t mask,
               QueryTriggerInteraction q, std::vector<RaycastHit>* all);
  bool SphereCast(Vec3 origin, float radius, Vec3 dir, RaycastHit* hit, float maxDistance,
                  uint32_t mask, QueryTriggerInteraction q);
  std::vector<Collider*> OverlapSphere(Vec3 pos, float radius, uint32_t mask,
                                       QueryTriggerInteraction q, bool firstOnly);

  CollisionFlags MoveController(CharacterController& cc, Vec3 motion);

  Vec3 gravity() const { return gravity_; }
  void SetGravity(Vec3 g);
  void IgnoreLayers(int a, int b, bool ignore);
  bool LayersIgnored(int a, int b) const;
  bool LayersCollide(const GameObject& a, const GameObject& b) const;

  ColliderRec* RecOf(const Collider& c) const { return static_cast<ColliderRec*>(c.physicsHandle); }
  BodyRec* BodyOf(const Rigidbody& rb) const { return static_cast<BodyRec*>(rb.physicsHandle); }
  // The collider a Bullet object (and, for a compound, child index) stands for.
  ColliderRec* ColliderAt(const btCollisionObject* o, int childIndex) const;
  ColliderRec* ColliderFromShape(const btCollisionObject* o, const btCollisionShape* s,
                                 int childIndex) const;
  btDiscreteDynamicsWorld& bullet() { return *dynamics_; }
  World& world() { return world_; }

 private:
  struct Event {
    enum Kind {
      TriggerEnter,
      TriggerStay,
      TriggerExit,
      CollisionEnter,
      CollisionStay,
      CollisionExit
    } kind;
    uint64_t a, b;
    std::vector<ContactPoint> contacts;  // as seen from a; normals point towards a
    Vec3 relVel;                         // velocity of b relative to a
  };

  void Rebuild(ColliderRec& r);
  void BuildShape(ColliderRec& r, Vec3 scale);
  // A mesh collider's: its convex hull when it moves or triggers, else its triangles.
  void BuildMeshShape(ColliderRec& r, Vec3 scale);
  void Detach(ColliderRec& r);
  void Attach(ColliderRec& r);
  void RebuildBody(BodyRec& b);
  void DetachBody(BodyRec& b);
  void MarkObjectDirty(GameObject* go);
  void RebuildDirty();
  void SyncPoses();
  void WriteBackBodies();
  void FindTriggerPairs(std::vector<std::pair<uint64_t, uint64_t>>& out);
  void FindContacts(std::map<std::pair<uint64_t, uint64_t>, Event>& out);
  void Dispatch(const std::vector<Event>& events);
  void Forget(uint64_t serial);
  // Tells the capsule's object's components of what its move touched.
  void ReportTouches(CharacterController& cc, Vec3 moveDir,
                     const std::vector<ControllerTouch>& touches);
  void PurgeGone();
  ShapeKey KeyOf(const Collider& c, Vec3 scale) const;
  ShapeKey KeyFast(const ColliderRec& r, Vec3 scale) const;
  ColliderRec::Role RoleOf(const Collider& c) const;
  Pose PoseOf(const GameObject& go) const;
  static bool Resting(const ColliderRec& r);  // its object and all above it are static
  btTransform ColliderTransform(const ColliderRec& r, const Pose& p) const;

  World& world_;
  PhysicsSettings settings_;
  Vec3 gravity_;
  std::array<uint32_t, 32> layerMask_;

  std::unique_ptr<btDefaultCollisionConfiguration> config_;
  std::unique_ptr<btCollisionDispatcher> dispatcher_;
  std::unique_ptr<btDbvtBroadphase> broadphase_;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
  std::unique_ptr<btDiscreteDynamicsWorld> dynamics_;
  std::unique_ptr<btOverlapFilterCallback> filter_;

  uint64_t nextSerial_ = 1;
  std::map<uint64_t, std::unique_ptr<ColliderRec>> colliders_;  // by serial: stable order
  std::vector<ColliderRec*> colliderOrder_;  // the same in serial order, for the per-step walks
  // Those of colliderOrder_ (in its order) whose object or one above it is not static: while
  // no static object moved (World::staticMoves), the others cannot have, and SyncPoses looks
  // at these only. Remade by the next full look once `moversStale_`.
  std::vector<ColliderRec*> movers_;
  bool moversStale_ = true;
  uint64_t seenStaticMoves_ = 0;
  std::map<uint64_t, std::unique_ptr<BodyRec>> bodies_;
  std::vector<GameObject*> dirtyObjects_;
  bool wakeAll_ = false;
  bool bulk_ = false;  // removing many at once: rebuild bodies once at the end

  std::vector<std::pair<uint64_t, uint64_t>> triggerPairs_;  // sorted
  std::map<std::pair<uint64_t, uint64_t>, Event> contactPairs_;

  int64_t syncedFrame_ = -1, syncedStep_ = -1;
  int syncedPhase_ = -1;
};

// Query helpers shared by the queries and the character capsule.
// Which objects a query looks at: by layer mask and trigger option, never excluded ones.
struct QueryFilter {
  uint32_t mask = kAllLayers;
  QueryTriggerInteraction triggers = QueryTriggerInteraction::Ignore;
  const GameObject* skipObject = nullptr;
  const PhysicsSystem* sys = nullptr;
  const GameObject* layerOf = nullptr;  // also honour the layer collision matrix for it
  bool Accepts(const btCollisionObject* o) const;
};

struct CollectContacts : btCollisionWorld::ContactResultCallback {
  PhysicsSystem* sys;
  const btCollisionObject* self;
  QueryFilter filter;
  std::vector<ColliderRec*> found;
  bool firstOnly = false;
  bool skipStaticMeshes = false;

  bool needsCollision(btBroadphaseProxy* p) const override;
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                           const btCollisionObjectWrapper* w1, int, int i1) override;
};

struct SweepCollector : btCollisionWorld::ConvexResultCallback {
  PhysicsSystem* sys;
  QueryFilter filter;
  const std::vector<ColliderRec*>* excluded = nullptr;
  Vec3 motionDir;
  bool skipReceding = false;  // hits on surfaces the motion leaves do not count
  ColliderRec* rec = nullptr;
  Vec3 point, normal;

  bool needsCollision(btBroadphaseProxy* p) const override;
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& cr, bool normalInWorld) override;
};

inline btVector3 Bt(Vec3 v) {
  return {v.x, v.y, v.z};
}
inline Vec3 Sb(const btVector3& v) {
  return {v.x(), v.y(), v.z()};
}
inline btQuaternion Bt(Quat q) {
  return {q.x, q.y, q.z, q.w};
}
inline Quat Sb(const btQuaternion& q) {
  return {q.x(), q.y(), q.z(), q.w()};
}

// The scene object a Bullet object's user pointer stands for.
inline GameObject* ObjectOf(const Handle* h) {
  if (!h) return nullptr;
  return h->isBody ? static_cast<const BodyRec*>(h)->go : static_cast<const ColliderRec*>(h)->go;
}

inline bool IsTriggerObject(const btCollisionObject* o) {
  return (o->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
}

inline bool Finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
inline bool Finite(const Pose& p) {
  return Finite(p.p) && Finite(p.s) && std::isfinite(p.q.x) && std::isfinite(p.q.y) &&
         std::isfinite(p.q.z) && std::isfinite(p.q.w);
}

}  // namespace phys
}  // namespace sb
