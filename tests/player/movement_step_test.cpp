// The movement rules on their own, without a world or a server: stamina, jumps, sprint,
// adrenaline, air time and fall damage, the quantised leg state, and the capsule's velocity.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "player/movement.h"

namespace sb {
namespace {

using movement::LegChange;
using Legs = std::vector<LegChange>;
constexpr float kDt = 0.02f;

LegChange Side(int v) {
  return {msg::AnimPart::Sideways, v};
}
LegChange Fwd(int v) {
  return {msg::AnimPart::Forward, v};
}

// The avatar template's tuning, and frames as the world runs them: the physics step, then the
// frame's rules. The test says where the capsule is after each frame's move: a step sees the
// capsule as the frame before left it, the frame as its own move left it.
struct Walker {
  MovementTuning tuning;
  MovementState s;
  movement::StepInput step;
  bool grounded = true;  // after this frame's move
  bool stepGrounded = true;
  bool jumpPressed = false;  // for the next frame only
  Legs legs;
  int jumps = 0;
  std::vector<movement::Landing> landings;
  float lastSpeed = 0;

  Walker() {
    tuning.m_WalkSpeed = 3;
    tuning.m_JumpSpeed = 6;
    tuning.m_StickToGroundForce = 10;
    tuning.m_GravityMultiplier = 2;
    s.m_RunSpeed = 6;
    s.m_PreviouslyGrounded = true;
    step.dt = kDt;
  }
  void Frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
      step.grounded = stepGrounded;
      movement::StepEvents ev = movement::PhysicsStep(s, tuning, step);
      legs.insert(legs.end(), ev.legs.begin(), ev.legs.end());
      jumps += ev.jumped;
      lastSpeed = ev.speed;
      movement::FrameInput in{jumpPressed, grounded, kDt};
      movement::Landing landing = movement::StartFrame(s, in);
      if (landing.landed) landings.push_back(landing);
      movement::EndFrame(s, tuning, in);
      jumpPressed = false;
      stepGrounded = grounded;
    }
  }
  Legs TakeLegs() { return std::exchange(legs, {}); }
  float GroundSpeed() const { return std::hypot(s.m_MoveDir.x, s.m_MoveDir.z); }
};

TEST(MovementStep, AJumpNeedsMoreThanTenStaminaAndCostsTenWhenItStarts) {
  struct Case {
    float stamina;
    bool jumps;
  };
  for (Case c : {Case{10.0f, false}, Case{10.5f, true}, Case{60.0f, true}}) {
    SCOPED_TRACE(c.stamina);
    Walker w;
    w.s.stamina = c.stamina;
    w.jumpPressed = true;
    w.Frame();  // the frame latches the request, after the step of that frame
    EXPECT_EQ(w.s.m_Jump, c.jumps);
    float before = w.s.stamina;
    w.Frame();  // the next physics step starts the jump
    EXPECT_EQ(w.s.m_Jumping, c.jumps);
    EXPECT_EQ(w.jumps, c.jumps ? 1 : 0);
    EXPECT_FLOAT_EQ(w.s.m_MoveDir.y, c.jumps ? 6.0f : -10.0f);
    float recovered = w.tuning.staminaRecover * kDt;
    EXPECT_NEAR(w.s.stamina, before - (c.jumps ? 10.0f : 0.0f) + recovered, 1e-4f);
  }
}

TEST(MovementStep, AJumpAskedForInTheAirFiresOnLandingEvenBelowTenStamina) {
  Walker w;
  w.grounded = false;
  w.s.m_Jumping = true;
  w.s.stamina = 10.5f;
  w.jumpPressed = true;
  w.step.sprint = true;
  w.Frame();
  ASSERT_TRUE(w.s.m_Jump);
  w.Frame(30);  // sprinting spends stamina below 10 before the landing
  ASSERT_TRUE(w.s.m_Jump);
  w.grounded = true;
  w.Frame();  // lands
  ASSERT_EQ(w.landings.size(), 1u);
  EXPECT_FALSE(w.s.m_Jumping);
  float before = w.s.stamina;
  EXPECT_LT(before, 10.0f);
  w.Frame();  // the first step on the ground fires the request
  EXPECT_FALSE(w.s.m_Jump);
  EXPECT_EQ(w.jumps, 1);
  EXPECT_TRUE(w.s.m_Jumping);
  EXPECT_EQ(w.s.stamina, 0.0f);  // 10 taken below zero, then the held sprint floors it
}

