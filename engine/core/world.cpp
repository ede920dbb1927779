// Worlds, scene objects, transforms and components: lifecycle and the frame.
#include <algorithm>
#include <stdexcept>

#include "platform/world.h"

namespace sb {

// Keeps the objects of one world and drives them through its frames. World owns each GameObject,
// which owns its Components; plain pointers link parents and children. Changes of activity go
// through Refresh, which calls Awake, OnEnable or OnDisable as the flags require. Step runs a
// frame in a fixed order: clocks, dispatch, Start calls, fixed steps, updates, sequences, late
// updates, overlay, render. Destroy only queues; FinishDestroys, near the end of Step, runs the
// hooks and frees the memory, so the loops before it can hold plain pointers.
const char* ArgTypeName(const Arg& a) {
  switch (a.index()) {
    case 0:
      return "int";
    case 1:
      return "bool";
    case 2:
      return "string";
    default:
      return "vector";
  }
}

// ---------------------------------------------------------------------------------------
// Transform

Transform* Transform::parent() const {
  return owner_->parent_ ? &owner_->parent_->transform_ : nullptr;
}

// Applies scale, then rotation, then offset, and hands the result up to the parent. With scale 2
// and position (5,0,0), unrotated and without a parent, (1,0,0) becomes (7,0,0).
Vec3 Transform::TransformPoint(Vec3 local) const {
  Vec3 p = localPosition_ + localRotation_ * Scale(localScale_, local);
  return owner_->parent_ ? owner_->parent_->transform_.TransformPoint(p) : p;
}

// Undoes TransformPoint in reverse, so the outermost parent comes first. An axis scaled to zero
// has lost its coordinate, and 0 is returned for it instead of dividing by zero.
Vec3 Transform::InverseTransformPoint(Vec3 world) const {
  Vec3 p = owner_->parent_ ? owner_->parent_->transform_.InverseTransformPoint(world) : world;
  Vec3 r = localRotation_.Inverse() * (p - localPosition_);
  auto div = [](float a, float s) { return s == 0 ? 0.0f : a / s; };
  return {div(r.x, localScale_.x), div(r.y, localScale_.y), div(r.z, localScale_.z)};
}

// localPosition_ is expressed in the parent's space, so the object's own scale and rotation play
// no part.
Vec3 Transform::position() const {
  return owner_->parent_ ? owner_->parent_->transform_.TransformPoint(localPosition_)
                         : localPosition_;
}

Quat Transform::rotation() const {
  return owner_->parent_ ? owner_->parent_->transform_.rotation() * localRotation_ : localRotation_;
}

// Multiplies the scales axis by axis and ignores rotation, so it is only approximate below a
// rotated parent with uneven scale.
Vec3 Transform::lossyScale() const {
  Vec3 s = localScale_;
  return owner_->parent_ ? Scale(owner_->parent_->transform_.lossyScale(), s) : s;
}

void Transform::SetPosition(Vec3 p) {
  localPosition_ = owner_->parent_ ? owner_->parent_->transform_.InverseTransformPoint(p) : p;
  Touch();
}

// The world rotation is parent times local, so the parent's inverse goes on the left. Normalizing
// keeps rounding from building up over repeated calls.
void Transform::SetRotation(Quat q) {
  q = q.Normalized();
  localRotation_ =
      owner_->parent_ ? (owner_->parent_->transform_.rotation().Inverse() * q).Normalized() : q;
  Touch();
}

// Takes the largest stamp on the way up to the root, so a newer stamp on an ancestor shows up here
// without the children being visited.
uint64_t Transform::ChainStamp() const {
  uint64_t s = stamp_;
  for (const GameObject* o = owner_->parent_; o; o = o->parent_)
    s = std::max(s, o->transform_.stamp_);
  return s;
}

void Transform::LookAt(Vec3 target, Vec3 up) {
  Vec3 d = target - position();
  // A target at the object's own position gives no direction, so the rotation stays as it is.
  if (d.SqrLength() < 1e-12f) return;
  SetRotation(Quat::LookRotation(d, up));
}

// A transform counts as its own child. SetParent relies on that to refuse putting an object under
// itself.
bool Transform::IsChildOf(const Transform& other) const {
  for (const GameObject* o = owner_; o; o = o->parent_)
    if (o == other.owner_) return true;
  return false;
}

// Refuses a parent from another world or from the object's own subtree, which would close a loop
// that the upward walks could not leave. A null parent makes the object a root.
bool Transform::SetParent(Transform* newParent, bool worldPositionStays) {
  GameObject* np = newParent ? newParent->owner_ : nullptr;
  if (np == owner_->parent_) return true;
  if (np && (&np->world() != &owner_->world() || newParent->IsChildOf(*this))) {
    owner_->world().log().Error("'" + owner_->name() + "' cannot be put under '" + np->name() +
                                "'");
    return false;
  }
  // Read before the links change, because both values are worked out through the old parent. Scale
  // is not carried over, so the object's size in the world can change.
  Vec3 pos = position();
  Quat rot = rotation();
  if (GameObject* old = owner_->parent_) std::erase(old->transform_.children_, owner_);
  owner_->parent_ = np;
  if (np) np->transform_.children_.push_back(owner_);
  Touch();
  if (worldPositionStays) {
    SetPosition(pos);
    SetRotation(rot);
  }
  // Comes last, because it may run hooks, and these should find the new parent and position in
  // place.
  owner_->RecomputeActive(np ? np->activeInHierarchy_ : true);
  return true;
}

// An index out of range throws std::out_of_range.
Transform& Transform::GetChild(std::size_t i) const {
  return children_.at(i)->transform_;
}

// Follows the path one child name at a time and takes the first match without going back. If two
// children are named "a" and only the second holds "b", "a/b" finds nothing. Inactive children are
// found too, and an empty path gives this transform itself.
Transform* Transform::Find(std::string_view path) const {
  const Transform* at = this;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Transform* next = nullptr;
    for (GameObject* c : at->children_)
      if (!c->destroyed_ && c->name_ == part) {
        next = &c->transform_;
        break;
      }
    if (!next) return nullptr;
    at = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<Transform*>(at);
}

// ---------------------------------------------------------------------------------------
// Component

Component::~Component() {
  // Frees sequences that are still waiting. The child handle is taken out before its parent's
  // frame, which stores it, is destroyed.
  for (auto& r : sequences_)
    if (r.handle) {
      Sequence::Handle h = r.handle;
      while (h) {
        Sequence::Handle child = std::exchange(h.promise().child, {});
        h.destroy();
        h = child;
      }
    }
}

Transform& Component::transform() const {
  return gameObject_->transform_;
}
World& Component::world() const {
  return *gameObject_->world_;
}

bool Component::isActiveAndEnabled() const {
  return enabled_ && !destroyed_ && gameObject_->activeInHierarchy_;
}

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // OnEnable or OnDisable runs inside this call, provided the component has awoken and its object
  // is active.
  gameObject_->world_->Refresh(*this);
}

