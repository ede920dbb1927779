// The engine core: worlds, scene objects, transforms, components, the frame and its clock.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/log.h"
#include "platform/math.h"
#include "platform/prefs.h"

namespace sb {

class World;
class GameObject;
class Component;
class Transform;
// Defined by the physics interface; the core only forwards them to components.
class Collider;
struct Collision;
struct ControllerColliderHit;

// ---------------------------------------------------------------------------------------
// Name-based messages and remote calls share one argument form.

using Arg = std::variant<int32_t, bool, std::string, Vec3>;
using Args = std::vector<Arg>;

const char* ArgTypeName(const Arg& a);

namespace detail {
template <class T>
struct ArgOf {
  using type = std::remove_cvref_t<T>;
  static_assert(std::is_same_v<type, int32_t> || std::is_same_v<type, bool> ||
                    std::is_same_v<type, std::string> || std::is_same_v<type, Vec3>,
                "message arguments are int32, bool, string or Vec3");
};
template <class T>
const char* ArgName() {
  using U = typename ArgOf<T>::type;
  if constexpr (std::is_same_v<U, int32_t>) return "int";
  if constexpr (std::is_same_v<U, bool>) return "bool";
  if constexpr (std::is_same_v<U, std::string>) return "string";
  return "vector";
}
}  // namespace detail

// A message or remote-call name together with its argument types. Senders and handlers both
// name the one constant, so a typo does not compile and a handler whose arguments differ from
// the message's is refused at compile time:
//   inline constexpr Message<int32_t> ApplyDamage{"ApplyDamage"};   // in a catalogue
//   HandleMessage(msg::ApplyDamage, &Health::ApplyDamage);          // void ApplyDamage(int32_t)
//   avatar.Send(msg::ApplyDamage, 70);
template <class... A>
struct Message {
  static_assert((std::is_same_v<A, std::remove_cvref_t<typename detail::ArgOf<A>::type>> && ...),
                "message arguments are int32, bool, string or Vec3, by value");
  std::string_view name;
  static Args Pack(std::type_identity_t<A>... args) { return Args{Arg(std::move(args))...}; }
};

// ---------------------------------------------------------------------------------------
// Timed sequences: coroutines owned by the component that started them.

struct WaitSeconds {  // game seconds (scaled by the time scale)
  double seconds;
};
struct WaitRealSeconds {  // real seconds, whatever the time scale
  double seconds;
};
struct WaitFrame {};      // resume in the next frame
struct WaitFixedStep {};  // resume after the next fixed step

class Sequence {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  enum class Wake { Now, Frame, GameTime, RealTime, FixedStep, Child };

  struct promise_type {
    World* world = nullptr;
    Wake wake = Wake::Now;
    int64_t afterFrame = 0;
    int64_t afterFixedStep = 0;
    double until = 0;
    Handle child;                    // owned: a nested sequence being awaited
    std::coroutine_handle<> parent;  // set when this one is a child
    std::exception_ptr error;

    Sequence get_return_object() { return Sequence(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
      bool await_ready() noexcept { return false; }
      void await_suspend(Handle) noexcept {}
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }

    struct Waiter {
      promise_type* p;
      bool await_ready() { return false; }
      void await_suspend(std::coroutine_handle<>) {}
      void await_resume() {}
    };
    Waiter await_transform(WaitSeconds w);
    Waiter await_transform(WaitRealSeconds w);
    Waiter await_transform(WaitFrame);
    Waiter await_transform(WaitFixedStep);
    Waiter await_transform(Sequence&& child);
  };

  Sequence() = default;
  Sequence(Sequence&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Sequence& operator=(Sequence&& o) noexcept;
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;
  ~Sequence();

  Handle Release() { return std::exchange(h_, {}); }
  explicit operator bool() const { return static_cast<bool>(h_); }

 private:
  explicit Sequence(Handle h) : h_(h) {}
  Handle h_;
};

using SequenceId = uint64_t;

// ---------------------------------------------------------------------------------------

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
  void Touch();
  static inline uint64_t stampClock_ = 0;