TEST(MovementStep, SprintWithoutStaminaWalksReportsTwoAndRegainsNothing) {
  Walker w;
  w.s.stamina = 0;
  w.step.sprint = true;
  w.step.vertical = 1;
  w.Frame(50);
  EXPECT_EQ(w.TakeLegs(), (Legs{Fwd(2)}));
  EXPECT_FLOAT_EQ(w.GroundSpeed(), 3.0f);
  EXPECT_EQ(w.s.stamina, 0.0f);
  EXPECT_TRUE(w.s.running);
}

TEST(MovementStep, SprintSpendsOnePerSecondAtSixAndReportsTwoWhateverTheStick) {
  Walker w;
  w.step.sprint = true;
  w.step.vertical = -1;  // backwards, still "sprinting"
  w.Frame(50);
  EXPECT_NEAR(100.0f - w.s.stamina, 1.0f, 1e-3f);
  EXPECT_FLOAT_EQ(w.GroundSpeed(), 6.0f);
  EXPECT_EQ(w.TakeLegs(), (Legs{Fwd(2)}));
  w.step.sprint = false;
  w.Frame();
  EXPECT_EQ(w.TakeLegs(), (Legs{Fwd(-1)}));
  EXPECT_FLOAT_EQ(w.GroundSpeed(), 3.0f);
  EXPECT_FALSE(w.s.running);
  w.Frame(100);
  EXPECT_FLOAT_EQ(w.s.stamina, 100.0f);  // regained at 10 per second, up to the maximum
}

TEST(MovementStep, AdrenalineLiftsStaminaForAFrameAndDoublesSprintForFiveSeconds) {
  Walker w;
  w.s.stamina = 95;
  movement::AdrenalineUp(w.s);
  EXPECT_FLOAT_EQ(w.s.stamina, 105);
  EXPECT_FLOAT_EQ(w.s.adrenaline, 5);
  w.step.sprint = true;
  w.step.vertical = 1;
  w.Frame(2);
  EXPECT_GT(w.s.stamina, 100);  // held sprint keeps it above the bound
  EXPECT_FLOAT_EQ(w.s.m_RunSpeed, 12.0f);
  EXPECT_FLOAT_EQ(w.GroundSpeed(), 12.0f);
  w.step.sprint = false;
  w.Frame();
  EXPECT_FLOAT_EQ(w.s.stamina, 100);
  w.Frame(200);  // 4.06 s in: still boosted
  EXPECT_FLOAT_EQ(w.s.m_RunSpeed, 12.0f);
  w.Frame(50);
  EXPECT_FLOAT_EQ(w.s.m_RunSpeed, 6.0f);
  EXPECT_LE(w.s.adrenaline, 0);
  // Each hit restarts the five seconds.
  movement::AdrenalineUp(w.s);
  w.Frame();
  EXPECT_FLOAT_EQ(w.s.m_RunSpeed, 12.0f);
}

TEST(MovementStep, StickMovesReportOnlyChangesOfTheQuantisedValues) {
  struct Row {
    float h, v;
    bool sprint, cantMove;
    Legs expect;
  };
  const Row rows[] = {
      {1, 1, false, false, {Side(1), Fwd(1)}},  // forward-right: both in one step
      {1, 1, false, false, {}},                 // held: nothing more
      {0.3f, 0.2f, false, false, {}},           // smaller, same signs: nothing
      {0, 0, false, false, {Side(0), Fwd(0)}},  // released
      {-1, -0.5f, false, false, {Side(-1), Fwd(-1)}},
      {1, 0, false, false, {Side(1), Fwd(0)}},  // strafing right
      {1, 0, false, true, {Side(0)}},           // frozen while strafing: one (1, 0)
      {1, 1, true, true, {Fwd(2)}},             // frozen, sprint held: forward value 2
      {1, 1, false, true, {Fwd(0)}},            // frozen, no sprint: 0 whatever the stick
      {1, 1, false, false, {Side(1), Fwd(1)}},  // free again
  };
  Walker w;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    w.step.horizontal = r.h;
    w.step.vertical = r.v;
    w.step.sprint = r.sprint;
    w.s.cantMove = r.cantMove;
    w.Frame();
    EXPECT_EQ(w.TakeLegs(), r.expect);
  }
}

TEST(MovementStep, TheStickIsLimitedToUnitLengthAndFollowsTheBody) {
  Walker w;
  w.step.horizontal = 1;
  w.step.vertical = 1;
  w.step.forward = {1, 0, 0};  // the body faces +X
  w.step.right = {0, 0, -1};
  w.Frame();
  EXPECT_NEAR(std::hypot(w.s.m_Input.x, w.s.m_Input.y), 1.0f, 1e-6f);
  EXPECT_NEAR(w.s.m_MoveDir.x, 3.0f / std::sqrt(2.0f), 1e-5f);
  EXPECT_NEAR(w.s.m_MoveDir.z, -3.0f / std::sqrt(2.0f), 1e-5f);
  w.step.horizontal = 0.3f;
  w.step.vertical = 0;
  w.Frame();
  EXPECT_FLOAT_EQ(w.s.m_Input.x, 0.3f);    // short of 1: kept
  EXPECT_FLOAT_EQ(w.GroundSpeed(), 3.0f);  // the direction is normalised, the speed is not
}

