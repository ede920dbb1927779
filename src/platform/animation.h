// Animation: clips with events, animator state machines defined as data, IK goals, clip players.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core.h"

namespace sb {

// ---------------------------------------------------------------------------------------
// Data

// A named moment in a clip that calls the entry point `function` on the components of the
// animated object, with no argument or one.
struct AnimationEvent {
  float time = 0;
  std::string function;
  std::optional<Arg> argument;
};

// Local rotation (Euler degrees, on top of the rest pose) of one bone over time.
struct BoneTrack {
  std::string bone;  // path below the animated object, e.g. "Hips/Spine/Head"
  std::vector<std::pair<float, Vec3>> keys;  // (time, euler offset), sorted by time
};

struct AnimationClip {
  std::string name;
  float length = 1;
  bool loop = false;
  std::vector<AnimationEvent> events;
  std::vector<BoneTrack> tracks;

  // The pose offset of `bone` at time t (wrapped or clamped by `loop`); zero when untracked.
  Vec3 Sample(const BoneTrack& track, float t) const;
};

enum class ParamType { Float, Int, Bool, Trigger };

struct AnimatorParam {
  std::string name;
  ParamType type = ParamType::Float;
  float defaultFloat = 0;
  int defaultInt = 0;
  bool defaultBool = false;
};

enum class CondOp { Greater, Less, Equals, NotEquals, If, IfNot };

struct Condition {
  std::string param;
  CondOp op = CondOp::If;
  float threshold = 0;
};

struct Transition {
  std::string from;  // empty: from any state
  std::string to;
  std::vector<Condition> conditions;  // all must hold
  std::optional<float> exitTime;      // normalized time of `from` that must have passed
  float duration = 0.1f;              // cross-fade in seconds (pose only)
};

// A state plays one clip, or blends clips placed on a plane of two float parameters.
struct BlendPoint {
  std::string clip;
  float x = 0, y = 0;
};

struct AnimatorState {
  std::string name;
  std::string clip;               // a plain state
  std::vector<BlendPoint> blend;  // or a 2D blend tree
  std::string blendX, blendY;     // the parameters placing it
  float speed = 1;
};

struct AnimatorController {
  std::string name;
  std::vector<AnimatorParam> params;
  std::vector<AnimatorState> states;  // the first is the entry state
  std::vector<Transition> transitions;
  std::map<std::string, std::shared_ptr<const AnimationClip>, std::less<>> clips;
  bool ikPass = false;  // whether components get OnAnimatorIK

  const AnimatorState* FindState(std::string_view name) const;
  const AnimationClip* FindClip(std::string_view name) const;
  // Names every problem (unknown clip, state or parameter, wrong condition type) or "".
  std::string Validate() const;
};

// ---------------------------------------------------------------------------------------
// Components

enum class AvatarIKGoal { LeftFoot, RightFoot, LeftHand, RightHand };

struct IKGoalState {
  Vec3 position;
  Quat rotation;
  float positionWeight = 0;
  float rotationWeight = 0;
};

struct LookAtState {
  Vec3 position;
  float weight = 0, bodyWeight = 0, headWeight = 0, eyesWeight = 0, clampWeight = 0.5f;
};

// Plays an AnimatorController on its object; updated after the frame's updates.
class Animator : public Component {
 public:
  std::shared_ptr<const AnimatorController> controller;
  float speed = 1;
  // Bones the IK pass moves (paths below this object); empty ones are left alone.
  std::string headBone, leftHandBone, rightHandBone;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

  void SetFloat(std::string_view name, float v);
  void SetInteger(std::string_view name, int v);
  void SetBool(std::string_view name, bool v);
  void SetTrigger(std::string_view name);
  float GetFloat(std::string_view name) const;
  int GetInteger(std::string_view name) const;
  bool GetBool(std::string_view name) const;

  // Switches to the state at once, from its start. An unknown name is ignored with one line.
  void Play(std::string_view state);
  const std::string& currentState() const { return current_; }
  bool IsInState(std::string_view state) const { return current_ == state; }
  // Seconds since the current state began, and that over the state's clip length.
  float stateTime() const { return stateTime_; }
  float normalizedTime() const;

  // Only inside OnAnimatorIK: the goals of this pass.
  void SetLookAtWeight(float weight, float body = 0, float head = 1, float eyes = 0,
                       float clamp = 0.5f);
  void SetLookAtPosition(Vec3 p);
  void SetIKPosition(AvatarIKGoal goal, Vec3 p);
  void SetIKRotation(AvatarIKGoal goal, Quat q);
  void SetIKPositionWeight(AvatarIKGoal goal, float w);
  void SetIKRotationWeight(AvatarIKGoal goal, float w);
  const IKGoalState& ikGoal(AvatarIKGoal goal) const { return goals_[static_cast<int>(goal)]; }
  const LookAtState& lookAt() const { return lookAt_; }

  // Advances by dt: transitions, time, events, pose, IK. The animation system calls it.
  void Advance(float dt);

 private:
  struct Value {
    ParamType type;
    float f = 0;
    int i = 0;
    bool b = false;
  };
  void Init();
  Value* Param(std::string_view name, ParamType type, bool quiet = false);
  const Value* Param(std::string_view name, ParamType type) const;
  void Enter(const AnimatorState& s, float fade);
  bool Holds(const Condition& c);
  void FireEvents(const AnimationClip& clip, float from, float to);
  std::vector<std::pair<const AnimationClip*, float>> Weights(const AnimatorState& s) const;
  void ApplyPose();
  void ApplyIK();

  std::map<std::string, Value, std::less<>> values_;
  std::string current_;
  float stateTime_ = 0;
  std::string previous_;
  float previousTime_ = 0, fade_ = 0, fadeLeft_ = 0;
  bool inIK_ = false;
  IKGoalState goals_[4];
  LookAtState lookAt_;
  std::map<std::string, std::pair<Transform*, Quat>, std::less<>> bones_;  // bone -> rest
  std::vector<std::string> warned_;
  bool initialised_ = false;
  uint64_t generation_ = 0;  // bumped on every state change, so events stop at a switch
  void WarnOnce(const std::string& text);
  Transform* Bone(const std::string& path);
};

// The clip-based animation component: named clips played or cross-faded one at a time.
class ClipAnimation : public Component {
 public:
  std::vector<std::shared_ptr<const AnimationClip>> clips;
  std::string playAutomatically;  // clip started when the component starts, if set

  void Start() override;
  void Update() override;
  bool Play(std::string_view clip);
  bool CrossFade(std::string_view clip, float fadeLength = 0.3f);
  void Stop();
  bool IsPlaying(std::string_view clip) const;
  bool isPlaying() const { return playing_ != nullptr; }
  float time() const { return time_; }

 private:
  const AnimationClip* Find(std::string_view name);
  void Fire(const AnimationClip& clip, float from, float to, bool inclusiveEnd);
  const AnimationClip* playing_ = nullptr;
  float time_ = 0;
};

// Drives every animator of a world once per frame, after the updates.
class AnimationSystem : public WorldSystem {
 public:
  void OnAfterUpdate() override;
  static AnimationSystem& Of(World& w);
  void Add(Animator* a);
  void Remove(Animator* a);
  float lastDeltaTime = 0;

 private:
  std::vector<Animator*> animators_;
  World* world_ = nullptr;
};

}  // namespace sb