  GameObject* owner_;
  uint64_t stamp_ = 0;
  Vec3 localPosition_{};
  Quat localRotation_{};
  Vec3 localScale_{1, 1, 1};
  std::vector<GameObject*> children_;
};

// ---------------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------------

// Services that live in a world (physics, navigation, network client, audio, input) hook
// into the frame through this interface; they are called in the order they were added.
class WorldSystem {
 public:
  virtual ~WorldSystem() = default;
  virtual void OnDispatch() {}               // start of frame: what arrived from the network
  virtual void OnFixedStep(float /*dt*/) {}  // after the components' FixedUpdate of each step
  virtual void OnAfterUpdate() {}            // after updates and sequences, before LateUpdate
  virtual void OnRender() {}                 // after the overlay; clients only
  virtual void OnEndOfFrame() {}             // after deferred destroys and scene loads
  virtual void OnObjectActiveChanged(GameObject& /*obj*/, bool /*active*/) {}
  virtual void OnObjectDestroyed(GameObject& /*obj*/) {}
  virtual void OnSceneUnload() {}
};

class Clock {
 public:
  // During a fixed step deltaTime() is the fixed step, as components expect.
  float deltaTime() const {
    return inFixedStep_ ? static_cast<float>(fixedDeltaTime_) : deltaTime_;
  }
  float unscaledDeltaTime() const { return unscaledDeltaTime_; }
  double time() const { return time_; }
  double unscaledTime() const { return unscaledTime_; }
  double fixedTime() const { return fixedTime_; }
  float timeScale() const { return timeScale_; }
  float fixedDeltaTime() const { return static_cast<float>(fixedDeltaTime_); }
  float maximumDeltaTime() const { return maximumDeltaTime_; }
  int64_t frameCount() const { return frameCount_; }
  int64_t fixedStepCount() const { return fixedStepCount_; }
  int targetFrameRate() const { return targetFrameRate_; }
  bool inFixedStep() const { return inFixedStep_; }

  void SetTimeScale(float s) { timeScale_ = s < 0 ? 0 : s; }
  void SetTargetFrameRate(int fps) { targetFrameRate_ = fps; }
  void SetFixedDeltaTime(double dt) { fixedDeltaTime_ = dt > 1e-4 ? dt : 1e-4; }

 private:
  friend class World;
  float deltaTime_ = 0, unscaledDeltaTime_ = 0;
  double time_ = 0, unscaledTime_ = 0, fixedTime_ = 0, accumulator_ = 0;
  float timeScale_ = 1, maximumDeltaTime_ = 1.0f / 3.0f;
  double fixedDeltaTime_ = 0.02;
  int64_t frameCount_ = 0, fixedStepCount_ = 0;
  int targetFrameRate_ = -1;
  bool inFixedStep_ = false;
};

// A seedable generator, the same sequence on every platform for the same seed.
class Random {
 public:
  explicit Random(uint64_t seed = 1) { Seed(seed); }
  void Seed(uint64_t seed);
  uint64_t NextU64();
  // [min, max): the upper bound is excluded. With reversed bounds (min > max) the result lies
  // in (max, min]: the second argument stays the excluded end. Equal bounds give min.
  int Range(int min, int max);
  // [min, max], both bounds included, in either order.
  float Range(float min, float max);
  float value() { return Range(0.0f, 1.0f); }

 private:
  uint64_t s_[4];
};

// What a scene number or template name builds. Shared by every world of a process.
struct Content {
  using TemplateBuilder = std::function<GameObject&(World&)>;
  using SceneBuilder = std::function<void(World&)>;
  std::map<std::string, TemplateBuilder, std::less<>> templates;
  std::map<int, SceneBuilder> scenes;
};

struct WorldOptions {
  std::string name = "world";
  uint64_t seed = 1;
  std::shared_ptr<const Content> content;
  std::shared_ptr<Preferences> prefs;  // memory-only when empty
  bool headless = true;
  bool echoLog = true;
  bool captureLog = false;
};

class World {
 public:
  explicit World(WorldOptions options = {});
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  const std::string& name() const { return name_; }
  bool headless() const { return headless_; }
  Clock& time() { return clock_; }
  const Clock& time() const { return clock_; }
  Random& random() { return random_; }
  Preferences& prefs() { return *prefs_; }
  Log& log() { return log_; }
  const Content& content() const { return *content_; }