TEST(MovementStep, OnASlopeTheDirectionRunsAlongTheGround) {
  Walker w;
  w.step.vertical = 1;
  float r = 1 / std::sqrt(2.0f);
  w.step.groundNormal = Vec3{0, r, -r};  // rising ahead at 45 degrees
  w.Frame();
  EXPECT_NEAR(w.s.m_MoveDir.z, 3.0f * r, 1e-5f);  // the rest of the speed goes uphill
  EXPECT_FLOAT_EQ(w.s.m_MoveDir.y, -10.0f);       // grounded: the stick-to-ground force
  w.step.groundNormal = Vec3{};                   // a degenerate hit changes nothing
  w.Frame();
  EXPECT_NEAR(w.s.m_MoveDir.z, 3.0f, 1e-5f);
}

TEST(MovementStep, FrozenPlayerNeitherWalksNorAsksToJumpButStillFalls) {
  Walker w;
  w.s.cantMove = true;
  w.step.vertical = 1;
  w.jumpPressed = true;
  w.Frame();
  EXPECT_EQ(w.GroundSpeed(), 0.0f);
  EXPECT_FALSE(w.s.m_Jump);
  w.grounded = false;
  w.Frame(2);
  EXPECT_LT(w.s.m_MoveDir.y, 0.0f);
  // A jump latched before freezing still fires on the ground.
  Walker v;
  v.jumpPressed = true;
  v.Frame();
  v.s.cantMove = true;
  v.Frame();
  EXPECT_EQ(v.jumps, 1);
}

TEST(MovementStep, WalkingOffAnEdgeStartsTheFallFromRest) {
  Walker w;
  w.Frame();
  ASSERT_FLOAT_EQ(w.s.m_MoveDir.y, -10.0f);
  w.grounded = false;
  w.Frame();  // this frame's move left the ground: the step pushed down, the frame stops that
  EXPECT_EQ(w.s.m_MoveDir.y, 0.0f);
  w.Frame();
  EXPECT_FLOAT_EQ(w.s.m_MoveDir.y, -9.81f * 2 * kDt);
  EXPECT_TRUE(w.landings.empty());
}

TEST(MovementStep, LandingDamageIsTwentyPerSecondOnlyAfterThreeSeconds) {
  struct Case {
    float airTime;
    int damage;
  };
  for (Case c : {Case{0.5f, 0}, Case{3.0f, 0}, Case{3.04f, 60}, Case{3.5f, 70}, Case{5.0f, 100}}) {
    SCOPED_TRACE(c.airTime);
    MovementState s;
    s.flyingTimer = c.airTime;
    s.m_Jumping = true;
    s.m_MoveDir = {1, -20, 1};
    movement::Landing l = movement::StartFrame(s, {false, true, kDt});
    EXPECT_TRUE(l.landed);
    EXPECT_FLOAT_EQ(l.airTime, c.airTime);
    EXPECT_EQ(l.fallDamage, c.damage);
    EXPECT_EQ(s.flyingTimer, 0.0f);
    EXPECT_FALSE(s.m_Jumping);
    EXPECT_EQ(s.m_MoveDir, (Vec3{1, 0, 1}));
  }
}

TEST(MovementStep, AirTimeCountsEveryFrameOffTheGroundJumpsIncluded) {
  struct Case {
    int airFrames;
    int damage;
  };
  for (Case c : {Case{30, 0}, Case{150, 0}, Case{152, 60}, Case{176, 70}}) {
    SCOPED_TRACE(c.airFrames);
    Walker w;
    w.jumpPressed = true;
    w.Frame(2);  // latched, then jumped
    ASSERT_EQ(w.jumps, 1);
    w.grounded = false;
    w.Frame(c.airFrames);
    w.grounded = true;
    w.Frame();
    ASSERT_EQ(w.landings.size(), 1u);
    EXPECT_EQ(w.landings[0].fallDamage, c.damage);
    EXPECT_EQ(w.s.flyingTimer, 0.0f);  // restarts at every landing
  }
}

TEST(MovementStep, StandingOnTheGroundIsNoLanding) {
  Walker w;
  w.Frame(10);
  EXPECT_TRUE(w.landings.empty());
  EXPECT_EQ(w.s.flyingTimer, 0.0f);
  EXPECT_TRUE(w.TakeLegs().empty());
}

}  // namespace
}  // namespace sb
