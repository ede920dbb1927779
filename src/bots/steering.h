// Steering for a bot: how far to turn and walk so that a first-person avatar faces a point and
// reaches it, expressed as the look and movement axes a person would move.
#pragma once

#include <functional>
#include <vector>

#include "platform/math.h"

namespace sb::bots {

// The degrees about Y that turn +Z onto `v` (left-handed, positive turns +Z towards +X).
float YawOf(Vec3 v);
// The degrees above the horizon that `v` points (negative below).
float ElevationOf(Vec3 v);
// `a` wrapped into (-180, 180].
float WrapDegrees(float a);

// Where the avatar stands and looks: its body's forward turns with "Mouse X", its view's
// forward tilts with "Mouse Y".
struct Pose {
  Vec3 position;
  Vec3 bodyForward{0, 0, 1};
  Vec3 eye;
  Vec3 viewForward{0, 0, 1};
};

// One frame of a person's hands on the controls.
struct Controls {
  float horizontal = 0, vertical = 0;  // strafe and forward, -1..1
  float mouseX = 0, mouseY = 0;        // look deltas
  bool sprint = false;
  bool jump = false;
};

// The look deltas that turn the view towards `point`. A look delta of 1 turns the view by
// `degreesPerUnit` (the look sensitivity as the player set it); the turn per frame is limited
// to `maxDegrees` so that a bot turns like a hand on a mouse, not in a jump.
struct Aim {
  float degreesPerUnit = 2.0f;
  float maxDegrees = 12.0f;
};
void LookAt(const Pose& pose, Vec3 point, const Aim& aim, Controls& out);
// How far the view is off `point`, in degrees (0 = straight at it).
float AimError(const Pose& pose, Vec3 point);

// Answers the corners of a walkable path (the navigation mesh's query); false when there is
// no path, and then the bot walks straight.
using PathQuery = std::function<bool(Vec3 from, Vec3 to, std::vector<Vec3>* corners)>;

// Follows a path to a goal: faces the next corner, walks when roughly facing it, sprints when
// the goal is far, and jumps and side-steps when it makes no headway.
class PathFollower {
 public:
  struct Settings {
    float arriveDistance = 1.2f;  // horizontal distance that counts as there
    float cornerDistance = 0.6f;  // a corner this close is passed
    float walkWithin = 50.0f;     // degrees off the way at which it still walks forward
    float sprintBeyond = 12.0f;   // metres to the goal beyond which it sprints
    float replanEvery = 2.0f;     // seconds
    float stuckAfter = 1.5f;      // seconds without 0.5 m of headway
  };
  PathFollower() = default;
  explicit PathFollower(Settings s) : settings_(s) {}
  void SetPathQuery(PathQuery q) { query_ = std::move(q); }

  // Steers towards `goal` this frame; true once within the arrive distance (horizontally).
  bool Steer(const Pose& pose, Vec3 goal, float dt, const Aim& aim, Controls& out);
  void Reset();
  const std::vector<Vec3>& corners() const { return corners_; }
  int stuckCount() const { return stuckCount_; }

 private:
  void Plan(Vec3 from, Vec3 goal);
  Settings settings_;
  PathQuery query_;
  std::vector<Vec3> corners_;
  std::size_t next_ = 0;
  Vec3 goal_{};
  bool planned_ = false;
  float sincePlan_ = 0;
  Vec3 progressMark_{};
  float sinceProgress_ = 0;
  float unstick_ = 0;  // seconds of side-stepping left
  int stuckCount_ = 0;
};

float HorizontalDistance(Vec3 a, Vec3 b);

}  // namespace sb::bots
