// Animators, clip players and the system that advances them after each frame's updates.
#include "platform/animation.h"

#include <algorithm>
#include <cmath>

namespace sb {

namespace {

// Brings `t` into one loop. fmod keeps the sign of `t`, so a negative rest is lifted by one
// length: -0.25 with length 1 gives 0.75.
float Wrap(float t, float length) {
  if (length <= 0) return 0;
  float r = std::fmod(t, length);
  return r < 0 ? r + length : r;
}

// Calls `fire` for every event whose time, repeated every `length` when looping, lies in
// [from, to) (or [from, to] when `inclusiveEnd`).
template <class F>
void EventsBetween(const AnimationClip& clip, float from, float to, bool inclusiveEnd, F&& fire) {
  // Time running backwards, as with a negative speed, fires nothing.
  if (to < from) return;
  // Events go out in the order of the clip's list, and `fire` returning false ends the whole scan.
  for (const AnimationEvent& e : clip.events) {
    // Without a loop an event has a single time, so one range check settles it.
    if (!clip.loop || clip.length <= 0) {
      if (e.time >= from && (e.time < to || (inclusiveEnd && e.time <= to))) {
        if (!fire(e)) return;
      }
      continue;
    }
    // First repetition not before `from`: an event at 0.2 in a clip of length 1 with `from` 1.1
    // gives ceil(0.9) = 1, so it is due at 1.2. A long step goes on to 2.2, 3.2 and so forth.
    float k0 = std::ceil((from - e.time) / clip.length);
    for (float k = k0;; k += 1) {
      float at = e.time + k * clip.length;
      // Float rounding can put the computed time just before `from`; that repetition belongs to
      // the previous step.
      if (at < from) continue;
      if (!(at < to || (inclusiveEnd && at <= to))) break;
      if (!fire(e)) return;
    }
  }
}

}  // namespace

// Expects keys in ascending time. Times before the first key or after the last hold that key's
// value, and a track without keys gives a zero offset.
Vec3 AnimationClip::Sample(const BoneTrack& track, float t) const {
  if (track.keys.empty()) return {};
  t = loop ? Wrap(t, length) : std::clamp(t, 0.0f, length);
  if (t <= track.keys.front().first) return track.keys.front().second;
  for (std::size_t i = 1; i < track.keys.size(); ++i) {
    auto& [t1, v1] = track.keys[i];
    if (t <= t1) {
      auto& [t0, v0] = track.keys[i - 1];
      // Share of the way between the two keys: keys at 0 and 1 with values 10 and 30 give 15 at
      // time 0.25. The test keeps a span of zero out of the division.
      float u = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0f;
      return Lerp(v0, v1, u);
    }
  }
  return track.keys.back().second;
}

// Returns a pointer into `states`, which holds until that vector is changed. With equal names the
// first wins.
const AnimatorState* AnimatorController::FindState(std::string_view n) const {
  for (const auto& s : states)
    if (s.name == n) return &s;
  return nullptr;
}

// The map keeps ownership; the caller gets a plain pointer, or null for an unknown name.
const AnimationClip* AnimatorController::FindClip(std::string_view n) const {
  auto it = clips.find(n);
  return it == clips.end() ? nullptr : it->second.get();
}

// Returns the first problem as text, or an empty string for a usable controller. Init refuses a
// controller that fails, and the code that later follows state and clip pointers without a null
// check depends on that.
std::string AnimatorController::Validate() const {
  auto param = [&](const std::string& n) -> const AnimatorParam* {
    for (const auto& p : params)
      if (p.name == n) return &p;
    return nullptr;
  };
  if (states.empty()) return "controller '" + name + "' has no states";
  for (const auto& s : states) {
    // A state with blend entries ignores its own clip, so that name is checked just for states
    // without them.
    if (s.blend.empty() && !FindClip(s.clip))
      return "state '" + s.name + "' plays unknown clip '" + s.clip + "'";
    for (const auto& b : s.blend)
      if (!FindClip(b.clip)) return "state '" + s.name + "' blends unknown clip '" + b.clip + "'";
    // Weights reads both names through GetFloat, which gives 0 for a missing parameter or another
    // type and would quietly skew the blend.
    if (!s.blend.empty()) {
      for (const auto* n : {&s.blendX, &s.blendY}) {
        const AnimatorParam* p = param(*n);
        if (!p || p->type != ParamType::Float)
          return "state '" + s.name + "' blends by '" + *n + "', which is no float parameter";
      }
    }
  }
  for (const auto& t : transitions) {
    // An empty `from` stands for any state, so it is not looked up.
    if (!t.from.empty() && !FindState(t.from))
      return "a transition starts at unknown state '" + t.from + "'";
    if (!FindState(t.to)) return "a transition leads to unknown state '" + t.to + "'";
    for (const auto& c : t.conditions) {
      const AnimatorParam* p = param(c.param);
      if (!p) return "a transition to '" + t.to + "' tests unknown parameter '" + c.param + "'";
      bool boolish = p->type == ParamType::Bool || p->type == ParamType::Trigger;
      bool boolOp = c.op == CondOp::If || c.op == CondOp::IfNot;
      // Bools and triggers go with If and IfNot, numbers with the comparisons. Greater on a bool
      // is refused, and so is If on an int.
      if (boolish != boolOp)
        return "a transition to '" + t.to + "' tests '" + c.param + "' the wrong way";
      // Holds compares the integer field for these two operators, and a float parameter does not
      // keep its value there.
      if (p->type == ParamType::Float && (c.op == CondOp::Equals || c.op == CondOp::NotEquals))
        return "a transition to '" + t.to + "' compares float '" + c.param + "' for equality";
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------

AnimationSystem& AnimationSystem::Of(World& w) {
  // One system serves the whole world and is created on first use.
  if (auto* s = w.GetSystem<AnimationSystem>()) return *s;
  auto& s = w.AddSystem<AnimationSystem>();
  s.world_ = &w;
  return s;
}

void AnimationSystem::Add(Animator* a) {
  // A second entry for the same animator would advance it twice a frame.
  if (std::find(animators_.begin(), animators_.end(), a) == animators_.end())
    animators_.push_back(a);
}

void AnimationSystem::Remove(Animator* a) {
  std::erase(animators_, a);
}

void AnimationSystem::OnAfterUpdate() {
  lastDeltaTime = world_->time().deltaTime();
  // The copy keeps the iteration valid while handlers change the list. The search in the live list
  // comes before the pointer is followed, so an animator removed earlier in this pass is skipped,
  // and one added during it waits for the next frame.
  std::vector<Animator*> now = animators_;  // events may enable or disable animators
  for (Animator* a : now)
    if (std::find(animators_.begin(), animators_.end(), a) != animators_.end())
      a->Advance(lastDeltaTime);
}

// ---------------------------------------------------------------------------------------

void Animator::Awake() {
  Init();
}

// Runs once a controller is present (at Awake, or later when it is given afterwards).
void Animator::Init() {
  if (initialised_ || !controller) return;
  // Set before validation, so a bad controller is reported once and later calls return at once.
  initialised_ = true;
  if (std::string why = controller->Validate(); !why.empty()) {
    world().log().Error("animator on '" + gameObject().name() + "': " + why);
    // Without a controller, Advance and normalizedTime return early and Play logs an error.
    controller = nullptr;
    return;
  }
  for (const auto& p : controller->params)
    values_[p.name] = Value{p.type, p.defaultFloat, p.defaultInt, p.defaultBool};
  // Looks the bones up now, while they stand in their rest pose: Bone stores the rotation it
  // finds, and ApplyPose builds on it later.
  for (const auto& [name, clip] : controller->clips)
    for (const auto& track : clip->tracks) Bone(track.bone);
  for (const auto* b : {&headBone, &leftHandBone, &rightHandBone})
    if (!b->empty()) Bone(*b);
  Enter(controller->states.front(), 0);
}

// Caches the transform with its rotation at the first lookup. A failed lookup is cached as null
// too, so the hierarchy is searched once per path.
Transform* Animator::Bone(const std::string& path) {
  auto it = bones_.find(path);
  if (it != bones_.end()) return it->second.first;
  Transform* t = transform().Find(path);
  bones_[path] = {t, t ? t->localRotation() : Quat{}};
  return t;
}

void Animator::OnEnable() {
  AnimationSystem::Of(world()).Add(this);
}
void Animator::OnDisable() {
  // Uses GetSystem instead of Of, so that disabling does not create a system just to leave it.
  if (auto* s = world().GetSystem<AnimationSystem>()) s->Remove(this);
}

void Animator::WarnOnce(const std::string& text) {
  if (std::find(warned_.begin(), warned_.end(), text) != warned_.end()) return;
  // Caps the memory at 64 texts. A new text beyond that is still logged, but again on each call.
  if (warned_.size() < 64) warned_.push_back(text);
  world().log().Error("animator on '" + gameObject().name() + "': " + text);
}

// Runs Init first, so setters work before Awake once a controller is there. A type mismatch counts
// as a missing parameter; `quiet` is for callers that expect one.
Animator::Value* Animator::Param(std::string_view name, ParamType type, bool quiet) {
  Init();
  auto it = values_.find(name);
  if (it == values_.end() || it->second.type != type) {
    if (!quiet) WarnOnce("no parameter '" + std::string(name) + "' of that type");
    return nullptr;
  }
  return &it->second;
}

// Neither initialises nor warns, so a getter called before Init gives 0 or false, not the
// controller's default.
const Animator::Value* Animator::Param(std::string_view name, ParamType type) const {
  auto it = values_.find(name);
  return it == values_.end() || it->second.type != type ? nullptr : &it->second;
}

void Animator::SetFloat(std::string_view n, float v) {
  if (auto* p = Param(n, ParamType::Float)) p->f = v;
}
void Animator::SetInteger(std::string_view n, int v) {
  if (auto* p = Param(n, ParamType::Int)) p->i = v;
}
void Animator::SetBool(std::string_view n, bool v) {
  if (auto* p = Param(n, ParamType::Bool)) p->b = v;
}
// The trigger stays set until Advance takes a transition that tests it.
void Animator::SetTrigger(std::string_view n) {
  if (auto* p = Param(n, ParamType::Trigger)) p->b = true;
}
float Animator::GetFloat(std::string_view n) const {
  auto* p = Param(n, ParamType::Float);
  return p ? p->f : 0.0f;
}
int Animator::GetInteger(std::string_view n) const {
  auto* p = Param(n, ParamType::Int);
  return p ? p->i : 0;
}
bool Animator::GetBool(std::string_view n) const {
  auto* p = Param(n, ParamType::Bool);
  return p ? p->b : false;
}

// Switches without a fade, and restarts the state from 0 even when it is already the current one.
// An unknown name leaves the current state running.
void Animator::Play(std::string_view state) {
  Init();
  const AnimatorState* s = controller ? controller->FindState(state) : nullptr;
  if (!s) {
    world().log().Error("animator on '" + gameObject().name() + "': no state '" +
                        std::string(state) + "'");
    return;
  }
  Enter(*s, 0);
}

// The state being left keeps the time it had; previousTime_ does not advance, so a fade blends out
// of a frozen pose. Entering again during a fade drops the older state at once.
void Animator::Enter(const AnimatorState& s, float fade) {
  previous_ = current_;
  previousTime_ = stateTime_;
  // The first state has nothing to fade from.
  fade_ = fadeLeft_ = previous_.empty() ? 0 : fade;
  current_ = s.name;
  stateTime_ = 0;
  // Tells FireEvents that a handler changed the state, even when the same state was entered again.
  ++generation_;
}

std::vector<std::pair<const AnimationClip*, float>> Animator::Weights(
    const AnimatorState& s) const {
  std::vector<std::pair<const AnimationClip*, float>> out;
  if (s.blend.empty()) {
    out.emplace_back(controller->FindClip(s.clip), 1.0f);
    return out;
  }
  float x = GetFloat(s.blendX), y = GetFloat(s.blendY);
  float total = 0;
  for (const auto& b : s.blend) {
    float d2 = (b.x - x) * (b.x - x) + (b.y - y) * (b.y - y);
    // Practically on the entry, where the division would blow up: it takes the full weight and the
    // entries gathered so far are dropped.
    if (d2 < 1e-8f) {
      out.assign(1, {controller->FindClip(b.clip), 1.0f});
      return out;
    }
    out.emplace_back(controller->FindClip(b.clip), 1.0f / d2);
    total += 1.0f / d2;
  }
  for (auto& [c, w] : out) w /= total;
  return out;
}

// Not wrapped, so it counts loops: 3 seconds into a state 2 seconds long gives 1.5. A blend's
// length is the weighted mean of its clips' lengths.
float Animator::normalizedTime() const {
  const AnimatorState* s = controller ? controller->FindState(current_) : nullptr;
  if (!s) return 0;
  float length = 0;
  for (auto& [c, w] : Weights(*s)) length += c->length * w;
  return length > 0 ? stateTime_ / length : 0;
}

bool Animator::Holds(const Condition& c) {
  auto it = values_.find(c.param);
  if (it == values_.end()) return false;
  const Value& v = it->second;
  switch (c.op) {
    case CondOp::Greater:
      return v.type == ParamType::Int ? v.i > c.threshold : v.f > c.threshold;
    case CondOp::Less:
      return v.type == ParamType::Int ? v.i < c.threshold : v.f < c.threshold;
    case CondOp::Equals:
      // The threshold is cut towards zero, so 2.9 equals the integer 2 here, while Greater and
      // Less use it uncut.
      return v.i == static_cast<int>(c.threshold);
    case CondOp::NotEquals:
      return v.i != static_cast<int>(c.threshold);
    case CondOp::If:
      return v.b;
    case CondOp::IfNot:
      return !v.b;
  }
  return false;
}

// The range leaves out its end, so an event at exactly 0.5 fires in the step that starts there and
// not in the one that ends there.
void Animator::FireEvents(const AnimationClip& clip, float from, float to) {
  // Handlers run inside SendMessage and may change state, disable or destroy this animator. The
  // check after each event then stops the rest, which belong to a state no longer playing.
  uint64_t gen = generation_;
  EventsBetween(clip, from, to, false, [&](const AnimationEvent& e) {
    Args args;
    if (e.argument) args.push_back(*e.argument);
    if (gameObject().SendMessage(e.function, args) == 0)
      WarnOnce("event '" + e.function + "' of clip '" + clip.name + "' has no receiver");
    return gen == generation_ && !destroyed() && isActiveAndEnabled();
  });
}

// Order within a frame: transition, time, events, pose, IK. A transition taken now already moves
// the new state by this step.
void Animator::Advance(float dt) {
  Init();
  if (!controller || current_.empty()) return;
  // Transitions: the first whose conditions hold, from this state or from any state.
  for (const Transition& t : controller->transitions) {
    if (!t.from.empty() && t.from != current_) continue;
    // An any-state transition would otherwise restart its own target each frame while its
    // conditions hold.
    if (t.from.empty() && t.to == current_) continue;
    // Judged by the time before this step: exit time 0.9 in a state 2 seconds long waits until 1.8
    // seconds have been played.
    if (t.exitTime && normalizedTime() < *t.exitTime) continue;
    // With no conditions this is true, so such a transition waits for its exit time alone.
    bool all = std::all_of(t.conditions.begin(), t.conditions.end(),
                           [&](const Condition& c) { return Holds(c); });
    if (!all) continue;
    // Uses up the triggers this transition tested; other triggers stay set. Conditions on other
    // types are expected here, hence the quiet lookup.
    for (const Condition& c : t.conditions)
      if (auto* p = Param(c.param, ParamType::Trigger, true)) p->b = false;
    Enter(*controller->FindState(t.to), t.duration);
    // One transition per frame, in the controller's order.
    break;
  }
  const AnimatorState* s = controller->FindState(current_);
  float step = dt * speed * s->speed;
  float from = stateTime_;
  stateTime_ += step;
  // The fade runs on plain frame time, unaffected by the speed factors that scale the state's own
  // time.
  if (fadeLeft_ > 0) fadeLeft_ = std::max(0.0f, fadeLeft_ - dt);

  // Events come from the clip that weighs most, at its own time.
  auto weights = Weights(*s);
  // With equal weights the first entry is taken.
  auto heaviest = std::max_element(weights.begin(), weights.end(),
                                   [](auto& a, auto& b) { return a.second < b.second; });
  float length = 0;
  for (auto& [c, w] : weights) length += c->length * w;
  if (heaviest != weights.end() && length > 0) {
    // Converts state time to the clip's own time. Clips of 1 and 2 seconds weighing 0.75 and 0.25
    // make a length of 1.25, so the scale for the first is 0.8, and state time 1.25 is its end at
    // 1.0.
    float scale = heaviest->first->length / length;
    FireEvents(*heaviest->first, from * scale, stateTime_ * scale);
  }
  // A handler may have destroyed or disabled this animator, and then its bones must be left alone.
  if (destroyed() || !isActiveAndEnabled()) return;
  ApplyPose();
  // Comes after the pose, which would otherwise overwrite the head and hand rotations set by IK.
  if (controller->ikPass) ApplyIK();
}

// Sums weighted Euler offsets per bone over the clips of the current and the fading state, then
// turns each sum into one rotation on top of the rest pose.
void Animator::ApplyPose() {
  if (bones_.empty()) return;
  std::map<std::string, Vec3, std::less<>> offsets;
  auto accumulate = [&](const std::string& stateName, float time, float weight) {
    const AnimatorState* st = controller->FindState(stateName);
    if (!st || weight <= 0) return;
    auto ws = Weights(*st);
    float length = 0;
    for (auto& [c, w] : ws) length += c->length * w;
    // Clips in a blend are sampled at the same fraction of their length: at 0.5, a 1 second clip
    // is read at 0.5 and a 2 second clip at 1.0, which keeps their cycles in step.
    float norm = length > 0 ? time / length : 0;
    for (auto& [clip, w] : ws)
      for (const auto& track : clip->tracks)
        offsets[track.bone] += clip->Sample(track, norm * clip->length) * (w * weight);
  };
  // Share of the new state: a fade of 0.4 with 0.1 left gives 0.75, and the old state gets the
  // other 0.25.
  float blend = fade_ > 0 ? 1.0f - fadeLeft_ / fade_ : 1.0f;
  accumulate(current_, stateTime_, blend);
  if (blend < 1.0f) accumulate(previous_, previousTime_, 1.0f - blend);
  for (auto& [path, bone] : bones_) {
    if (!bone.first) continue;
    // A bone without an offset goes back to its rest rotation. This also clears last frame's IK
    // turn, so ApplyIK does not pile up on its own result.
    auto it = offsets.find(path);
    bone.first->SetLocalRotation(it == offsets.end() ? bone.second
                                                     : bone.second * Quat::Euler(it->second));
  }
}

void Animator::ApplyIK() {
  // Marks the time in which components are asked for their goals; what they set is applied right
  // below, in the same frame.
  inIK_ = true;
  for (const auto& c : gameObject().components())
    if (c->isActiveAndEnabled()) c->OnAnimatorIK(0);
  inIK_ = false;
  if (Transform* head = headBone.empty() ? nullptr : Bone(headBone)) {
    float w = std::clamp(lookAt_.weight * lookAt_.headWeight, 0.0f, 1.0f);
    Vec3 dir = lookAt_.position - head->position();
    // With the target practically at the head there is no direction to turn to.
    if (w > 0 && dir.SqrLength() > 1e-8f)
      head->SetRotation(Slerp(head->rotation(), Quat::LookRotation(dir), w));
  }
  // Moves the hand transform itself towards its goal; the joints above it are not turned.
  auto reach = [&](const std::string& path, AvatarIKGoal g) {
    Transform* hand = path.empty() ? nullptr : Bone(path);
    if (!hand) return;
    const IKGoalState& goal = goals_[static_cast<int>(g)];
    if (goal.positionWeight > 0)
      hand->SetPosition(Lerp(hand->position(), goal.position, std::min(goal.positionWeight, 1.0f)));
    if (goal.rotationWeight > 0)
      hand->SetRotation(Slerp(hand->rotation(), goal.rotation, goal.rotationWeight));
  };
  reach(leftHandBone, AvatarIKGoal::LeftHand);
  reach(rightHandBone, AvatarIKGoal::RightHand);
}

void Animator::SetLookAtWeight(float weight, float body, float head, float eyes, float clamp) {
  lookAt_.weight = weight;
  lookAt_.bodyWeight = body;
  lookAt_.headWeight = head;
  lookAt_.eyesWeight = eyes;
  lookAt_.clampWeight = clamp;
}
void Animator::SetLookAtPosition(Vec3 p) {
  lookAt_.position = p;
}
void Animator::SetIKPosition(AvatarIKGoal g, Vec3 p) {
  goals_[static_cast<int>(g)].position = p;
}
void Animator::SetIKRotation(AvatarIKGoal g, Quat q) {
  goals_[static_cast<int>(g)].rotation = q;
}
void Animator::SetIKPositionWeight(AvatarIKGoal g, float w) {
  // The clamp here and in the next setter keeps stored weights within 0 to 1.
  goals_[static_cast<int>(g)].positionWeight = std::clamp(w, 0.0f, 1.0f);
}
void Animator::SetIKRotationWeight(AvatarIKGoal g, float w) {
  goals_[static_cast<int>(g)].rotationWeight = std::clamp(w, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------------------

const AnimationClip* ClipAnimation::Find(std::string_view name) {
  for (const auto& c : clips)
    if (c && c->name == name) return c.get();
  world().log().Error("animation on '" + gameObject().name() + "': no clip '" + std::string(name) +
                      "'");
  return nullptr;
}

void ClipAnimation::Start() {
  if (!playAutomatically.empty()) Play(playAutomatically);
}

// Restarts the clip even if it is already playing. An unknown name returns false and leaves the
// current clip running.
bool ClipAnimation::Play(std::string_view clip) {
  const AnimationClip* c = Find(clip);
  if (!c) return false;
  playing_ = c;
  time_ = 0;
  return true;
}

bool ClipAnimation::CrossFade(std::string_view clip, float /*fadeLength*/) {
  // The fade shapes only the pose; for everything that reads it the new clip plays at once.
  return Play(clip);
}

// Called from an event handler, this also ends the remaining events of that step, since Fire
// watches `playing_`.
void ClipAnimation::Stop() {
  playing_ = nullptr;
}

bool ClipAnimation::IsPlaying(std::string_view clip) const {
  return playing_ && playing_->name == clip;
}

// Stops sending once a handler has switched to another clip, stopped playback or destroyed this
// component.
void ClipAnimation::Fire(const AnimationClip& clip, float from, float to, bool inclusiveEnd) {
  const AnimationClip* was = playing_;
  EventsBetween(clip, from, to, inclusiveEnd, [&](const AnimationEvent& e) {
    Args args;
    if (e.argument) args.push_back(*e.argument);
    gameObject().SendMessage(e.function, args);
    return playing_ == was && !destroyed();
  });
}

void ClipAnimation::Update() {
  if (!playing_) return;
  // Kept apart from `playing_`, which handlers may change while the events go out.
  const AnimationClip* clip = playing_;
  float from = time_;
  time_ += world().time().deltaTime();
  // The last step includes its end, because no later step would pick up an event placed exactly at
  // the clip's length: in a 1 second clip, a step from 0.98 to 1.03 covers 0.98 up to and
  // including 1.0.
  if (!clip->loop && time_ >= clip->length) {
    Fire(*clip, from, clip->length, true);
    // A handler may have started another clip, which has to keep playing.
    if (playing_ == clip) playing_ = nullptr;
    return;
  }
  // For a looping clip the time keeps growing past its length; EventsBetween works out the
  // repetitions.
  Fire(*clip, from, time_, false);
}

}  // namespace sb
