// Physics: colliders, trigger volumes, contacts, casts, the character capsule and rigid bodies.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/core.h"

namespace sb {

class Rigidbody;
class CharacterController;
class TypeRegistry;

// A collider's object layer selects it in a query mask; 32 layers.
inline constexpr uint32_t kAllLayers = 0xFFFFFFFFu;
// Objects on this layer are left out of queries that use the default mask.
inline constexpr int kIgnoreRaycastLayer = 2;
inline constexpr uint32_t kDefaultRaycastLayers = ~(1u << kIgnoreRaycastLayer);
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Whether trigger volumes count in a query. Queries leave them out unless asked.
enum class QueryTriggerInteraction { Ignore, Collide };

// Sides of the character capsule touched during its last move.
enum class CollisionFlags : uint8_t { None = 0, Sides = 1, Above = 2, Below = 4 };
constexpr CollisionFlags operator|(CollisionFlags a, CollisionFlags b) {
  return CollisionFlags(uint8_t(a) | uint8_t(b));
}
constexpr CollisionFlags operator&(CollisionFlags a, CollisionFlags b) {
  return CollisionFlags(uint8_t(a) & uint8_t(b));
}
constexpr bool Any(CollisionFlags f) {
  return f != CollisionFlags::None;
}

enum class ForceMode { Force, Acceleration, Impulse, VelocityChange };

// Vertices and triangles (three indices each) of a mesh collider, in the object's local space.
// A face's front is where (v1 - v0) x (v2 - v0) points; navigation walks on fronts facing up.
struct CollisionMesh {
  std::vector<Vec3> vertices;
  std::vector<uint32_t> triangles;
};

// A collider belongs to its object: events and casts report that object (tag, components).
// Fields may be changed at any time; the change takes effect at the next physics step or
// query. Shapes are scaled by the object's world scale.
//
// Events go to the enabled components of the collider's own object, once per pair of
// colliders: OnTriggerEnter/Exit for every pair in which one is a trigger (moved by physics or
// by setting transforms alike; static triangle meshes - terrain, buildings - take no part),
// OnCollisionEnter/Stay/Exit for touching pairs in which one is a moving rigid body. A
// collider that is disabled, deactivated or destroyed leaves its pairs without an exit event;
// back again, it enters anew.
class Collider : public Component {
 public:
  bool isTrigger = false;
  Vec3 center{};  // offset of the shape from the object's origin, in local space

  // The rigid body this collider moves with (one on the same object), or nullptr.
  Rigidbody* attachedRigidbody() const;
  // Axis-aligned world bounds as the physics world last saw them.
  struct Bounds {
    Vec3 min, max;
  };
  Bounds bounds() const;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  // Engine side: the physics world's record of this collider.
  void* physicsHandle = nullptr;
};

class BoxCollider : public Collider {
 public:
  Vec3 size{1, 1, 1};
};

class SphereCollider : public Collider {
 public:
  float radius = 0.5f;
};

// A capsule along the local axis `direction` (0 = X, 1 = Y, 2 = Z); `height` is the full
// length including both caps.
class CapsuleCollider : public Collider {
 public:
  float radius = 0.5f;
  float height = 2.0f;
  int direction = 1;
};

// A static triangle mesh (terrain, buildings), or with `convex` the convex hull of its
// vertices (built at run time, may be a trigger and may move with a rigid body). A mesh that
// is not convex never moves with a rigid body: on a dynamic body it counts as its hull.
class MeshCollider : public Collider {
 public:
  std::shared_ptr<const CollisionMesh> sharedMesh;
  bool convex = false;
};

struct ContactPoint {
  Vec3 point;
  Vec3 normal;  // points from the other collider towards this one
  float separation = 0;
};

// A contact as one of the two colliders sees it: `collider` is the other one.
struct Collision {
  Collider* collider = nullptr;
  GameObject* gameObject = nullptr;
  Rigidbody* rigidbody = nullptr;
  Vec3 relativeVelocity;
  std::vector<ContactPoint> contacts;
};

struct ControllerColliderHit {
  CharacterController* controller = nullptr;
  Collider* collider = nullptr;
  GameObject* gameObject = nullptr;
  Rigidbody* rigidbody = nullptr;
  Vec3 point;
  Vec3 normal;
  Vec3 moveDirection;
  float moveLength = 0;
};

struct RaycastHit {
  Collider* collider = nullptr;
  Vec3 point;
  Vec3 normal;
  float distance = 0;
  GameObject* gameObject() const { return collider ? &collider->gameObject() : nullptr; }
  Transform* transform() const { return collider ? &collider->transform() : nullptr; }
  Rigidbody* rigidbody() const { return collider ? collider->attachedRigidbody() : nullptr; }
};

// The character capsule: moved only by Move, which slides along walls, climbs steps up to
// `stepOffset` and walkable slopes up to `slopeLimit` degrees. Its object's origin is at
// `center` below the capsule's middle; the capsule stands along Y.
class CharacterController : public Collider {
 public:
  float radius = 0.5f;
  float height = 2.0f;
  float slopeLimit = 45.0f;
  float stepOffset = 0.3f;
  float skinWidth = 0.08f;
  float minMoveDistance = 0.001f;

