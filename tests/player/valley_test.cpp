// The avatar on the shipped valley, nothing added: it stands where it starts and walks the
// valley's navigation paths on its own legs.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/navigation.h"

namespace sb::test {
namespace {

float GroundUnder(World& w, Vec3 p) {
  float y = 0;
  EXPECT_TRUE(w.FindObjectOfType<Ground>()->HeightAt(p.x, p.z, y)) << p.x << ", " << p.z;
  return y;
}

// Horizontal distance from `p` to the path's polyline.
float OffPath(Vec3 p, const std::vector<Vec3>& path) {
  float best = 1e30f;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Vec3 a{path[i].x, 0, path[i].z}, b{path[i + 1].x, 0, path[i + 1].z}, q{p.x, 0, p.z};
    Vec3 ab = b - a;
    float t = std::clamp(Dot(q - a, ab) / std::max(Dot(ab, ab), 1e-6f), 0.0f, 1.0f);
    best = std::min(best, Distance(q, a + ab * t));
  }
  return best;
}

struct OnTheValley : ::testing::Test {
  std::filesystem::path cache = std::filesystem::temp_directory_path() /
                                ("snowbound-walk-test-" + std::to_string(::getpid()));
  Room room{1};
  World& w = room.world(0);
  GameObject* me = nullptr;

  void SetUp() override {
    NavigationSettings ns;
    ns.cacheDir = cache;
    Navigation::Install(w, ns);
    ASSERT_TRUE(Navigation::Bake(w));
    me = room.Spawn(0);
    ASSERT_NE(me, nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(cache); }
  float Feet() { return me->transform().position().y - 0.9f; }  // the capsule's half height
};

TEST_F(OnTheValley, TheAvatarStandsAtTheStartAndWalksAHundredMetresAlongANavigationPath) {
  auto& cc = *me->GetComponent<CharacterController>();
  ASSERT_TRUE(room.Until([&] { return cc.isGrounded() && Fpc(me).m_Camera; }));
  room.Step(50);  // a second standing still
  const Vec3 start = room.fields[0].start->transform().position();
  Vec3 at = me->transform().position();
  EXPECT_LT(std::hypot(at.x - start.x, at.z - start.z), 3.0f) << "by the start point";
  EXPECT_TRUE(cc.isGrounded());
  EXPECT_NEAR(Feet(), GroundUnder(w, at), 0.1f) << "on the ground, not in it or above it";

  // A path to the far side of the valley, more than 100 m long.
  std::vector<Vec3> path;
  const Vec3 goal = w.Find("MonsterSpawns/Vladimir")->transform().position();
  ASSERT_TRUE(Navigation::CalculatePath(w, at, goal, &path));
  float length = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) length += Distance(path[i], path[i + 1]);
  ASSERT_GT(length, 100);

  // Walk it: turn towards the next corner with the mouse, push the stick forward.
  ScriptedInput& in = room.input(0);
  std::size_t next = 1;
  float walked = 0, worstOff = 0, worstFeet = 0;
  Vec3 last = at;
  for (int f = 0; f < 60 * 50 && walked < 100; ++f) {
    Vec3 p = me->transform().position();
    while (next + 1 < path.size() && std::hypot(path[next].x - p.x, path[next].z - p.z) < 1.0f)
      ++next;
    Vec3 to = path[next] - p;
    Vec3 fwd = me->transform().forward();
    float turn = std::atan2(fwd.z * to.x - fwd.x * to.z, fwd.x * to.x + fwd.z * to.z) * kRad2Deg;
    in.SetAxis("Mouse X", std::clamp(turn, -20.0f, 20.0f) / 2);  // 2 degrees per unit
    in.SetAxis("Vertical", std::abs(turn) < 45 ? 1.0f : 0.0f);
    room.Step(1);
    p = me->transform().position();
    walked += std::hypot(p.x - last.x, p.z - last.z);
    last = p;
    worstOff = std::max(worstOff, OffPath(p, path));
    if (cc.isGrounded()) worstFeet = std::max(worstFeet, std::abs(Feet() - GroundUnder(w, p)));
  }
  in.SetAxis("Vertical", 0);
  EXPECT_GE(walked, 100);
  EXPECT_LT(worstOff, 1.5f) << "kept to the path";
  EXPECT_LT(worstFeet, 0.35f) << "the feet on the ground all the way (the terrain's cells are "
                                 "flat, bumps up to a step high)";
  room.Step(50);
  EXPECT_TRUE(cc.isGrounded());
  EXPECT_NEAR(Feet(), GroundUnder(w, me->transform().position()), 0.1f);
}

}  // namespace
}  // namespace sb::test
