// A scene object's place: its local pose, its parent and children, and the world pose they make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/math.h"

namespace sb {

class GameObject;

class Transform {
 public:
  Vec3 localPosition() const { return localPosition_; }
  Quat localRotation() const { return localRotation_; }
  Vec3 localScale() const { return localScale_; }
  Vec3 localEulerAngles() const { return localRotation_.EulerAngles(); }
  void SetLocalPosition(Vec3 p) { localPosition_ = p, Touch(); }
  void SetLocalRotation(Quat q) { localRotation_ = q.Normalized(), Touch(); }
  void SetLocalScale(Vec3 s) { localScale_ = s, Touch(); }
  void SetLocalEulerAngles(Vec3 e) { localRotation_ = Quat::Euler(e), Touch(); }

  Vec3 position() const;
  Quat rotation() const;
  Vec3 eulerAngles() const { return rotation().EulerAngles(); }
  Vec3 lossyScale() const;
  void SetPosition(Vec3 p);
  void SetRotation(Quat q);
  void SetEulerAngles(Vec3 e) { SetRotation(Quat::Euler(e)); }
  void SetPositionAndRotation(Vec3 p, Quat q) {
    SetPosition(p);
    SetRotation(q);
  }

  Vec3 forward() const { return rotation() * Vec3::Forward(); }
  Vec3 right() const { return rotation() * Vec3::Right(); }
  Vec3 up() const { return rotation() * Vec3::Up(); }

  Vec3 TransformPoint(Vec3 local) const;
  Vec3 InverseTransformPoint(Vec3 world) const;
  Vec3 TransformDirection(Vec3 local) const { return rotation() * local; }
  Vec3 InverseTransformDirection(Vec3 world) const { return rotation().Inverse() * world; }
  void Translate(Vec3 worldDelta) { SetPosition(position() + worldDelta); }
  void Rotate(Vec3 eulerDelta) {
    localRotation_ = (localRotation_ * Quat::Euler(eulerDelta)).Normalized();
    Touch();
  }
  void LookAt(Vec3 target, Vec3 up = Vec3::Up());

  Transform* parent() const;
  // Keeps the world pose by default; a parent in another world or a cycle is refused.
  bool SetParent(Transform* parent, bool worldPositionStays = true);
  std::size_t childCount() const { return children_.size(); }
  Transform& GetChild(std::size_t i) const;
  // A child by name or by relative path ("ExCanvas/ExclamationText"), inactive ones included.
  Transform* Find(std::string_view path) const;
  bool IsChildOf(const Transform& other) const;

  GameObject& gameObject() const { return *owner_; }

  // Changes whenever this transform or one above it is set or re-parented (never repeats), so
  // a system that mirrors world poses (physics) can skip what did not move since it looked.
  uint64_t ChainStamp() const;

 private:
  friend class GameObject;
  friend class World;
  explicit Transform(GameObject* owner) : owner_(owner) { Touch(); }
  // Every set takes a fresh stamp from one clock for all worlds of the process: transforms
  // are set on the main thread only.
  // Defined in world.h, after the world whose count of static moves it keeps.
  void Touch();
  static inline uint64_t stampClock_ = 0;

  GameObject* owner_;
  uint64_t stamp_ = 0;
  Vec3 localPosition_{};
  Quat localRotation_{};
  Vec3 localScale_{1, 1, 1};
  std::vector<GameObject*> children_;
};

}  // namespace sb
