// Steering as numbers: which way the look axes move to face a point, and how a path is walked.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bots/headway.h"
#include "bots/steering.h"

namespace sb::bots {
namespace {

TEST(Steering, LookAtTurnsTheShortWayAndTiltsTowardsThePoint) {
  struct Case {
    const char* what;
    Vec3 point;
    float mouseX, mouseY;  // expected signs: -1, 0, +1
  };
  const Case cases[] = {
      {"straight ahead", {0, 1.6f, 10}, 0, 0},   {"to the right", {10, 1.6f, 0}, 1, 0},
      {"to the left", {-10, 1.6f, 0}, -1, 0},    {"behind, a little right", {1, 1.6f, -10}, 1, 0},
      {"on the ground ahead", {0, 0, 2}, 0, -1}, {"up a slope ahead", {0, 6, 5}, 0, 1},
  };
  Pose pose{{0, 0, 0}, {0, 0, 1}, {0, 1.6f, 0}, {0, 0, 1}};
  for (const Case& c : cases) {
    Controls out;
    LookAt(pose, c.point, Aim{2.0f, 12.0f}, out);
    auto sign = [](float v) { return v > 1e-4f ? 1.0f : v < -1e-4f ? -1.0f : 0.0f; };
    EXPECT_EQ(sign(out.mouseX), c.mouseX) << c.what;
    EXPECT_EQ(sign(out.mouseY), c.mouseY) << c.what;
    // A turn of at most 12 degrees a frame, at 2 degrees a unit.
    EXPECT_LE(std::fabs(out.mouseX), 6.0f) << c.what;
    EXPECT_LE(std::fabs(out.mouseY), 6.0f) << c.what;
  }
}

TEST(Steering, SmallTurnsAreExactAndAimErrorMeasuresTheRest) {
  Pose pose{{0, 0, 0}, {0, 0, 1}, {0, 1.6f, 0}, {0, 0, 1}};
  Vec3 p{std::tan(5 * kDeg2Rad) * 10, 1.6f, 10};  // 5 degrees to the right
  Controls out;
  LookAt(pose, p, Aim{2.0f, 12.0f}, out);
  EXPECT_NEAR(out.mouseX * 2.0f, 5.0f, 1e-3f);
  EXPECT_NEAR(AimError(pose, p), 5.0f, 1e-3f);
  EXPECT_NEAR(WrapDegrees(190), -170, 1e-4f);
  EXPECT_NEAR(WrapDegrees(-180), 180, 1e-4f);
}

// A body that turns and walks as the first-person controller would with these controls.
struct Walker {
  Pose pose{{0, 0, 0}, {0, 0, 1}, {0, 1.6f, 0}, {0, 0, 1}};
  float yaw = 0;
  void Apply(const Controls& c, float dt, float speed) {
    yaw += c.mouseX * 2.0f;
    pose.bodyForward = {std::sin(yaw * kDeg2Rad), 0, std::cos(yaw * kDeg2Rad)};
    Vec3 right{pose.bodyForward.z, 0, -pose.bodyForward.x};
    pose.position += (pose.bodyForward * c.vertical + right * c.horizontal) * speed * dt;
    pose.eye = pose.position + Vec3{0, 1.6f, 0};
    pose.viewForward = pose.bodyForward;
  }
};

TEST(Steering, APathIsWalkedCornerByCornerToTheGoal) {
  PathFollower f;
  // Round a wall: up to (0, 0, 10), then across; a new query starts where the walker stands.
  int queries = 0;
  f.SetPathQuery([&](Vec3 from, Vec3 to, std::vector<Vec3>* corners) {
    ++queries;
    *corners = {from};
    if (from.z < 9.5f) corners->push_back({0, 0, 10});
    corners->push_back(to);
    return true;
  });
  Walker w;
  bool there = false;
  float nearCorner = 1e9f;
  for (int i = 0; i < 1000 && !there; ++i) {
    Controls c;
    there = f.Steer(w.pose, {10, 0, 10}, 0.02f, Aim{}, c);
    w.Apply(c, 0.02f, 3.0f);
    nearCorner = std::min(nearCorner, HorizontalDistance(w.pose.position, {0, 0, 10}));
  }
  EXPECT_TRUE(there);
  EXPECT_LT(nearCorner, 1.5f) << "it cut the corner instead of following the path";
  EXPECT_GE(queries, 1);
  EXPECT_EQ(f.stuckCount(), 0);
}

TEST(Steering, WithoutHeadwayItJumpsAndSideSteps) {
  PathFollower f;
  Pose pose{{0, 0, 0}, {0, 0, 1}, {0, 1.6f, 0}, {0, 0, 1}};  // a wall holds it where it is
  bool jumped = false, stepped = false;
  for (int i = 0; i < 200; ++i) {
    Controls c;
    f.Steer(pose, {0, 0, 20}, 0.02f, Aim{}, c);
    jumped = jumped || c.jump;
    stepped = stepped || c.horizontal != 0;
  }
  EXPECT_TRUE(jumped);
  EXPECT_TRUE(stepped);
  EXPECT_GE(f.stuckCount(), 1);
}

// The watch on headway, frame by frame at 50 frames a second: when a bot has been getting
// nowhere with its goal for 20 s of game time, and when it has not.
TEST(Headway, StallsAfterTwentySecondsWithoutComingNearerOrMovingOn) {
  struct Frame {
    uint64_t goal;
    Vec3 at;
    float distance;
    bool away;  // fleeing, which counts against the goal
  };
  struct Case {
    const char* what;
    std::function<Frame(int)> frame;  // frame i's
    int frames;
    bool stalled;
  };
  constexpr float dt = 0.02f;
  auto walking = [](int i) {  // 4 m/s straight at a goal 200 m off
    const float x = 4.0f * dt * i;
    return Frame{7, {x, 0, 0}, 200 - x, false};
  };
  auto againstAWall = [](int i) {  // pressed on the spot, a little jitter
    return Frame{7, {0.1f * (i % 2), 0, 0}, 30.0f + 0.1f * (i % 2), false};
  };
  auto circling = [](int i) {  // round a trunk, 5 m across, never nearer than 20 m
    const float a = i * dt;
    return Frame{7, {2.5f * std::cos(a), 0, 2.5f * std::sin(a)}, 20.0f + 0.5f * std::sin(a), false};
  };
  auto dithering = [](int i) {  // fleeing a few steps and back, goal and flight by turns
    const bool flee = (i / 50) % 2 == 1;
    return Frame{flee ? 9u : 7u, {flee ? 1.0f : 0.0f, 0, 0}, 40.0f, flee};
  };
  auto twoGoalsInPlace = [](int i) {  // turning from one item to another, going nowhere
    return Frame{(i / 100) % 2 ? 7u : 8u, {0, 0, 0}, 10.0f + (i / 100) % 2, false};
  };
  auto newGoalsOnTheMove = [](int i) {  // one goal after another, walking between them
    const float x = 4.0f * dt * i;
    return Frame{static_cast<uint64_t>(i / 400), {x, 0, 0}, 50.0f, false};
  };
  const Case cases[] = {
      {"walking straight at it for a minute", walking, 3000, false},
      {"against a wall for 19 s", againstAWall, 950, false},
      {"against a wall for 20 s", againstAWall, 1001, true},
      {"circling a trunk", circling, 1001, true},
      {"fleeing and coming back by turns", dithering, 1001, true},
      {"turning between two items in place", twoGoalsInPlace, 1001, true},
      {"a new goal every 8 s, walking on", newGoalsOnTheMove, 3000, false},
  };
  for (const Case& c : cases) {
    Headway h;
    bool stalled = false;
    for (int i = 0; i < c.frames && !stalled; ++i) {
      const Frame f = c.frame(i);
      if (f.away)
        h.Away(f.at, dt);
      else
        h.Toward(f.goal, f.at, f.distance, dt);
      stalled = h.stalled();
    }
    EXPECT_EQ(stalled, c.stalled) << c.what << " (" << h.stalledFor() << " s)";
  }
}

TEST(Headway, AResetStartsTheWatchAgain) {
  Headway h;
  for (int i = 0; i < 1001; ++i) h.Toward(7, {0, 0, 0}, 30, 0.02f);
  ASSERT_TRUE(h.stalled());
  h.Reset();
  EXPECT_FALSE(h.stalled());
  EXPECT_EQ(h.stalledFor(), 0);
  h.Toward(7, {0, 0, 0}, 30, 0.02f);
  EXPECT_FALSE(h.stalled());
}

}  // namespace
}  // namespace sb::bots
