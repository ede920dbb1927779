// Scene objects: a name, tag, layer and active flag, a transform, and the components they carry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/component.h"
#include "platform/message.h"
#include "platform/transform.h"

namespace sb {

class World;

class GameObject {
 public:
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;
  ~GameObject();

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(std::string_view tag) const { return tag_ == tag; }
  int layer() const { return layer_; }
  void SetLayer(int layer) { layer_ = layer; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);
  bool destroyed() const { return destroyed_; }

  // A static object is scenery that stays where the scene put it (trees, rocks, the ground):
  // systems that mirror world poses (physics) look at it only when a static object was
  // moved, so a valley of them costs nothing per frame. Moving one still works, at the cost
  // of one look at them all; its colliders' shape fields are taken as set when they were
  // added or when it was last moved. Scene data sets it with "static" (children take their
  // parent's unless they say otherwise).
  bool isStatic() const { return static_; }
  void SetStatic(bool isStatic);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }
  World& world() const { return *world_; }
  uint64_t id() const { return id_; }

  template <class T, class... A>
  T& AddComponent(A&&... args);

  template <class T>
  T* GetComponent() const;
  template <class T>
  std::vector<T*> GetComponents() const;
  // This object and its descendants, depth first; inactive ones only when asked.
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  // This object and its ancestors.
  template <class T>
  T* GetComponentInParent() const;

  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // Delivers a name-based message to every component of this object that handles `name`.
  // Returns how many received it; a handler whose argument types differ is skipped with one
  // error line.
  int SendMessage(std::string_view name, const Args& args = {});
  template <class... A>
  int Send(std::string_view name, A&&... args) {
    return SendMessage(name, Args{Arg(std::forward<A>(args))...});
  }
  template <class... M>
  int Send(const Message<M...>& m, std::type_identity_t<M>... args) {
    return SendMessage(m.name, Message<M...>::Pack(std::move(args)...));
  }

 private:
  friend class World;
  friend class Transform;
  friend class Component;
  GameObject(World* world, uint64_t id, std::string name);

  Component& Attach(std::unique_ptr<Component> c);
  void RecomputeActive(bool parentActive);
  void Visit(const std::function<void(GameObject&)>& f, bool includeInactive);

  World* world_;
  uint64_t id_;
  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  bool destroyed_ = false;
  bool static_ = false;
  Transform transform_;
  GameObject* parent_ = nullptr;
  std::vector<std::unique_ptr<Component>> components_;
};

template <class T>
T* Component::GetComponent() const {
  return gameObject_->GetComponent<T>();
}

template <class T, class... A>
T& GameObject::AddComponent(A&&... args) {
  static_assert(std::is_base_of_v<Component, T>);
  return static_cast<T&>(Attach(std::make_unique<T>(std::forward<A>(args)...)));
}

template <class T>
T* GameObject::GetComponent() const {
  for (auto& c : components_)
    if (!c->destroyed_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
  return nullptr;
}

template <class T>
std::vector<T*> GameObject::GetComponents() const {
  std::vector<T*> out;
  for (auto& c : components_)
    if (!c->destroyed_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
  return out;
}

template <class T>
T* GameObject::GetComponentInChildren(bool includeInactive) const {
  T* found = nullptr;
  const_cast<GameObject*>(this)->Visit(
      [&](GameObject& o) {
        if (!found) found = o.GetComponent<T>();
      },
      includeInactive);
  return found;
}

template <class T>
std::vector<T*> GameObject::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  const_cast<GameObject*>(this)->Visit(
      [&](GameObject& o) {
        for (T* t : o.GetComponents<T>()) out.push_back(t);
      },
      includeInactive);
  return out;
}

template <class T>
T* GameObject::GetComponentInParent() const {
  for (const GameObject* o = this; o; o = o->parent_)
    if (T* t = o->GetComponent<T>()) return t;
  return nullptr;
}

}  // namespace sb
