// A world: its objects and components, the content it builds from, its systems and
// single-instance slots, and the frame that runs them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/game_object.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/sequence.h"
#include "platform/world_system.h"

namespace sb {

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