void Component::SetUpdateResting(bool resting) {
  if (resting) {
    restingMoments_ |= kUpdateMoment;  // dropped from the list when a pass next meets it
    return;
  }
  if (!(restingMoments_ & kUpdateMoment)) return;
  restingMoments_ &= ~kUpdateMoment;
  if (started_ && onEnableCalled_ && !destroyed_)
    gameObject_->world_->Enlist(*this, World::ListOf(kUpdateMoment));
}

// ---------------------------------------------------------------------------------------
// GameObject

GameObject::GameObject(World* world, uint64_t id, std::string name)
    : world_(world), id_(id), name_(std::move(name)), transform_(this) {}

GameObject::~GameObject() = default;

// The back pointer, the id and the ownership are in place before Register, because that may call
// Awake at once. Ids come from the same counter as those of objects.
Component& GameObject::Attach(std::unique_ptr<Component> c) {
  Component& ref = *c;
  ref.gameObject_ = this;
  ref.id_ = world_->nextId_++;
  world_->componentsById_[ref.id_] = &ref;
  components_.push_back(std::move(c));
  world_->Register(ref);
  return ref;
}

void GameObject::SetStatic(bool isStatic) {
  if (static_ == isStatic) return;
  static_ = isStatic;
  ++world_->staticMoves_;
}

