// Ref<T>: the handle a component keeps to an object, transform or component past a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/world.h"

namespace sb {

// A reference to a scene object, its transform or a component that a component keeps past
// the frame it got it in. It reads as empty once its target is destroyed (from the end of the
// frame of the Destroy call), so it never dangles, and a pointer taken from it is meant for
// the current frame only. Copyable and cheap: the target's world and id, looked up on every
// read. Usable as a data field (scenes and templates resolve it by path). A handle must not
// outlive its world; an empty handle and one whose target is gone compare equal to nullptr.
//
//   Ref<Health> target;               // a field of a monster
//   target = player.GetComponent<Health>();
//   if (Health* h = target.get()) h->ApplyDamage(10);   // empty once the player is gone
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* target) { Set(target); }
  Ref(T& target) { Set(&target); }
  template <class U>
  requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>) Ref(const Ref<U>& other)
      : Ref(static_cast<T*>(other.get())) {}

  T* get() const;
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() { world_ = nullptr, id_ = 0; }
  // The target's id as it was set, also once the target is gone (0 when never set).
  uint64_t id() const { return id_; }

  friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
  friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.get() == nullptr; }

 private:
  void Set(T* target);
  World* world_ = nullptr;
  uint64_t id_ = 0;
};

template <class T>
void Ref<T>::Set(T* target) {
  if (!target) return reset();
  if constexpr (std::is_same_v<T, GameObject>) {
    world_ = &target->world(), id_ = target->id();
  } else if constexpr (std::is_same_v<T, Transform>) {
    world_ = &target->gameObject().world(), id_ = target->gameObject().id();
  } else {
    static_assert(std::is_base_of_v<Component, T>, "Ref holds objects, transforms, components");
    const Component* c = target;
    world_ = &c->world(), id_ = c->id();
  }
}

template <class T>
T* Ref<T>::get() const {
  if (!world_) return nullptr;
  if constexpr (std::is_same_v<T, GameObject>) {
    return world_->ObjectById(id_);
  } else if constexpr (std::is_same_v<T, Transform>) {
    GameObject* o = world_->ObjectById(id_);
    return o ? &o->transform() : nullptr;
  } else {
    return static_cast<T*>(world_->ComponentById(id_));
  }
}

}  // namespace sb
