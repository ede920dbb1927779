// The physics components and the Physics entry points, forwarding to the world's system.
#include <cmath>

#include "engine/physics/physics_system.h"

namespace sb {

using phys::Bt;
using phys::PhysicsSystem;
using phys::Sb;

namespace {

// Logs an error when the world has no physics. Only the enable hooks use it; the disable hooks ask
// PhysicsSystem::Of directly, so leaving a world without physics stays silent.
PhysicsSystem* SystemOf(const Component& c) {
  PhysicsSystem* s = PhysicsSystem::Of(c.world());
  if (!s)
    c.world().log().Error("physics: '" + c.gameObject().name() +
                          "' has a physics component but its world has no physics installed");
  return s;
}

// Null while the component is unregistered, and also while its record exists but the Bullet body
// is taken down between DetachBody and RebuildBody. Callers must handle both.
btRigidBody* BulletBody(const Rigidbody& rb) {
  auto* b = static_cast<phys::BodyRec*>(rb.physicsHandle);
  return b && b->body ? b->body.get() : nullptr;
}

}  // namespace

// Looks on this collider's own object only, not on its parents. An enabled body that is not
// registered yet counts too, so a mesh built before it can already choose its convex hull.
Rigidbody* Collider::attachedRigidbody() const {
  for (Rigidbody* rb : gameObject().GetComponents<Rigidbody>())
    if (rb->physicsHandle || rb->isActiveAndEnabled()) return rb;
  return nullptr;
}

// Uses the pose Bullet last received and does not sync, so a transform moved since then shows only
// after the next sync. Without a shape the box has zero size at the object's position.
Collider::Bounds Collider::bounds() const {
  auto* r = static_cast<phys::ColliderRec*>(physicsHandle);
  if (!r || !r->shape) {
    Vec3 p = transform().position();
    return {p, p};
  }
  btTransform t;
  // A Bullet body's origin is its centre of mass, not the object's origin. With a collider offset
  // of 3 and a centre of mass at 1, the shape lies 2 from the body's origin.
  if (r->body && r->body->body)
    t = r->body->body->getWorldTransform() *
        btTransform(btQuaternion::getIdentity(), Bt(r->localOffset - r->body->comLocal));
  else if (r->obj)
    t = r->obj->getWorldTransform();
  else
    return {transform().position(), transform().position()};
  btVector3 mn, mx;
  r->shape->getAabb(t, mn, mx);
  return {Sb(mn), Sb(mx)};
}

void Collider::OnEnable() {
  if (auto* s = SystemOf(*this)) s->AddCollider(*this);
}
void Collider::OnDisable() {
  if (auto* s = PhysicsSystem::Of(world())) s->RemoveCollider(*this);
}
// Harmless after an earlier OnDisable: removal clears physicsHandle, and RemoveCollider returns
// when it finds no record.
void Collider::OnDestroy() {
  OnDisable();
}

CollisionFlags CharacterController::Move(Vec3 motion) {
  PhysicsSystem* s = physicsHandle ? PhysicsSystem::Of(world()) : nullptr;
  if (!s) {
    // Not in a physics world (inactive or no physics): it moves freely and touches nothing.
    transform().Translate(motion);
    collisionFlags_ = CollisionFlags::None;
    return collisionFlags_;
  }
  return s->MoveController(*this, motion);
}

void Rigidbody::OnEnable() {
  if (auto* s = SystemOf(*this)) s->AddBody(*this);
}
void Rigidbody::OnDisable() {
  if (auto* s = PhysicsSystem::Of(world())) s->RemoveBody(*this);
}
void Rigidbody::OnDestroy() {
  OnDisable();
}

// Without a Bullet body this is the stored value, which RebuildBody gives to the body when it
// creates one.
Vec3 Rigidbody::velocity() const {
  if (btRigidBody* b = BulletBody(*this)) return Sb(b->getLinearVelocity());
  return pendingVelocity_;
}
void Rigidbody::SetVelocity(Vec3 v) {
  if (btRigidBody* b = BulletBody(*this)) {
    // Kinematic bodies ignore the call. For others the activate call matters, because Bullet does
    // not move a sleeping body whatever its velocity.
    if (isKinematic) return;
    b->setLinearVelocity(Bt(v));
    b->activate(true);
  } else {
    pendingVelocity_ = v;
  }
}
Vec3 Rigidbody::angularVelocity() const {
  if (btRigidBody* b = BulletBody(*this)) return Sb(b->getAngularVelocity());
  return pendingAngular_;
}
void Rigidbody::SetAngularVelocity(Vec3 w) {
  if (btRigidBody* b = BulletBody(*this)) {
    if (isKinematic || freezeRotation) return;
    b->setAngularVelocity(Bt(w));
    b->activate(true);
  } else {
    pendingAngular_ = w;
  }
}

namespace {
// A force acts over one step; the other modes change the velocity at once.
void Push(btRigidBody& b, const Rigidbody& rb, Vec3 f, const btVector3* at, ForceMode mode) {
  // The same floor as RebuildBody uses for the body's mass, so multiplying here cancels Bullet's
  // division. A VelocityChange of 3 on mass 2 becomes an impulse of 6, which changes the velocity
  // by 3.
  float m = std::max(rb.mass, 1e-4f);
  btVector3 v = Bt(f);
  // Bullet wants the lever arm from the centre of mass in world axes. Without a point the arm is
  // zero and the push causes no spin.
  btVector3 rel = at ? *at - b.getCenterOfMassPosition() : btVector3(0, 0, 0);
  switch (mode) {
    case ForceMode::Force:
      b.applyForce(v, rel);
      break;
    case ForceMode::Acceleration:
      b.applyForce(v * m, rel);
      break;
    case ForceMode::Impulse:
      b.applyImpulse(v, rel);
      break;
    case ForceMode::VelocityChange:
      b.applyImpulse(v * m, rel);
      break;
  }
  b.activate(true);
}
}  // namespace

// Unlike SetVelocity, a force given while there is no Bullet body is dropped, not kept for later.
void Rigidbody::AddForce(Vec3 force, ForceMode mode) {
  btRigidBody* b = BulletBody(*this);
  if (!b || isKinematic) return;
  Push(*b, *this, force, nullptr, mode);
}

void Rigidbody::AddForceAtPosition(Vec3 force, Vec3 position, ForceMode mode) {
  btRigidBody* b = BulletBody(*this);
  if (!b || isKinematic) return;
  btVector3 at = Bt(position);
  Push(*b, *this, force, &at, mode);
}

void Rigidbody::AddTorque(Vec3 torque, ForceMode mode) {
  btRigidBody* b = BulletBody(*this);
  // With rotation frozen it returns before the activate call, so the torque does not even wake the
  // body.
  if (!b || isKinematic || freezeRotation) return;
  btVector3 t = Bt(torque);
  switch (mode) {
    case ForceMode::Force:
    case ForceMode::Acceleration:
      b->applyTorque(t);
      break;
    case ForceMode::Impulse:
    case ForceMode::VelocityChange:
      b->applyTorqueImpulse(t);
      break;
  }
  b->activate(true);
}

// False without a body and for kinematic ones, which are kept from deactivating.
bool Rigidbody::IsSleeping() const {
  btRigidBody* b = BulletBody(*this);
  return b && !isKinematic && !b->isActive();
}
void Rigidbody::WakeUp() {
  if (btRigidBody* b = BulletBody(*this)) b->activate(true);
}

// ---------------------------------------------------------------------------------------

void Physics::Install(World& world, const PhysicsSettings& settings) {
  if (PhysicsSystem::Of(world)) {
    world.log().Error("physics: already installed in this world");
    return;
  }
  PhysicsSystem& s = world.AddSystem<PhysicsSystem>(world, settings);
  // Whatever was enabled before the physics came joins it now.
  for (Rigidbody* rb : world.FindObjectsOfType<Rigidbody>())
    if (rb->isActiveAndEnabled()) s.AddBody(*rb);
  // Colliders come after the bodies because RoleOf looks for a registered body. The other way
  // round, each collider of a body would first be built as static and then rebuilt.
  for (Collider* c : world.FindObjectsOfType<Collider>())
    if (c->isActiveAndEnabled()) s.AddCollider(*c);
}

bool Physics::Installed(const World& world) {
  return PhysicsSystem::Of(world) != nullptr;
}

namespace {
// The const_cast serves only to reach the log. The caller gets null and returns an empty or false
// result.
PhysicsSystem* Need(const World& w) {
  PhysicsSystem* s = PhysicsSystem::Of(w);
  if (!s) const_cast<World&>(w).log().Error("physics: query in a world without physics");
  return s;
}
}  // namespace

// Without physics it quietly gives the default settings' gravity instead of logging.
Vec3 Physics::gravity(const World& world) {
  PhysicsSystem* s = PhysicsSystem::Of(world);
  return s ? s->gravity() : PhysicsSettings{}.gravity;
}
void Physics::SetGravity(World& world, Vec3 g) {
  if (auto* s = Need(world)) s->SetGravity(g);
}
void Physics::IgnoreLayerCollision(World& world, int a, int b, bool ignore) {
  if (auto* s = Need(world)) s->IgnoreLayers(a, b, ignore);
}
bool Physics::GetIgnoreLayerCollision(const World& world, int a, int b) {
  PhysicsSystem* s = PhysicsSystem::Of(world);
  return s && s->LayersIgnored(a, b);
}

bool Physics::Raycast(World& world, Vec3 origin, Vec3 direction, RaycastHit* hit, float maxDistance,
                      uint32_t layerMask, QueryTriggerInteraction triggers) {
  PhysicsSystem* s = Need(world);
  return s && s->Raycast(origin, direction, hit, maxDistance, layerMask, triggers, nullptr);
}

// The null single-hit pointer and the list passed as the last argument make the system gather one
// hit per collider, nearest first.
std::vector<RaycastHit> Physics::RaycastAll(World& world, Vec3 origin, Vec3 direction,
                                            float maxDistance, uint32_t layerMask,
                                            QueryTriggerInteraction triggers) {
  std::vector<RaycastHit> out;
  if (PhysicsSystem* s = Need(world))
    s->Raycast(origin, direction, nullptr, maxDistance, layerMask, triggers, &out);
  return out;
}

bool Physics::SphereCast(World& world, Vec3 origin, float radius, Vec3 direction, RaycastHit* hit,
                         float maxDistance, uint32_t layerMask, QueryTriggerInteraction triggers) {
  PhysicsSystem* s = Need(world);
  return s && s->SphereCast(origin, radius, direction, hit, maxDistance, layerMask, triggers);
}

std::vector<Collider*> Physics::OverlapSphere(World& world, Vec3 position, float radius,
                                              uint32_t layerMask,
                                              QueryTriggerInteraction triggers) {
  PhysicsSystem* s = Need(world);
  return s ? s->OverlapSphere(position, radius, layerMask, triggers, false)
           : std::vector<Collider*>{};
}

// Passes true for firstOnly, so the search stops testing further objects once something is found.
bool Physics::CheckSphere(World& world, Vec3 position, float radius, uint32_t layerMask,
                          QueryTriggerInteraction triggers) {
  PhysicsSystem* s = Need(world);
  return s && !s->OverlapSphere(position, radius, layerMask, triggers, true).empty();
}

void Physics::SyncTransforms(World& world) {
  // The forced sync also picks up transforms changed since the last sync in the same phase, which
  // an ordinary query would miss.
  if (auto* s = Need(world)) s->Sync(true);
}

}  // namespace sb