// Sets only the object's own flag. Below an inactive parent, SetActive(true) is remembered but has
// no effect until the parent becomes active.
void GameObject::SetActive(bool active) {
  if (activeSelf_ == active || destroyed_) return;
  activeSelf_ = active;
  RecomputeActive(parent_ ? parent_->activeInHierarchy_ : true);
}

void GameObject::RecomputeActive(bool parentActive) {
  // Flip the flags of the whole subtree first, so that hooks see a consistent hierarchy.
  std::vector<GameObject*> changed;
  std::function<void(GameObject&, bool)> walk = [&](GameObject& o, bool pa) {
    bool now = pa && o.activeSelf_;
    // An object whose result does not change cannot change its children's either, so the walk
    // leaves out that whole branch.
    if (now == o.activeInHierarchy_) return;
    o.activeInHierarchy_ = now;
    changed.push_back(&o);
    for (GameObject* c : o.transform_.children_) walk(*c, now);
  };
  walk(*this, parentActive);
  // Passes the flag as it stands now, since a hook that ran earlier in this loop may have flipped
  // it again.
  for (GameObject* o : changed) world_->ActiveChanged(*o, o->activeInHierarchy_);
}

// Calls f on a parent before its children. An inactive object hides its whole subtree unless
// includeInactive is set. Looping by index tolerates children that f adds.
void GameObject::Visit(const std::function<void(GameObject&)>& f, bool includeInactive) {
  if (destroyed_ || (!includeInactive && !activeInHierarchy_)) return;
  f(*this);
  for (std::size_t i = 0; i < transform_.children_.size(); ++i)
    transform_.children_[i]->Visit(f, includeInactive);
}

// Calls each handler with this name on the object's live components and returns how many ran.
// Argument count and types must match exactly: a handler taking (int) that is given a string is
// logged and not counted.
int GameObject::SendMessage(std::string_view name, const Args& args) {
  int delivered = 0;
  for (std::size_t i = 0; i < components_.size(); ++i) {
    Component* c = components_[i].get();
    if (c->destroyed_) continue;
    for (std::size_t h = 0; h < c->handlers_.size(); ++h) {
      const Component::Handler& handler = c->handlers_[h];
      if (handler.name != name) continue;
      bool fits = handler.types.size() == args.size();
      for (std::size_t a = 0; fits && a < args.size(); ++a)
        fits = std::string_view(handler.types[a]) == ArgTypeName(args[a]);
      if (!fits) {
        std::string want, got;
        for (auto* t : handler.types) want += std::string(want.empty() ? "" : ", ") + t;
        for (auto& a : args) got += std::string(got.empty() ? "" : ", ") + ArgTypeName(a);
        world_->log().Error("'" + name_ + "': '" + std::string(name) + "' takes (" + want +
                            "), was given (" + got + ")");
        continue;
      }
      handler.call(args);
      ++delivered;
    }
  }
  return delivered;
}

// ---------------------------------------------------------------------------------------
// World

// By index: a system may be added while the others are being called.
template <class F>
void World::ForEachSystem(F&& f) {
  for (std::size_t i = 0; i < systems_.size(); ++i) f(*systems_[i].second);
}

int World::ListOf(uint8_t moment) {
  switch (moment) {
    case Component::kFixedUpdateMoment:
      return 0;
    case Component::kUpdateMoment:
      return 1;
    case Component::kLateUpdateMoment:
      return 2;
    default:
      return 3;
  }
}

static uint8_t ListBit(int list) {
  return list == 4 ? uint8_t(16) : uint8_t(1u << list);
}