  // New objects are active roots unless a parent is given.
  GameObject& CreateObject(std::string name, GameObject* parent = nullptr);
  // Builds a template; nullptr (and one error line) for an unknown name or a builder that
  // throws (a template whose data does not fit).
  GameObject* Instantiate(std::string_view templateName, Vec3 position = {}, Quat rotation = {});
  bool HasTemplate(std::string_view templateName) const;
  // Runs `build` with awakening held back until it returns, so that a builder can fill in
  // components' fields before their Awake, as scene data would.
  void Build(const std::function<void()>& build);

  // Removed at the end of this frame, or once `delaySeconds` of game time have passed.
  void Destroy(GameObject& obj, double delaySeconds = 0);
  void Destroy(Component& c);
  // Takes an object out at once, for what a failed build made: its components leave without
  // Start or updates, and only those already awake hear OnDisable/OnDestroy.
  void Discard(GameObject& obj);

  // First active object with that name; a name with '/' is a path of names, matched from any
  // level unless it starts with '/'.
  GameObject* Find(std::string_view nameOrPath) const;
  GameObject* FindWithTag(std::string_view tag) const;
  std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag) const;
  template <class T>
  T* FindObjectOfType() const;
  template <class T>
  std::vector<T*> FindObjectsOfType() const;
  std::vector<GameObject*> Roots() const;
  std::size_t objectCount() const { return objects_.size(); }
  // By id, active or not; nullptr once destroyed (from the end of the frame of its Destroy).
  // `Ref` reads through these.
  GameObject* ObjectById(uint64_t id) const;
  Component* ComponentById(uint64_t id) const;

  // Loaded at the end of the frame: the old scene's objects are destroyed, the new built.
  void LoadScene(int number);
  int sceneNumber() const { return scene_; }
  bool HasScene(int number) const;

  // The per-world "single instance" slot of T (GameHub::instance and the like). A slot
  // holding a component that is destroyed reads as empty from then on.
  template <class T>
  T* GetInstance() const;
  template <class T>
  void SetInstance(T* instance);

  template <class S, class... A>
  S& AddSystem(A&&... args);
  template <class S>
  S* GetSystem() const;

  // One frame with `realDt` seconds of real time.
  void Step(double realDt);
  // While a frame runs: which phase (tests and systems read it).
  enum class Phase {
    Idle,
    Dispatch,
    FixedStep,
    Update,
    Sequences,
    LateUpdate,
    Overlay,
    Render,
    EndOfFrame
  };
  Phase phase() const { return phase_; }

  // Changes whenever a static object is moved or re-parented, or an object is made static or
  // not (see GameObject::isStatic): while it stays, no static object's world pose changed.
  uint64_t staticMoves() const { return staticMoves_; }

 private:
  friend class GameObject;
  friend class Component;
  friend class Transform;

  // The components each per-frame moment calls (FixedUpdate, Update, LateUpdate, OnGUI) and
  // those with running sequences, in creation order: a component is listed when it may need
  // the call and dropped at the next pass once it cannot, so a pass visits what works rather
  // than the thousands of components that only draw or collide. A pass calls what was created
  // before it began, in creation order, checking each at its turn, as a walk over all of them
  // would: one listed (enabled, woken) during the pass behind the one being called waits for
  // the next pass, one ahead of it is called in this one.
  struct FrameList {
    std::vector<Component*> items;  // by id, which is creation order
    std::size_t at = 0;             // the one being called while `walking`
    bool walking = false;
    bool stale = false;  // may hold components that no longer need the call
  };
  static constexpr int kSequenceList = 4;
  static int ListOf(uint8_t moment);
  void Enlist(Component& c, int list);
  void EnlistMoments(Component& c);  // the moments it may need now
  void Prune(int list);
  template <class F>
  void ForEachListed(int list, F&& f);

  void Register(Component& c);
  void AwakenPending();
  void Refresh(Component& c);
  void RetireComponent(Component& c);
  void RunStarts();
  template <class F>
  void ForEachLive(uint8_t moment, F&& f);
  void ResumeAll(Sequence::Wake phase);
  template <class F>
  void ForEachSystem(F&& f);
  void ActiveChanged(GameObject& obj, bool active);
  void DestroyNow(GameObject& obj);
  void FinishDestroys();
  void ForgetInstance(Component* c);
  void UnloadAll();

