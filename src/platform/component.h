// Components: the behaviour a scene object carries, the moments the engine calls it at, its
// timed sequences and its name-based entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/message.h"
#include "platform/sequence.h"

namespace sb {

class World;
class GameObject;
class Transform;
// Defined by the physics interface; the core only forwards them to components.
class Collider;
struct Collision;
struct ControllerColliderHit;

class Component {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component();

  GameObject& gameObject() const { return *gameObject_; }
  Transform& transform() const;
  World& world() const;
  // Unique within its world, never reused (objects and components share the counter).
  uint64_t id() const { return id_; }

  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool isActiveAndEnabled() const;
  bool destroyed() const { return destroyed_; }

  template <class T>
  T* GetComponent() const;

  // Starts a timed sequence; it runs at once up to its first wait. Returns 0 when the
  // sequence finished without waiting or the object is inactive (nothing is started then).
  SequenceId StartSequence(Sequence sequence);
  void StopSequence(SequenceId id);
  void StopAllSequences();
  std::size_t runningSequences() const { return sequences_.size(); }

  // The moments the engine calls. Every hook is optional. The per-frame ones the component
  // does not override are learnt on their first call and skipped from then on (a valley holds
  // thousands of components that only draw or collide), so an override must not call this
  // class's own empty version.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void OnDisable() {}
  virtual void Start() {}
  virtual void FixedUpdate() { unusedMoments_ |= kFixedUpdateMoment; }
  virtual void Update() { unusedMoments_ |= kUpdateMoment; }
  virtual void LateUpdate() { unusedMoments_ |= kLateUpdateMoment; }
  virtual void OnGUI() { unusedMoments_ |= kOnGUIMoment; }
  virtual void OnDestroy() {}
  virtual void OnTriggerEnter(Collider& /*other*/) {}
  virtual void OnTriggerStay(Collider& /*other*/) {}  // every physics step while inside
  virtual void OnTriggerExit(Collider& /*other*/) {}
  virtual void OnCollisionEnter(const Collision& /*c*/) {}
  virtual void OnCollisionStay(const Collision& /*c*/) {}
  virtual void OnCollisionExit(const Collision& /*c*/) {}
  virtual void OnControllerColliderHit(const ControllerColliderHit& /*hit*/) {}
  virtual void OnAnimatorIK(int /*layer*/) {}

  // Name-based entry points (messages and remote calls) of this component.
  struct Handler {
    std::string name;
    std::vector<const char*> types;
    std::function<void(const Args&)> call;
  };
  const std::vector<Handler>& handlers() const { return handlers_; }

 protected:
  // A component whose Update has nothing to do until something happens to it (a particle
  // system with no particles that is not playing, a silent audio source) rests it: the frame
  // skips it, at no cost, until it wakes it again (SetUpdateResting(false)), which may be from
  // any moment, another component's Update included.
  void SetUpdateResting(bool resting);
  // Registers `fn` as the entry point `name`; arguments are checked by type on delivery.
  template <class C, class... A>
  void HandleMessage(std::string name, void (C::*fn)(A...));
  // The same for a catalogued message: `fn` must take exactly the message's arguments.
  template <class C, class... M, class... A>
  void HandleMessage(const Message<M...>& m, void (C::*fn)(A...)) {
    static_assert(std::is_same_v<std::tuple<M...>, std::tuple<std::remove_cvref_t<A>...>>,
                  "the handler's arguments differ from the message's");
    HandleMessage(std::string(m.name), fn);
  }

 private:
  friend class GameObject;
  friend class World;

  struct Running {
    SequenceId id;
    Sequence::Handle handle;
  };
  void ResumeSequences(Sequence::Wake phase);
  void Sweep();
  static bool Ready(Sequence::Handle h, Sequence::Wake phase, const World& w);
  static bool Advance(Sequence::Handle h, Sequence::Wake phase, const World& w);

  enum : uint8_t {
    kFixedUpdateMoment = 1,
    kUpdateMoment = 2,
    kLateUpdateMoment = 4,
    kOnGUIMoment = 8,
    kSequencesListed = 16  // in the world's list of components with running sequences
  };
  GameObject* gameObject_ = nullptr;
  uint64_t id_ = 0;
  uint8_t unusedMoments_ = 0;   // per-frame moments learnt to be the empty defaults
  uint8_t restingMoments_ = 0;  // per-frame moments the component rests for now
  uint8_t listed_ = 0;          // the world's frame lists this component is in
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool onEnableCalled_ = false;
  bool destroyed_ = false;
  int runningDepth_ = 0;
  bool stopRequested_ = false;
  std::vector<Running> sequences_;
  std::vector<Handler> handlers_;
};

template <class C, class... A>
void Component::HandleMessage(std::string name, void (C::*fn)(A...)) {
  static_assert(std::is_base_of_v<Component, C>);
  C* self = static_cast<C*>(this);
  Handler h;
  h.name = std::move(name);
  h.types = {detail::ArgName<A>()...};
  h.call = [self, fn](const Args& args) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (self->*fn)(std::get<typename detail::ArgOf<A>::type>(args[I])...);
    }
    (std::index_sequence_for<A...>{});
  };
  handlers_.push_back(std::move(h));
}

}  // namespace sb