void World::Enlist(Component& c, int list) {
  const uint8_t bit = ListBit(list);
  if (c.listed_ & bit) return;
  c.listed_ |= bit;
  FrameList& l = frameLists_[list];
  std::vector<Component*>& v = l.items;
  if (v.empty() || v.back()->id_ < c.id_) {
    v.push_back(&c);
    return;
  }
  auto at = std::lower_bound(v.begin(), v.end(), c.id_,
                             [](const Component* x, uint64_t id) { return x->id_ < id; });
  const std::size_t pos = static_cast<std::size_t>(at - v.begin());
  v.insert(at, &c);
  // Behind the one being called: it keeps its place, this one waits for the next pass.
  if (l.walking && pos <= l.at) ++l.at;
}

void World::EnlistMoments(Component& c) {
  for (uint8_t m : {Component::kFixedUpdateMoment, Component::kUpdateMoment,
                    Component::kLateUpdateMoment, Component::kOnGUIMoment})
    if (!((c.unusedMoments_ | c.restingMoments_) & m)) Enlist(c, ListOf(m));
}

void World::Prune(int list) {
  FrameList& l = frameLists_[list];
  if (!l.stale || l.walking) return;
  l.stale = false;
  const uint8_t bit = ListBit(list);
  std::erase_if(l.items, [&](Component* c) {
    bool keep = list == kSequenceList ? !c->destroyed_ && !c->sequences_.empty()
                                      : !c->destroyed_ && c->started_ && c->onEnableCalled_ &&
                                            !((c->unusedMoments_ | c->restingMoments_) & bit);
    if (!keep) c->listed_ &= ~bit;
    return !keep;
  });
}

// By index, the list may grow while its components are called; only those created before the
// pass began are called.
template <class F>
void World::ForEachListed(int list, F&& f) {
  Prune(list);
  FrameList& l = frameLists_[list];
  struct Walk {
    FrameList& l;
    ~Walk() { l.walking = false; }
  } walk{l};
  l.walking = true;
  const uint64_t bound = nextId_;
  for (l.at = 0; l.at < l.items.size(); ++l.at) {
    Component* c = l.items[l.at];
    if (c->id_ >= bound) break;
    f(*c);
  }
}

template <class F>
void World::ForEachLive(uint8_t moment, F&& f) {
  FrameList& l = frameLists_[ListOf(moment)];
  ForEachListed(ListOf(moment), [&](Component& c) {
    if (!((c.unusedMoments_ | c.restingMoments_) & moment) && c.started_ && c.onEnableCalled_ &&
        !c.destroyed_) {
      f(c);
      if (c.unusedMoments_ & moment) l.stale = true;
    } else {
      l.stale = true;
    }
  });
}

void World::ResumeAll(Sequence::Wake phase) {
  FrameList& l = frameLists_[kSequenceList];
  ForEachListed(kSequenceList, [&](Component& c) {
    if (!c.sequences_.empty() && !c.destroyed_ && c.gameObject_->activeInHierarchy_)
      c.ResumeSequences(phase);
    if (c.sequences_.empty() || c.destroyed_) l.stale = true;
  });
}

World::World(WorldOptions o)
    : name_(std::move(o.name)),
      headless_(o.headless),
      content_(o.content ? std::move(o.content) : std::make_shared<Content>()),
      prefs_(o.prefs ? std::move(o.prefs) : std::make_shared<Preferences>()),
      log_(name_),
      random_(o.seed) {
  log_.SetEcho(o.echoLog);
  log_.SetCapture(o.captureLog);
  prefs_->SetLog(&log_);
}

// Objects go first, while the systems still exist to be told of it. Preferences are saved after
// the last OnDestroy could change them, and the log pointer is cleared because a shared store can
// outlive this world.
World::~World() {
  UnloadAll();
  systems_.clear();
  prefs_->Save();
  prefs_->SetLog(nullptr);
}

