// The movement adapter on real physics and a real room: the capsule moves by what the rules
// say, jumps lift it, landings dip the camera and long falls hurt through Health, the leg
// state goes out as AnimStateChanged, the look turns the body. The rules themselves are
// tested without a world in movement_step_test.cpp.
#include <algorithm>
#include <cmath>

#include "fixture.h"
#include "platform/ui.h"
#include "player/health.h"

namespace sb::test {
namespace {

using Calls = std::vector<std::pair<int, int>>;

// One player in a room, its avatar standing on the ground.
struct Standing : ::testing::Test {
  Room room{1};
  GameObject* me = nullptr;
  AnimLog* log = nullptr;

  void SetUp() override {
    me = room.Spawn(0);
    ASSERT_NE(me, nullptr);
    log = &me->AddComponent<AnimLog>();
    ASSERT_TRUE(room.Until([&] {
      return me->GetComponent<CharacterController>()->isGrounded() && Fpc(me).flyingTimer == 0;
    }));
    room.Step(25);  // the landing dip of the arrival is over
    log->Take();
  }
  FirstPersonController& fpc() { return Fpc(me); }
  ScriptedInput& input() { return room.input(0); }
  float Horizontal(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.z - b.z); }
};

TEST_F(Standing, AJumpLiftsTheCapsuleAndCostsTen) {
  float y0 = me->transform().position().y;
  input().Tap("Jump");
  room.Step(1);  // the frame latches the request
  ASSERT_TRUE(fpc().m_Jump);
  float before = fpc().stamina;
  room.Step(1);  // the next physics step starts the jump
  EXPECT_TRUE(fpc().m_Jumping);
  EXPECT_NEAR(fpc().stamina, before - 10.0f + fpc().staminaRecover * 0.02f, 1e-3f);
  room.Step(10);
  EXPECT_GT(me->transform().position().y, y0 + 0.3f);
  ASSERT_TRUE(room.Until([&] { return !fpc().m_Jumping; }));  // back on the ground
  EXPECT_NEAR(me->transform().position().y, y0, 0.05f);
}

TEST_F(Standing, SprintSpendsOnePerSecondAndRunsAtSix) {
  input().Hold("Sprint");
  input().SetAxis("Vertical", 1);
  room.Step(5);
  Vec3 a = me->transform().position();
  float s0 = fpc().stamina;
  room.Step(50);
  EXPECT_NEAR(Horizontal(a, me->transform().position()), 6.0f, 0.05f);
  EXPECT_NEAR(s0 - fpc().stamina, 1.0f, 1e-3f);
  input().Release("Sprint");
  room.Step(1);
  EXPECT_EQ(log->Take(), (Calls{{0, 2}, {0, 1}}));
}

TEST_F(Standing, LegChangesGoOutOnTheAvatarInTheOrderTheStepMadeThem) {
  input().SetAxis("Horizontal", 1);
  input().SetAxis("Vertical", 1);
  room.Step(1);
  EXPECT_EQ(log->Take(), (Calls{{1, 1}, {0, 1}}));
  room.Step(5);
  EXPECT_TRUE(log->Take().empty());
  input().SetAxis("Horizontal", 0);
  input().SetAxis("Vertical", 0);
  room.Step(1);
  EXPECT_EQ(log->Take(), (Calls{{1, 0}, {0, 0}}));
}

TEST_F(Standing, FrozenPlayerDoesNotMoveOrTurnButStillFalls) {
  fpc().cantMove = true;
  input().SetAxis("Vertical", 1);
  input().SetAxis("Mouse X", 5);
  Vec3 a = me->transform().position();
  Quat r = me->transform().rotation();
  room.Step(20);
  EXPECT_LT(Horizontal(a, me->transform().position()), 1e-3f);
  EXPECT_LT(Angle(r, me->transform().rotation()), 1e-3f);
  input().Tap("Jump");
  room.Step(3);
  EXPECT_FALSE(fpc().m_Jumping);
}

TEST_F(Standing, MouseTurnsTheBodyAndWalkingFollowsIt) {
  input().SetAxis("Mouse X", 45);  // 90 degrees of yaw per frame
  room.Step(1);
  input().SetAxis("Mouse X", 0);
  room.Step(1);
  Vec3 a = me->transform().position();
  input().SetAxis("Vertical", 1);
  room.Step(50);
  Vec3 d = me->transform().position() - a;
  EXPECT_NEAR(d.x, fpc().m_WalkSpeed, 0.1f);  // yaw +90: forward is +X
  EXPECT_NEAR(d.z, 0, 0.1f);
}

TEST_F(Standing, LandingDipsTheCameraAndBringsItBack) {
  Transform& cam = fpc().m_Camera->transform();
  float eye = fpc().m_OriginalCameraPosition.y;
  EXPECT_NEAR(cam.localPosition().y, eye, 1e-5f);
  input().Tap("Jump");
  room.Step(2);
  ASSERT_TRUE(fpc().m_Jumping);
  ASSERT_TRUE(room.Until([&] { return !fpc().m_Jumping; }));  // landed
  float lowest = eye;
  for (int f = 0; f < 40; ++f) {
    room.Step(1);
    lowest = std::min(lowest, cam.localPosition().y);
  }
  EXPECT_LT(lowest, eye - 0.05f);
  EXPECT_GE(lowest, eye - fpc().m_JumpBob.BobAmount - 1e-4f);
  EXPECT_NEAR(cam.localPosition().y, eye, 1e-5f);
  EXPECT_EQ(fpc().m_JumpBob.Offset(), 0.0f);
}

TEST_F(Standing, WalkingBobsTheCameraAndStandingStillSettlesIt) {
  Transform& cam = fpc().m_Camera->transform();
  float eye = fpc().m_OriginalCameraPosition.y;
  input().SetAxis("Vertical", 1);
  float lo = eye, hi = eye;
  for (int f = 0; f < 100; ++f) {
    room.Step(1);
    lo = std::min(lo, cam.localPosition().y);
    hi = std::max(hi, cam.localPosition().y);
  }
  float range = fpc().m_HeadBob.VerticalBobRange;
  EXPECT_GT(hi - lo, range);  // the curve runs from -1 to 1 times the range
  EXPECT_LE(hi - lo, 2 * range + 1e-4f);
  input().SetAxis("Vertical", 0);
  room.Step(5);
  EXPECT_NEAR(cam.localPosition().y, eye, 1e-5f);
}

TEST_F(Standing, WalkingIntoABodyPushesItUnlessItIsKinematic) {
  for (bool kinematic : {false, true}) {
    SCOPED_TRACE(kinematic);
    Vec3 at = me->transform().position() + me->transform().forward() * 1.2f;
    GameObject& box = room.world(0).CreateObject("Crate");
    // A floating body at chest height: what the capsule meets is its flat side.
    box.transform().SetPosition({at.x, 1.0f, at.z});
    box.AddComponent<BoxCollider>().size = {0.6f, 0.6f, 0.6f};
    Rigidbody& rb = box.AddComponent<Rigidbody>();
    rb.mass = 1;
    rb.isKinematic = kinematic;
    rb.useGravity = false;
    room.Step(2);
    Vec3 start = box.transform().position();
    input().SetAxis("Vertical", 1);
    room.Step(40);
    input().SetAxis("Vertical", 0);
    float moved = Horizontal(start, box.transform().position());
    if (kinematic)
      EXPECT_LT(moved, 1e-4f);
    else
      EXPECT_GT(moved, 0.03f);
    room.world(0).Destroy(box);
    room.Step(2);
  }
}

// A fall that lasts `frames` frames in the air, from a height that the same gravity and step
// cover in that many physics steps (the middle of that step's span).
struct FallCase {
  int airFrames;
  int damage;
};
class Falling : public ::testing::TestWithParam<FallCase> {};

float FeetAboveTheGround(int airFrames) {
  const float dt = 0.02f, g = 9.81f * 2.0f;
  auto drop = [&](int n) { return g * dt * dt * n * (n + 1) / 2.0f; };
  // The landing frame is the one after the last airborne frame.
  return (drop(airFrames) + drop(airFrames + 1)) / 2.0f;
}

// Steps until the avatar lands; the frames it spent in the air, or -1 when it never landed.
int FramesInTheAir(Room& room, GameObject* me, int most) {
  auto& cc = *me->GetComponent<CharacterController>();
  int air = 0;
  for (int f = 0; f < most; ++f) {
    room.Step(1);
    if (!Fpc(me).m_Camera) continue;  // not started yet
    if (cc.isGrounded()) return air;
    ++air;
  }
  return -1;
}

TEST_P(Falling, LandingDamageIsTwentyPerSecondOnlyAfterThreeSeconds) {
  const FallCase c = GetParam();
  Room room(1, FeetAboveTheGround(c.airFrames));
  GameObject* me = room.Spawn(0);
  ASSERT_NE(me, nullptr);
  Health& health = *me->GetComponent<Health>();
  EXPECT_EQ(FramesInTheAir(room, me, c.airFrames + 40), c.airFrames);
  EXPECT_EQ(Fpc(me).flyingTimer, 0.0f);
  EXPECT_FLOAT_EQ(health.health, 100.0f - static_cast<float>(c.damage));
}

INSTANTIATE_TEST_SUITE_P(Fall, Falling,
                         ::testing::Values(FallCase{30, 0}, FallCase{150, 0}, FallCase{152, 60},
                                           FallCase{176, 70}),
                         [](const auto& info) { return std::to_string(info.param.airFrames); });

// The local player's hit reaction to its own fall damage (adrenaline, stamina) already counts
// in the landing frame's stamina and sprint-speed rules, as the damage arrives mid-frame.
TEST(FallingOwner, TheHitReactionToFallDamageCountsInTheLandingFrame) {
  Room room(1, FeetAboveTheGround(176));
  GameObject& blood = room.world(0).CreateObject("Blood");
  blood.AddComponent<Image>();
  room.fields[0].hub->blood = &blood;  // what makes this avatar's Health the local player's
  GameObject* me = room.Spawn(0);
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(FramesInTheAir(room, me, 220), 176);
  FirstPersonController& f = Fpc(me);
  EXPECT_NEAR(me->GetComponent<Health>()->health, 30.0f, 0.01f);  // 70, then bleeding
  EXPECT_FLOAT_EQ(f.adrenaline, 5.0f - 0.02f);
  EXPECT_FLOAT_EQ(f.m_RunSpeed, 12.0f);
  EXPECT_FLOAT_EQ(f.stamina, 100.0f);  // 100 + 10, clamped by the same frame
}

// The look alone, on two bare transforms.
TEST(MouseLookTest, PitchStopsAtTheBoundsWhenClamped) {
  struct Case {
    float mouseY;
    int frames;
    bool clamp;
    float pitch;  // degrees, > 0 looks down
  };
  const Case cases[] = {
      {-10, 1, true, 20}, {10, 1, true, -20}, {-60, 1, true, 90},  {60, 1, true, -90},
      {-20, 5, true, 90}, {20, 5, true, -90}, {-30, 1, false, 60}, {-30, 2, false, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mouseY << " x" << c.frames << " clamp " << c.clamp);
    World w;
    ScriptedInput in;
    Input::Of(w).AddSource(&in);
    GameObject& body = w.CreateObject("Body");
    GameObject& cam = w.CreateObject("Camera", &body);
    MouseLook look;
    look.clampVerticalRotation = c.clamp;
    look.Init(body.transform(), cam.transform());
    in.SetAxis("Mouse Y", c.mouseY);
    for (int f = 0; f < c.frames; ++f) {
      w.Step(0.02);
      look.LookRotation(w, body.transform(), cam.transform());
    }
    Quat q = cam.transform().localRotation();
    float pitch = 2.0f * kRad2Deg * std::atan(q.x / q.w);
    EXPECT_NEAR(pitch, c.pitch, 0.01f);
    EXPECT_LT(Angle(body.transform().localRotation(), Quat{}), 1e-3f);
  }
}

TEST(MouseLookTest, EscapeFreesTheCursorAndAClickLocksItAgain) {
  World w;
  ScriptedInput in;
  Input& input = Input::Of(w);
  input.AddSource(&in);
  MouseLook look;
  w.Step(0.02);
  look.UpdateCursorLock(w);
  EXPECT_TRUE(input.cursorLocked());
  EXPECT_FALSE(input.cursorVisible());
  in.HoldKey(KeyCode::Escape);
  w.Step(0.02);
  in.ReleaseKey(KeyCode::Escape);
  w.Step(0.02);
  look.UpdateCursorLock(w);
  EXPECT_FALSE(input.cursorLocked());
  EXPECT_TRUE(input.cursorVisible());
  in.TapKey(KeyCode::Mouse0);
  w.Step(0.02);
  w.Step(0.02);
  look.UpdateCursorLock(w);
  EXPECT_TRUE(input.cursorLocked());
}

TEST(HeadBobTest, CycleRunsAlongTheCurveAndWraps) {
  World w;
  GameObject& cam = w.CreateObject("Camera");
  cam.transform().SetLocalPosition({0, 0.8f, 0.1f});
  CurveControlledBob bob;
  bob.Setup(cam.transform(), 1.0f);
  Vec3 p0 = bob.DoHeadBob(25.0f, 0.02f);  // cycle 0 -> 0.5
  EXPECT_NEAR(p0.y, 0.8f, 1e-5f);
  EXPECT_EQ(p0.z, 0.0f);
  Vec3 p1 = bob.DoHeadBob(25.0f, 0.02f);  // at 0.5: the curve's top
  EXPECT_NEAR(p1.y, 0.8f + 0.33f, 1e-5f);
  for (int i = 0; i < 3; ++i) bob.DoHeadBob(25.0f, 0.02f);  // 1.0, 1.5, 2.0 -> wraps past 2
  EXPECT_NEAR(bob.m_CyclePositionX, 0.5f, 1e-5f);
}

}  // namespace
}  // namespace sb::test
