// Transforms: the angle conventions and parent-child poses.
#include <gtest/gtest.h>

#include <functional>

#include "platform/core.h"

namespace sb {
namespace {

// Checks rotations and parent-child transforms by number: the angle tests compare rotated axes and
// angle triples with known results, and the transform tests build small hierarchies in a fresh
// World and read poses back after each change. Vectors are compared one component at a time,
// within 1e-4 unless a test passes a wider tolerance. The steps of a transform test build on each
// other, so moving one changes the numbers expected after it. The last test compares change
// stamps, not poses.
void ExpectNear(Vec3 a, Vec3 b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST(Angles, YawTurnsRightAndPositivePitchLooksDown) {
  struct Case {
    Vec3 euler;
    Vec3 forward;
  };
  // Angles are pitch, yaw, roll in degrees, beside the direction +Z ends up in: yaw 90 takes it to
  // +X, pitch 90 to -Y.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 1}},    {{0, 90, 0}, {1, 0, 0}},
      {{0, -90, 0}, {-1, 0, 0}}, {{90, 0, 0}, {0, -1, 0}},
      {{-90, 0, 0}, {0, 1, 0}},  {{0, 0, 90}, {0, 0, 1}},  // roll leaves the view direction
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.euler.x << "," << c.euler.y << "," << c.euler.z);
    ExpectNear(Quat::Euler(c.euler) * Vec3::Forward(), c.forward);
  }
  // Forward lies on the roll axis and cannot show roll, so the right axis checks its sign: roll 90
  // takes +X to +Y.
  ExpectNear(Quat::Euler(0, 0, 90) * Vec3::Right(), {0, 1, 0});
}

TEST(Angles, EulerAnglesRoundTrip) {
  // The angles lie between 0 and 360 because the numbers themselves are compared below: 350 must
  // come back as 350, not as the equal rotation -10.
  for (Vec3 e : {Vec3{10, 20, 30}, Vec3{350, 180, 5}, Vec3{45, 270, 0}, Vec3{0, 0, 359}}) {
    Vec3 back = Quat::Euler(e).EulerAngles();
    EXPECT_LT(Angle(Quat::Euler(back), Quat::Euler(e)), 1e-2f);
    ExpectNear(back, e, 1e-2f);
  }
  // The direction has length sqrt(2), so input that is not normalised is covered too; equal x and
  // z mean a yaw of 45.
  EXPECT_LT(Angle(Quat::LookRotation({1, 0, 1}), Quat::Euler(0, 45, 0)), 1e-2f);
}

TEST(Transforms, ChildrenFollowTheirParent) {
  World w;
  GameObject& parent = w.CreateObject("p");
  GameObject& child = w.CreateObject("c", &parent);
  child.transform().SetLocalPosition({0, 0, 2});
  parent.transform().SetPosition({10, 0, 0});
  parent.transform().SetEulerAngles({0, 90, 0});
  // The parent's yaw turns the local offset (0, 0, 2) into (2, 0, 0), which is added to its x of
  // 10.
  ExpectNear(child.transform().position(), {12, 0, 0});
  ExpectNear(child.transform().forward(), {1, 0, 0});
  parent.transform().SetLocalScale({2, 2, 2});
  // The parent's scale stretches the child's offset from 2 to 4, giving 10 + 4.
  ExpectNear(child.transform().position(), {14, 0, 0});
  child.transform().SetPosition({10, 5, 0});
  // A world position is converted back through the parent: the difference (0, 5, 0) is untouched
  // by yaw and divided by the scale of 2.
  ExpectNear(child.transform().localPosition(), {0, 2.5f, 0});
  ExpectNear(parent.transform().InverseTransformPoint({14, 0, 0}), {0, 0, 2});
}

TEST(Transforms, ReparentingKeepsTheWorldPoseUnlessAsked) {
  World w;
  GameObject& a = w.CreateObject("a");
  GameObject& b = w.CreateObject("b");
  a.transform().SetPosition({5, 0, 0});
  b.transform().SetPosition({1, 1, 1});
  ASSERT_TRUE(b.transform().SetParent(&a.transform()));
  ExpectNear(b.transform().position(), {1, 1, 1});
  // The local position is recomputed to hold the world pose: x is 1 - 5 = -4.
  ExpectNear(b.transform().localPosition(), {-4, 1, 1});
  // With false the local values stay and the world pose gives way, so the local (-4, 1, 1) is now
  // read as a world position.
  ASSERT_TRUE(b.transform().SetParent(nullptr, false));
  ExpectNear(b.transform().position(), {-4, 1, 1});

  w.log().SetEcho(false);
  b.transform().SetParent(&a.transform());
  // a is already above b, so this would close a loop. The call is refused and a remains a root.
  EXPECT_FALSE(a.transform().SetParent(&b.transform())) << "no cycles";
  EXPECT_EQ(a.transform().parent(), nullptr);
  a.SetActive(false);
  EXPECT_FALSE(b.activeInHierarchy());
  b.transform().SetParent(nullptr);
  EXPECT_TRUE(b.activeInHierarchy());
}

}  // namespace
}  // namespace sb

namespace sb {
namespace {

// What a system mirroring world poses relies on: the stamp moves with any change above or at
// the object, and only then.
TEST(Transforms, TheChainStampMovesExactlyWhenTheWorldPoseMayHave) {
  World w;
  GameObject& root = w.CreateObject("root");
  GameObject& mid = w.CreateObject("mid", &root);
  GameObject& leaf = w.CreateObject("leaf", &mid);
  GameObject& other = w.CreateObject("other");
  Transform& t = leaf.transform();

  uint64_t s = t.ChainStamp();
  w.Step(0.02);
  other.transform().SetPosition({1, 2, 3});
  EXPECT_EQ(t.ChainStamp(), s) << "nothing above or at the leaf changed";

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // The rows run in order on the same objects. The new parent's move counts only because the row
  // before it put the leaf under other.
  const Change changes[] = {
      {"own position",
       [&] {
         t.SetLocalPosition({0, 1, 0});
       }},
      {"own rotation",
       [&] {
         t.SetLocalEulerAngles({0, 30, 0});
       }},
      {"own scale",
       [&] {
         t.SetLocalScale({2, 2, 2});
       }},
      {"parent's world position",
       [&] {
         mid.transform().SetPosition({5, 0, 0});
       }},
      {"root's rotation",
       [&] {
         root.transform().Rotate({0, 10, 0});
       }},
      {"grandparent's scale",
       [&] {
         root.transform().SetLocalScale({1, 3, 1});
       }},
      {"a new parent", [&] { t.SetParent(&other.transform()); }},
      {"the new parent's move",
       [&] {
         other.transform().SetLocalPosition({9, 9, 9});
       }},
      {"no parent at all", [&] { t.SetParent(nullptr); }},
  };
  for (const Change& c : changes) {
    // Read afresh for each row, so every change must move the stamp by itself. Only a difference
    // is required, not a direction.
    uint64_t before = t.ChainStamp();
    c.apply();
    EXPECT_NE(t.ChainStamp(), before) << c.what;
  }
  uint64_t settled = t.ChainStamp();
  mid.transform().SetPosition({7, 7, 7});  // no longer above the leaf
  EXPECT_EQ(t.ChainStamp(), settled);
}

}  // namespace
}  // namespace sb