GameObject& World::CreateObject(std::string name, GameObject* parent) {
  auto obj = std::unique_ptr<GameObject>(new GameObject(this, nextId_++, std::move(name)));
  GameObject& ref = *obj;
  objects_.push_back(std::move(obj));
  byId_[ref.id_] = &ref;
  if (parent) {
    ref.parent_ = parent;
    parent->transform_.children_.push_back(&ref);
    // Copied without calling hooks, since a new object has no components yet.
    ref.activeInHierarchy_ = parent->activeInHierarchy_;
  }
  return ref;
}

// Holds back Awake while build runs, so that fields can be filled in first. Builds may nest, and
// only the outermost one awakens the objects. It does so even after an exception, so that objects
// already made are not left waiting.
void World::Build(const std::function<void()>& build) {
  ++building_;
  try {
    build();
  } catch (...) {
    if (--building_ == 0) AwakenPending();
    throw;
  }
  if (--building_ == 0) AwakenPending();
}

void World::AwakenPending() {
  // The list is taken over first, because hooks may queue more objects while this one is being
  // walked. An object queued once per component does no harm: Refresh acts only when something
  // differs.
  std::vector<GameObject*> pending = std::move(pendingAwake_);
  pendingAwake_.clear();
  for (GameObject* o : pending)
    if (!o->destroyed_)
      for (std::size_t i = 0; i < o->components_.size(); ++i) Refresh(*o->components_[i]);
}

// Places the object inside the build, so that Awake already sees its final position and rotation.
// An unknown template, or an exception while building, is logged and gives null.
GameObject* World::Instantiate(std::string_view templateName, Vec3 position, Quat rotation) {
  auto it = content_->templates.find(templateName);
  if (it == content_->templates.end()) {
    log_.Error("no template named '" + std::string(templateName) + "'");
    return nullptr;
  }
  GameObject* made = nullptr;
  try {
    Build([&] {
      made = &it->second(*this);
      made->transform_.SetPosition(position);
      made->transform_.SetRotation(rotation);
    });
  } catch (const std::exception& e) {
    log_.Error("template '" + std::string(templateName) + "' could not be built: " + e.what());
    return nullptr;
  }
  return made;
}

bool World::HasTemplate(std::string_view templateName) const {
  return content_->templates.find(templateName) != content_->templates.end();
}

void World::Register(Component& c) {
  live_.push_back(&c);
  // Marks lists kept per component type as out of date.
  ++componentGeneration_;
  unstarted_.push_back(&c);
  if (building_ > 0)
    pendingAwake_.push_back(c.gameObject_);
  else
    Refresh(c);
}

// Brings a component's Awake/OnEnable/OnDisable up to date with its flags.
void World::Refresh(Component& c) {
  if (c.destroyed_) return;
  GameObject& o = *c.gameObject_;
  if (!c.awoken_) {
    // Inside a build, awakening waits until the builder has filled in the fields.
    if (!o.activeInHierarchy_ || building_ > 0) return;
    c.awoken_ = true;
    c.Awake();
    if (c.destroyed_) return;
  }
  bool want = c.enabled_ && o.activeInHierarchy_ && !o.destroyed_;
  if (want == c.onEnableCalled_) return;
  c.onEnableCalled_ = want;
  if (want) {
    if (c.started_)
      EnlistMoments(c);
    else
      startsDue_ = true;
    c.OnEnable();
  } else {
    c.OnDisable();
  }
}

// Sequences stop before OnDisable is called, and systems hear of the change after the components.
// Inside a build, activated objects are queued too, because Refresh puts off their Awake.
void World::ActiveChanged(GameObject& o, bool active) {
  if (!active)
    for (auto& c : o.components_) c->StopAllSequences();
  if (building_ > 0 && active) pendingAwake_.push_back(&o);
  for (std::size_t i = 0; i < o.components_.size(); ++i) Refresh(*o.components_[i]);
  ForEachSystem([&](WorldSystem& s) { s.OnObjectActiveChanged(o, active); });
}