  // Moves by `motion` (a displacement, not a velocity); every collider touched is reported
  // to the components of this object through OnControllerColliderHit before it returns.
  CollisionFlags Move(Vec3 motion);
  bool isGrounded() const { return Any(collisionFlags_ & CollisionFlags::Below); }
  CollisionFlags collisionFlags() const { return collisionFlags_; }
  // Displacement of the last move divided by the step time. While OnControllerColliderHit
  // runs it is the velocity the current move asks for, and collisionFlags() is still the
  // previous move's.
  Vec3 velocity() const { return velocity_; }

 private:
  friend struct PhysicsAccess;
  CollisionFlags collisionFlags_ = CollisionFlags::None;
  Vec3 velocity_{};
};

// A body simulated by the physics world from the colliders on its own object; colliders on
// child objects follow it without being part of its shape. Its centre of mass
// is the middle of its colliders' centres. Set the object's transform to teleport it.
class Rigidbody : public Component {
 public:
  float mass = 1.0f;
  float drag = 0.0f;
  float angularDrag = 0.05f;
  bool useGravity = true;
  bool isKinematic = false;
  bool freezeRotation = false;

  Vec3 velocity() const;
  void SetVelocity(Vec3 v);
  Vec3 angularVelocity() const;  // radians per second
  void SetAngularVelocity(Vec3 w);
  void AddForce(Vec3 force, ForceMode mode = ForceMode::Force);
  void AddForceAtPosition(Vec3 force, Vec3 position, ForceMode mode = ForceMode::Force);
  void AddTorque(Vec3 torque, ForceMode mode = ForceMode::Force);
  bool IsSleeping() const;
  void WakeUp();

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  void* physicsHandle = nullptr;

 private:
  friend struct PhysicsAccess;
  // Kept while the body is not (yet) in the physics world.
  Vec3 pendingVelocity_{}, pendingAngular_{};
};

struct PhysicsSettings {
  Vec3 gravity{0, -9.81f, 0};
  // Colliders closer than this count as touching for the contact events.
  float defaultContactOffset = 0.01f;
};

// The queries and settings of one world's physics. Install it once per world; colliders
// enabled in a world without it log an error and do nothing until it is installed.
class Physics {
 public:
  static void Install(World& world, const PhysicsSettings& settings = {});
  static bool Installed(const World& world);

  static Vec3 gravity(const World& world);
  static void SetGravity(World& world, Vec3 g);
  // Layers a and b no longer collide, touch or trigger each other (queries are unaffected).
  static void IgnoreLayerCollision(World& world, int a, int b, bool ignore = true);
  static bool GetIgnoreLayerCollision(const World& world, int a, int b);

  // The direction need not be unit length; distances are in metres along it. A cast starting
  // inside a collider does not report that collider.
  static bool Raycast(World& world, Vec3 origin, Vec3 direction, RaycastHit* hit = nullptr,
                      float maxDistance = kInfinity, uint32_t layerMask = kDefaultRaycastLayers,
                      QueryTriggerInteraction triggers = QueryTriggerInteraction::Ignore);
  // The nearest hit on each collider along the ray, nearest first.
  static std::vector<RaycastHit> RaycastAll(
      World& world, Vec3 origin, Vec3 direction, float maxDistance = kInfinity,
      uint32_t layerMask = kDefaultRaycastLayers,
      QueryTriggerInteraction triggers = QueryTriggerInteraction::Ignore);
  // The sphere travels from `origin` along `direction`; the hit's distance is how far its
  // centre travelled, its point where it touched.
  static bool SphereCast(World& world, Vec3 origin, float radius, Vec3 direction,
                         RaycastHit* hit = nullptr, float maxDistance = kInfinity,
                         uint32_t layerMask = kDefaultRaycastLayers,
                         QueryTriggerInteraction triggers = QueryTriggerInteraction::Ignore);
  // Every collider touching the sphere, one entry per collider, in a stable order.
  static std::vector<Collider*> OverlapSphere(
      World& world, Vec3 position, float radius, uint32_t layerMask = kAllLayers,
      QueryTriggerInteraction triggers = QueryTriggerInteraction::Ignore);
  static bool CheckSphere(World& world, Vec3 position, float radius,
                          uint32_t layerMask = kAllLayers,
                          QueryTriggerInteraction triggers = QueryTriggerInteraction::Ignore);

  // Queries and capsule moves see objects where their transforms were at the first query of
  // the current phase of the frame (or fixed step); objects moved later in the same phase are
  // seen from the next phase on, or at once after this call.
  static void SyncTransforms(World& world);
};

// Makes the colliders, the character capsule and the rigid body known to scene and template
// data under their class names, with their public fields.
void RegisterPhysicsTypes(TypeRegistry& types);

}  // namespace sb
