/*
 * Turns a point in the world into one frame of look and movement axes. The angle helpers serve
 * LookAt, which limits the turn, and PathFollower::Steer uses both to follow a planned path. The
 * follower keeps its path, timers and last point of progress between calls, so Steer is meant to
 * run once per frame with that frame's `dt`.
 */
#include "bots/steering.h"

#include <algorithm>
#include <cmath>

namespace sb::bots {

float YawOf(Vec3 v) {
  return std::atan2(v.x, v.z) * kRad2Deg;
}

float ElevationOf(Vec3 v) {
  float h = std::sqrt(v.x * v.x + v.z * v.z);
  return std::atan2(v.y, h) * kRad2Deg;
}

// fmod leaves a value between -360 and 360 with the sign of `a`, so one correction is enough: 350
// becomes -10, and -180 becomes 180.
float WrapDegrees(float a) {
  a = std::fmod(a, 360.0f);
  if (a > 180.0f) a -= 360.0f;
  if (a <= -180.0f) a += 360.0f;
  return a;
}

float HorizontalDistance(Vec3 a, Vec3 b) {
  float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

void LookAt(const Pose& pose, Vec3 point, const Aim& aim, Controls& out) {
  Vec3 to = point - pose.eye;
  // A point at the eye has no direction, so `out` keeps what it held.
  if (to.SqrLength() < 1e-6f) return;
  float yaw = WrapDegrees(YawOf(to) - YawOf(pose.bodyForward));
  float up = ElevationOf(to) - ElevationOf(pose.viewForward);
  // With 2 degrees per unit and a limit of 12, a turn of 90 degrees becomes 12 / 2 = 6 units this
  // frame.
  float unit = aim.degreesPerUnit > 0 ? aim.degreesPerUnit : 1.0f;
  out.mouseX = std::clamp(yaw, -aim.maxDegrees, aim.maxDegrees) / unit;
  // A positive "Mouse Y" tilts the view up.
  out.mouseY = std::clamp(up, -aim.maxDegrees, aim.maxDegrees) / unit;
}

float AimError(const Pose& pose, Vec3 point) {
  Vec3 to = (point - pose.eye).Normalized();
  Vec3 f = pose.viewForward.Normalized();
  // Rounding can push the dot product slightly past 1, where acos would give NaN.
  return std::acos(std::clamp(Dot(to, f), -1.0f, 1.0f)) * kRad2Deg;
}

// The next Steer plans again. stuckCount_ keeps counting across resets.
void PathFollower::Reset() {
  corners_.clear();
  next_ = 0;
  planned_ = false;
  sinceProgress_ = 0;
  unstick_ = 0;
}

void PathFollower::Plan(Vec3 from, Vec3 goal) {
  corners_.clear();
  next_ = 0;
  // Whatever the query answers, corners_ holds at least one point afterwards; Steer's
  // `corners_.size() - 1` depends on that.
  if (!query_ || !query_(from, goal, &corners_) || corners_.empty()) corners_ = {goal};
  // The first corner is where the path starts, under the avatar's feet.
  if (corners_.size() > 1 && HorizontalDistance(corners_.front(), from) < settings_.cornerDistance)
    next_ = 1;
  goal_ = goal;
  planned_ = true;
  sincePlan_ = 0;
}

bool PathFollower::Steer(const Pose& pose, Vec3 goal, float dt, const Aim& aim, Controls& out) {
  if (HorizontalDistance(pose.position, goal) <= settings_.arriveDistance) {
    sinceProgress_ = 0;
    progressMark_ = pose.position;
    return true;
  }
  sincePlan_ += dt;
  if (!planned_ || Distance(goal, goal_) > 1.0f || sincePlan_ >= settings_.replanEvery)
    Plan(pose.position, goal);
  // Stops at the last corner, so there is always one left to walk to.
  while (next_ + 1 < corners_.size() &&
         HorizontalDistance(pose.position, corners_[next_]) < settings_.cornerDistance)
    ++next_;
  Vec3 corner = corners_[std::min(next_, corners_.size() - 1)];

  Vec3 to = corner - pose.position;
  to.y = 0;
  float off = std::fabs(WrapDegrees(YawOf(to) - YawOf(pose.bodyForward)));
  // Turn the body (Mouse X) towards the corner; keep the view level while walking.
  Controls look;
  LookAt(pose, {corner.x, pose.eye.y, corner.z}, aim, look);
  out.mouseX = look.mouseX;
  out.mouseY = look.mouseY;
  // More than `walkWithin` degrees off, it turns on the spot.
  out.vertical = off <= settings_.walkWithin ? 1.0f : 0.0f;
  out.sprint = out.vertical > 0 && HorizontalDistance(pose.position, goal) > settings_.sprintBeyond;

  // Headway: half a metre within `stuckAfter` seconds while trying to walk.
  sinceProgress_ += dt;
  if (HorizontalDistance(pose.position, progressMark_) >= 0.5f) {
    progressMark_ = pose.position;
    sinceProgress_ = 0;
  }
  if (out.vertical > 0 && sinceProgress_ >= settings_.stuckAfter) {
    // The count's parity picks the side: the first time it steps right, the second time left, so a
    // blocked side is not tried twice in a row.
    ++stuckCount_;
    sinceProgress_ = 0;
    unstick_ = 0.8f;
    out.jump = true;
    planned_ = false;  // plan again from where it stands
  }
  if (unstick_ > 0) {
    unstick_ -= dt;
    out.horizontal = (stuckCount_ % 2) ? 1.0f : -1.0f;
  }
  return false;
}

}  // namespace sb::bots
