// The physics components as data may name them.
#include "platform/data.h"
#include "platform/physics.h"

#include <string>
#include <utility>

namespace sb {

namespace {
// The fields every collider has, named on the derived type as data sees it.
template <class C>
TypeRegistry::Builder<C> AnyCollider(TypeRegistry& types, std::string name) {
  // The builder is held in a local and returned by value, so each caller can go on chaining the
  // fields that only its own collider type has.
  auto b = types.Register<C>(std::move(name));
  // Both fields are declared on the base Collider, so a plain &Collider::center is a pointer to a
  // member of Collider. The cast makes it a member pointer of C, which the language allows from
  // base to derived.
  b.Field("isTrigger", static_cast<bool C::*>(&sb::Collider::isTrigger))
      .Field("center", static_cast<Vec3 C::*>(&sb::Collider::center));
  return b;
}
}  // namespace

// The strings are the names data uses and are independent of the C++ names: changing one breaks
// data that still uses the old spelling.
void RegisterPhysicsTypes(TypeRegistry& types) {
  AnyCollider<BoxCollider>(types, "BoxCollider").Field("size", &BoxCollider::size);
  AnyCollider<SphereCollider>(types, "SphereCollider").Field("radius", &SphereCollider::radius);
  AnyCollider<CapsuleCollider>(types, "CapsuleCollider")
      .Field("radius", &CapsuleCollider::radius)
      .Field("height", &CapsuleCollider::height)
      .Field("direction", &CapsuleCollider::direction);
  AnyCollider<MeshCollider>(types, "MeshCollider")
      .Field("sharedMesh", &MeshCollider::sharedMesh)
      .Field("convex", &MeshCollider::convex);
  // Registered without AnyCollider, so isTrigger is not named for it; center still comes from
  // Collider and needs the same cast.
  types.Register<CharacterController>("CharacterController")
      .Field("center", static_cast<Vec3 CharacterController::*>(&sb::Collider::center))
      .Field("radius", &CharacterController::radius)
      .Field("height", &CharacterController::height)
      .Field("slopeLimit", &CharacterController::slopeLimit)
      .Field("stepOffset", &CharacterController::stepOffset)
      .Field("skinWidth", &CharacterController::skinWidth)
      .Field("minMoveDistance", &CharacterController::minMoveDistance);
  types.Register<Rigidbody>("Rigidbody")
      .Field("mass", &Rigidbody::mass)
      .Field("drag", &Rigidbody::drag)
      .Field("angularDrag", &Rigidbody::angularDrag)
      .Field("useGravity", &Rigidbody::useGravity)
      .Field("isKinematic", &Rigidbody::isKinematic)
      .Field("freezeRotation", &Rigidbody::freezeRotation);
}

}  // namespace sb