// Stores the id, not the pointer, so an object that is gone by then is simply not found. A delay
// of 2 at time 5 falls due once the game clock reaches 7.
void World::Destroy(GameObject& obj, double delaySeconds) {
  if (obj.destroyed_) return;
  if (delaySeconds > 0) {
    timedDestroys_.emplace_back(clock_.time_ + delaySeconds, obj.id_);
    return;
  }
  toDestroy_.push_back(obj.id_);
}

void World::Destroy(Component& c) {
  if (!c.destroyed_) componentsToDestroy_.push_back(&c);
}

// Runs the destroy hooks at once but leaves the memory to the next FinishDestroys, since callers
// further up may still hold the object.
void World::Discard(GameObject& obj) {
  DestroyNow(obj);
  needsCompaction_ = true;
}

void World::ForgetInstance(Component* c) {
  std::erase_if(instances_, [c](const auto& kv) { return kv.second == c; });
}

// Calls OnDisable before OnDestroy, and OnDestroy only for a component that has awoken. The
// enabled flag drops before the hook, so a Refresh made from there does not call OnDisable again.
void World::RetireComponent(Component& c) {
  if (c.destroyed_) return;
  if (c.onEnableCalled_) {
    c.onEnableCalled_ = false;
    c.OnDisable();
  }
  c.StopAllSequences();
  if (c.awoken_) c.OnDestroy();
  c.destroyed_ = true;
  componentsById_.erase(c.id_);
  ForgetInstance(&c);
}

void World::DestroyNow(GameObject& root) {
  if (root.destroyed_) return;
  // The subtree is listed before the first hook runs, parents ahead of children, so changes that
  // hooks make to the child lists cannot upset the loop.
  std::vector<GameObject*> subtree;
  std::function<void(GameObject&)> collect = [&](GameObject& o) {
    subtree.push_back(&o);
    for (GameObject* c : o.transform_.children_) collect(*c);
  };
  collect(root);
  for (GameObject* o : subtree) {
    ForEachSystem([&](WorldSystem& s) { s.OnObjectDestroyed(*o); });
    for (std::size_t i = 0; i < o->components_.size(); ++i) RetireComponent(*o->components_[i]);
    o->destroyed_ = true;
  }
  // Only the root is unlinked from outside; the links inside the subtree stay until its objects
  // are freed.
  if (GameObject* p = root.parent_) std::erase(p->transform_.children_, &root);
  root.parent_ = nullptr;
}