  // Searches by type read a per-type list, remade only after components were added or freed:
  // systems search every frame, and a valley holds thousands of components.
  struct TypeEntry {
    Component* component;
    void* typed;  // the same component as the searched type (which need not be a Component)
  };
  struct TypeIndex {
    uint64_t generation = 0;
    std::vector<TypeEntry> entries;
  };
  template <class T>
  const std::vector<TypeEntry>& ComponentsOfType() const;

  std::string name_;
  bool headless_;
  std::shared_ptr<const Content> content_;
  std::shared_ptr<Preferences> prefs_;
  Log log_;
  Clock clock_;
  Random random_;
  Phase phase_ = Phase::Idle;
  uint64_t nextId_ = 1;
  int scene_ = -1;
  int pendingScene_ = -1;
  int building_ = 0;
  uint64_t staticMoves_ = 0;
  FrameList frameLists_[5];
  bool startsDue_ = false;  // a component not yet started may have been enabled
  std::vector<GameObject*> pendingAwake_;
  std::vector<std::unique_ptr<GameObject>> objects_;
  std::vector<Component*> live_;      // creation order; null holes compacted at frame end
  uint64_t componentGeneration_ = 1;  // changes whenever live_ gains or frees a component
  mutable std::unordered_map<std::type_index, TypeIndex> byType_;
  std::vector<Component*> unstarted_;
  std::unordered_map<uint64_t, GameObject*> byId_;
  std::unordered_map<uint64_t, Component*> componentsById_;
  std::vector<uint64_t> toDestroy_;
  std::vector<Component*> componentsToDestroy_;
  bool needsCompaction_ = false;
  std::vector<std::pair<double, uint64_t>> timedDestroys_;  // (game time, object id)
  std::unordered_map<std::type_index, Component*> instances_;
  std::vector<std::pair<std::type_index, std::unique_ptr<WorldSystem>>> systems_;
};

inline void Transform::Touch() {
  stamp_ = ++stampClock_;
  if (owner_->static_) ++owner_->world_->staticMoves_;
}

// ---------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------
// Template definitions.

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

template <class T>
T* Component::GetComponent() const {
  return gameObject_->GetComponent<T>();
}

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

template <class T>
const std::vector<World::TypeEntry>& World::ComponentsOfType() const {
  TypeIndex& index = byType_[std::type_index(typeid(T))];
  if (index.generation != componentGeneration_) {
    index.entries.clear();
    for (Component* c : live_)
      if (c && !c->destroyed_)
        if (T* t = dynamic_cast<T*>(c)) index.entries.push_back({c, t});
    index.generation = componentGeneration_;
  }
  return index.entries;
}

template <class T>
T* World::FindObjectOfType() const {
  for (const TypeEntry& e : ComponentsOfType<T>())
    if (!e.component->destroyed_ && e.component->gameObject_->activeInHierarchy())
      return static_cast<T*>(e.typed);
  return nullptr;
}

template <class T>
std::vector<T*> World::FindObjectsOfType() const {
  std::vector<T*> out;
  for (const TypeEntry& e : ComponentsOfType<T>())
    if (!e.component->destroyed_ && e.component->gameObject_->activeInHierarchy())
      out.push_back(static_cast<T*>(e.typed));
  return out;
}

template <class T>
T* World::GetInstance() const {
  static_assert(std::is_base_of_v<Component, T>);
  auto it = instances_.find(std::type_index(typeid(T)));
  return it == instances_.end() ? nullptr : static_cast<T*>(it->second);
}

template <class T>
void World::SetInstance(T* instance) {
  static_assert(std::is_base_of_v<Component, T>);
  if (instance)
    instances_[std::type_index(typeid(T))] = instance;
  else
    instances_.erase(std::type_index(typeid(T)));
}

template <class S, class... A>
S& World::AddSystem(A&&... args) {
  auto s = std::make_unique<S>(std::forward<A>(args)...);
  S& ref = *s;
  systems_.emplace_back(std::type_index(typeid(S)), std::move(s));
  return ref;
}

template <class S>
S* World::GetSystem() const {
  for (auto& [type, s] : systems_)
    if (auto* p = dynamic_cast<S*>(s.get())) return p;
  return nullptr;
}

}  // namespace sb
