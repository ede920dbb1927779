// Splits every avatar into the owner's body or a mirror, and plays the owner's calls on mirrors.
#pragma once

#include <string>
#include <vector>

#include "platform/animation.h"
#include "platform/core.h"
#include "platform/data.h"
#include "platform/network.h"

namespace sb {

// A component that data names by its object and type: {"object": ".", "type": "Name"}, where
// the type is one of those made known with RegisterScriptType.
struct ScriptRef {
  Ref<Component> component;
  ScriptRef(Component* c = nullptr) : component(c) {}
  operator Component*() const { return component.get(); }
};

// Makes components of type T nameable in a ScriptRef as `name`. Called at start-up, before any
// data is loaded.
using ScriptFinder = Component* (*)(GameObject&);
void RegisterScriptType(const std::string& name, ScriptFinder find);
template <class T>
void RegisterScriptType(const std::string& name) {
  RegisterScriptType(name, [](GameObject& o) -> Component* { return o.GetComponent<T>(); });
}

namespace detail {
template <>
std::string Read<ScriptRef>(ScriptRef& out, const Data& d, Resolver& r);
}

class PlayerSEtup : public Component {
 public:
  Ref<Animator> playerAnim;
  std::vector<ScriptRef> scripts;  // owner-only: on for the owner, off on mirrors
  Ref<GameObject> camObj;
  Ref<GameObject> gunObjects;
  std::vector<Ref<GameObject>> particles;
  std::vector<Ref<GameObject>> gunParticles;
  Ref<NetworkIdentity> pv;
  std::vector<Ref<GameObject>> kofta;

  void Enable();
  void Disable();

  // Remote-call handlers.
  void SyncBody(Vec3 point);
  void PlayAnim(std::string state);
  void AnimStateChanged(int32_t id, int32_t value);
  void ChangeEquipment(int32_t id);
  void FireParticle(int32_t id);

  void Awake() override;
  void Start() override;
};

// A free keyboard-and-mouse mover without network use.
class PlayerMove : public Component {
 public:
  float mouseY = 0;  // holds the last "Mouse X" reading
  void Update() override;
};

}  // namespace sb