void World::FinishDestroys() {
  for (std::size_t i = 0; i < timedDestroys_.size();) {
    if (clock_.time_ >= timedDestroys_[i].first - 1e-9) {
      toDestroy_.push_back(timedDestroys_[i].second);
      timedDestroys_.erase(timedDestroys_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  bool any = false;
  // OnDestroy may destroy more; keep going until nothing is left.
  while (!toDestroy_.empty() || !componentsToDestroy_.empty()) {
    std::vector<uint64_t> ids = std::move(toDestroy_);
    toDestroy_.clear();
    for (uint64_t id : ids)
      if (auto it = byId_.find(id); it != byId_.end()) {
        DestroyNow(*it->second);
        any = true;
      }
    std::vector<Component*> comps = std::move(componentsToDestroy_);
    componentsToDestroy_.clear();
    for (Component* c : comps) {
      RetireComponent(*c);
      any = true;
    }
  }
  if (!any && !needsCompaction_) return;
  needsCompaction_ = false;
  ++componentGeneration_;  // the per-type lists may hold components freed below
  std::erase_if(live_, [](Component* c) { return c->destroyed_ || c->gameObject_->destroyed_; });
  std::erase_if(unstarted_,
                [](Component* c) { return c->destroyed_ || c->gameObject_->destroyed_; });
  for (FrameList& l : frameLists_)
    std::erase_if(l.items,
                  [](Component* c) { return c->destroyed_ || c->gameObject_->destroyed_; });
  for (auto& o : objects_) {
    if (o->destroyed_) continue;
    std::erase_if(o->components_,
                  [](const std::unique_ptr<Component>& c) { return c->destroyed_; });
  }
  for (auto& o : objects_)
    if (o->destroyed_) byId_.erase(o->id_);
  std::erase_if(objects_, [](const std::unique_ptr<GameObject>& o) { return o->destroyed_; });
}

// Queues only the roots, as DestroyNow takes each subtree along. Delayed destroys are dropped
// because all their objects go now.
void World::UnloadAll() {
  ForEachSystem([&](WorldSystem& s) { s.OnSceneUnload(); });
  for (auto& o : objects_)
    if (!o->parent_) toDestroy_.push_back(o->id_);
  timedDestroys_.clear();
  FinishDestroys();
  instances_.clear();
}

// A destroyed object stays in the map until FinishDestroys clears it, so its flag is tested as
// well.
GameObject* World::ObjectById(uint64_t id) const {
  auto it = byId_.find(id);
  return it == byId_.end() || it->second->destroyed_ ? nullptr : it->second;
}

Component* World::ComponentById(uint64_t id) const {
  auto it = componentsById_.find(id);
  return it == componentsById_.end() || it->second->gameObject_->destroyed_ ? nullptr : it->second;
}

// A plain name matches the first active object at any depth, in creation order. A path matches
// from its last part upward: "a/b" finds a b directly under an a anywhere, and "/a/b" only if that
// a is a root.
GameObject* World::Find(std::string_view path) const {
  if (path.find('/') == std::string_view::npos) {
    for (auto& o : objects_)
      if (!o->destroyed_ && o->activeInHierarchy_ && o->name_ == path) return o.get();
    return nullptr;
  }
  bool anchored = path.front() == '/';
  if (anchored) path.remove_prefix(1);
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  for (auto& o : objects_) {
    if (o->destroyed_ || !o->activeInHierarchy_ || o->name_ != parts.back()) continue;
    const GameObject* at = o.get();
    bool ok = true;
    for (std::size_t i = parts.size() - 1; i-- > 0;) {
      at = at->parent_;
      if (!at || at->name_ != parts[i]) {
        ok = false;
        break;
      }
    }
    // at now stands on the object matching the first part, which must be a root when the path
    // began with a slash.
    if (ok && (!anchored || !at->parent_)) return o.get();
  }
  return nullptr;
}

GameObject* World::FindWithTag(std::string_view tag) const {
  for (auto& o : objects_)
    if (!o->destroyed_ && o->activeInHierarchy_ && o->tag_ == tag) return o.get();
  return nullptr;
}

std::vector<GameObject*> World::FindGameObjectsWithTag(std::string_view tag) const {
  std::vector<GameObject*> out;
  for (auto& o : objects_)
    if (!o->destroyed_ && o->activeInHierarchy_ && o->tag_ == tag) out.push_back(o.get());
  return out;
}

// Unlike the searches by name or tag, this includes inactive objects.
std::vector<GameObject*> World::Roots() const {
  std::vector<GameObject*> out;
  for (auto& o : objects_)
    if (!o->destroyed_ && !o->parent_) out.push_back(o.get());
  return out;
}

bool World::HasScene(int number) const {
  return content_->scenes.count(number) > 0;
}

// Only records the request; the switch happens near the end of Step. A later valid call in the
// same frame replaces it.
void World::LoadScene(int number) {
  if (!HasScene(number)) {
    log_.Error("there is no scene " + std::to_string(number));
    return;
  }
  pendingScene_ = number;
}

// Hundreds of components that never start (disabled ones) wait in `unstarted_`: the walk is
// made only when one may have been enabled since the last.
void World::RunStarts() {
  if (!startsDue_) return;
  startsDue_ = false;
  try {
    for (std::size_t i = 0; i < unstarted_.size(); ++i) {
      Component* c = unstarted_[i];
      if (c->started_ || !c->onEnableCalled_ || c->destroyed_) continue;
      c->started_ = true;
      EnlistMoments(*c);
      c->Start();
    }
  } catch (...) {
    startsDue_ = true;
    std::erase_if(unstarted_, [](Component* c) { return c->started_; });
    throw;
  }
  std::erase_if(unstarted_, [](Component* c) { return c->started_; });
}

void World::Step(double realDt) {
  // Written as a negation so that NaN becomes 0 along with negative values.
  if (!(realDt >= 0)) realDt = 0;
  Clock& t = clock_;
  t.unscaledDeltaTime_ = static_cast<float>(realDt);
  // Times accumulate in double precision so that long runs keep exact-looking sums.
  double dt = std::min<double>(realDt, t.maximumDeltaTime_) * t.timeScale_;
  // Only game time is capped and scaled. With realDt 2, a maximum of 0.1 and a scale of 0.5, game
  // time gains 0.05 and unscaled time 2.
  t.deltaTime_ = static_cast<float>(dt);
  ++t.frameCount_;
  t.time_ += dt;
  t.unscaledTime_ += realDt;

  phase_ = Phase::Dispatch;
  ForEachSystem([&](WorldSystem& s) { s.OnDispatch(); });
  RunStarts();

  phase_ = Phase::FixedStep;
  t.accumulator_ += dt;
  const double fixed = t.fixedDeltaTime_;
  // Runs as many whole steps as have built up and carries the rest over. With a step of 0.02, a dt
  // of 0.05 runs two steps and leaves 0.01.
  while (t.accumulator_ + 1e-9 >= fixed) {
    t.accumulator_ -= fixed;
    t.inFixedStep_ = true;
    ForEachLive(Component::kFixedUpdateMoment, [](Component& c) { c.FixedUpdate(); });
    ForEachSystem([&](WorldSystem& s) { s.OnFixedStep(static_cast<float>(fixed)); });
    // Counted before sequences resume, so a wait begun in this step's FixedUpdate ends now, while
    // one begun during the resuming lasts until the next step.
    ++t.fixedStepCount_;
    t.fixedTime_ += fixed;
    ResumeAll(Sequence::Wake::FixedStep);
    t.inFixedStep_ = false;
  }

  // Catches components that were created or enabled during the fixed steps, so that Start precedes
  // their first Update.
  RunStarts();
  phase_ = Phase::Update;
  ForEachLive(Component::kUpdateMoment, [](Component& c) { c.Update(); });

  phase_ = Phase::Sequences;
  // Waits begun earlier in this frame stay asleep, because they need a higher frame count than the
  // one they recorded.
  ResumeAll(Sequence::Wake::Frame);
  ForEachSystem([&](WorldSystem& s) { s.OnAfterUpdate(); });

  phase_ = Phase::LateUpdate;
  ForEachLive(Component::kLateUpdateMoment, [](Component& c) { c.LateUpdate(); });

  phase_ = Phase::Overlay;
  ForEachLive(Component::kOnGUIMoment, [](Component& c) { c.OnGUI(); });

  phase_ = Phase::Render;
  ForEachSystem([&](WorldSystem& s) { s.OnRender(); });

  phase_ = Phase::EndOfFrame;
  FinishDestroys();
  if (pendingScene_ >= 0) {
    int n = pendingScene_;
    // Cleared before the scene is built, so that a load requested by the new scene is kept for the
    // next frame.
    pendingScene_ = -1;
    UnloadAll();
    scene_ = n;
    try {
      Build([&] { content_->scenes.at(n)(*this); });
    } catch (const std::exception& e) {
      log_.Error("scene " + std::to_string(n) + " could not be built: " + e.what());
    }
  }
  // Changes are written once per frame at most, and a failed save is not repeated until another
  // change is made.
  if (prefs_->dirty() && !prefs_->saveFailed()) prefs_->Save();
  ForEachSystem([&](WorldSystem& s) { s.OnEndOfFrame(); });
  phase_ = Phase::Idle;
}

}  // namespace sb
