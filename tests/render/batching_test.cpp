// Fewer draw calls, the same picture: how the renderer batches a pass's draws (the planner on
// its own), what the shipped valley costs at the start point, and the valley drawn with and
// without batching, compared pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/batching.h"
#include "engine/window/window.h"
#include "picture.h"
#include "tests/net/match.h"
#include "tests/support/offscreen_gl.h"
#include "tests/support/valley_start.h"

namespace sb {
namespace {

using render::Batch;
using render::BatchPlan;
using render::DrawItem;
using render::PlanBatches;

// Stand-ins for meshes and renderers: the planner only compares them.
int meshes[3], owners[3];
const void* const fir = &meshes[0];
const void* const rock = &meshes[1];
const void* const terrain = &meshes[2];

// The plan's calls as "mesh first+count x instances", in its order.
std::vector<std::string> Calls(const BatchPlan& plan) {
  std::vector<std::string> out;
  for (const Batch& b : plan.batches) {
    const std::string mesh = b.merged         ? "merged"
                             : b.mesh == fir  ? "fir"
                             : b.mesh == rock ? "rock"
                                              : "terrain";
    out.push_back(mesh + " " + std::to_string(b.first) + "+" + std::to_string(b.count) + " x" +
                  std::to_string(b.instances()));
  }
  return out;
}

TEST(Batching, PlansOneCallPerStateAndRangeJoiningAnOwnersNeighbouringParts) {
  struct Case {
    const char* what;
    std::vector<DrawItem> items;
    bool instancing;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"firs of one look: one instanced call",
       {{0, fir, &owners[0], 0, 30, 5},
        {0, fir, &owners[1], 0, 30, 9},
        {0, fir, &owners[2], 0, 30, 7}},
       true,
       {"fir 0+30 x3"}},
      {"firs lit differently: a call per look, nearest first",
       {{1, fir, &owners[0], 0, 30, 9},
        {0, fir, &owners[1], 0, 30, 2},
        {1, fir, &owners[2], 0, 30, 8}},
       true,
       {"fir 0+30 x1", "fir 0+30 x2"}},
      {"two meshes of one look: a call each",
       {{0, fir, &owners[0], 0, 30, 1},
        {0, rock, &owners[1], 0, 30, 2},
        {0, fir, &owners[2], 0, 30, 3}},
       true,
       {"fir 0+30 x2", "rock 0+30 x1"}},
      {"a terrain's neighbouring parts, in any order: one call over them",
       {{0, terrain, &owners[0], 60, 30, 4},
        {0, terrain, &owners[0], 0, 30, 1},
        {0, terrain, &owners[0], 30, 30, 2}},
       true,
       {"terrain 0+90 x1"}},
      {"a gap, or a part lit otherwise, splits the terrain's call",
       {{0, terrain, &owners[0], 0, 30, 1},
        {0, terrain, &owners[0], 60, 30, 3},
        {0, terrain, &owners[0], 90, 30, 4},
        {2, terrain, &owners[0], 30, 30, 2}},
       true,
       {"terrain 0+30 x1", "terrain 30+30 x1", "terrain 60+60 x1"}},
      {"two owners' parts are never joined",
       {{0, terrain, &owners[0], 0, 30, 1}, {0, terrain, &owners[1], 30, 30, 2}},
       true,
       {"terrain 0+30 x1", "terrain 30+30 x1"}},
      {"without instancing each owner keeps its call",
       {{0, fir, &owners[0], 0, 30, 2}, {0, fir, &owners[1], 0, 30, 1}},
       false,
       {"fir 0+30 x1", "fir 0+30 x1"}},
      {"empty ranges draw nothing", {{0, fir, &owners[0], 0, 0, 1}}, true, {}},
      {"small meshes alone, of one look: merged into one call",
       {{0, fir, &owners[0], 0, 30, 3, true},
        {0, rock, &owners[1], 0, 12, 1, true},
        {0, terrain, &owners[2], 0, 6, 2, true}},
       true,
       {"merged 0+48 x1"}},
      {"small meshes of two looks: merged per look, one alone stays as it was",
       {{0, fir, &owners[0], 0, 30, 1, true},
        {0, rock, &owners[1], 0, 12, 2, true},
        {1, terrain, &owners[2], 0, 6, 3, true}},
       true,
       {"merged 0+42 x1", "terrain 0+6 x1"}},
      {"a small mesh drawn twice stays instanced, a large one alone is not merged",
       {{0, fir, &owners[0], 0, 30, 1, true},
        {0, fir, &owners[1], 0, 30, 2, true},
        {0, rock, &owners[2], 0, 12, 3, true},
        {0, terrain, &owners[2], 0, 900, 4, false}},
       true,
       {"fir 0+30 x2", "rock 0+12 x1", "terrain 0+900 x1"}},
      {"without instancing nothing is merged",
       {{0, fir, &owners[0], 0, 30, 1, true}, {0, rock, &owners[1], 0, 12, 2, true}},
       false,
       {"fir 0+30 x1", "rock 0+12 x1"}},
  };
  for (const Case& c : cases) {
    const BatchPlan plan = PlanBatches(c.items, c.instancing);
    EXPECT_EQ(Calls(plan), c.calls) << c.what;
    // Each batch draws its members' own state and mesh, every range of an item is drawn
    // exactly once, and nothing else is (a merged batch draws each member's whole mesh).
    std::vector<std::pair<const void*, int>> drawn, wanted;  // (owner, index) of each triangle
    for (const DrawItem& it : c.items)
      for (int i = it.first; i < it.first + it.count; ++i) wanted.push_back({it.owner, i});
    for (const Batch& b : plan.batches)
      for (std::size_t m = b.begin; m < b.end; ++m) {
        const DrawItem& it = c.items[plan.members[m]];
        EXPECT_EQ(it.state, b.state) << c.what;
        if (b.merged) {  // each member's own mesh, whole
          for (int i = it.first; i < it.first + it.count; ++i) drawn.push_back({it.owner, i});
          continue;
        }
        EXPECT_EQ(it.mesh, b.mesh) << c.what;
        for (int i = b.first; i < b.first + b.count; ++i) drawn.push_back({it.owner, i});
      }
    std::sort(drawn.begin(), drawn.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(drawn, wanted) << c.what;
  }
}

class ValleyFrames : public test::OffscreenSuite {
 protected:
  static constexpr int kWidth = 1280, kHeight = 720;
  static void SetUpTestSuite() { Open(kWidth, kHeight); }
  void SetUp() override {
    OffscreenSuite::SetUp();
    if (IsSkipped()) return;
    world_ = std::make_unique<World>(WorldOptions{
        .name = "valley", .content = GameContent(), .headless = false, .echoLog = false});
    window_->Attach(*world_);
    camera_ = &test::ValleyAtStart(*world_);
    // Two steps, so the snow that follows the camera has come along.
    world_->Step(0.02);
    world_->Step(0.02);
  }
  void TearDown() override {
    if (!window_) return;
    window_->renderer().SetBatching(true);
    window_->Detach(*world_);
  }
  // The frame's figures at a screen size, batched or not.
  GlRenderer::Stats Draw(int w, int h, bool batching) {
    window_->renderer().SetBatching(batching);
    window_->renderer().Render(*world_, w, h);
    return window_->renderer().stats();
  }
  Screenshot Shot(bool batching, const std::string& name) {
    Draw(kWidth, kHeight, batching);
    Screenshot s = window_->renderer().Capture(kWidth, kHeight);
    std::string error;
    EXPECT_TRUE(GlRenderer::SavePng(s, test::ShotDir() / name, error)) << error;
    return s;
  }

  std::unique_ptr<World> world_;
  Camera* camera_ = nullptr;
};

// A phone's GPU pays per call: the frame a player sees first stays within a mobile budget,
// shadows included, on a desktop's screen and a phone's either way round.
TEST_F(ValleyFrames, TheStartPointCostsAtMost150DrawCallsAndTheSameTriangles) {
  const struct { int w, h; } screens[] = {{1280, 720}, {844, 390}, {390, 844}};
  for (const auto& s : screens) {
    const std::string where = std::to_string(s.w) + "x" + std::to_string(s.h);
    const GlRenderer::Stats alone = Draw(s.w, s.h, false);
    const GlRenderer::Stats batched = Draw(s.w, s.h, true);
    std::printf("%s: %d draw calls (%d without batching), %lld triangles, %d shadow casters\n",
                where.c_str(), batched.drawCalls, alone.drawCalls,
                static_cast<long long>(batched.triangles), batched.shadowCasters);
    EXPECT_LE(batched.drawCalls, 150) << where;
    EXPECT_GT(alone.drawCalls, 200) << where << ": the valley's firs and rocks are in view";
    // The same meshes and shadow casters are drawn, none twice and none left out.
    EXPECT_EQ(batched.triangles, alone.triangles) << where;
    EXPECT_EQ(batched.meshesDrawn, alone.meshesDrawn) << where;
    EXPECT_EQ(batched.shadowCasters, alone.shadowCasters) << where;
  }
}

// Pixels of two shots further apart than `tolerance` in some channel.
int Differing(const Screenshot& a, const Screenshot& b, int tolerance) {
  int n = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c)
      if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > tolerance) {
        ++n;
        break;
      }
  return n;
}

// Two frames of one scene, drawn alone and batched, show the same picture: no pixel apart by
// more than a little, and hardly any apart at all (where a triangle's edge passes exactly
// through a pixel's centre, a last-bit difference in where a vertex lands can flip it).
void ExpectSamePicture(const Screenshot& alone, const Screenshot& batched, const char* what) {
  ASSERT_EQ(alone.rgba.size(), batched.rgba.size());
  const int pixels = batched.width * batched.height;
  std::printf("%s: %d pixels differ at all, %d by more than 2 of 255\n", what,
              Differing(alone, batched, 0), Differing(alone, batched, 2));
  EXPECT_LT(Differing(alone, batched, 2), pixels / 1000) << what;
  EXPECT_LE(Differing(alone, batched, 24), pixels / 20000) << what;
  // Not a blank frame: the view shows the scene.
  const test::RegionStats all = test::Region(batched, 0, 0, batched.width, batched.height);
  EXPECT_GT(all.maxLuma - all.minLuma, 40) << what;
}

// In a match the first frame holds more: the other player's avatar, the monsters, the
// first-person view's models. Seen from the second player's own camera, wherever the start put
// them.
TEST_F(ValleyFrames, AMatchAtTheStartPointCostsAtMost150DrawCallsAndLooksTheSame) {
  test::Match m(2);
  World& w = m.world(1);
  m.Gather(2);
  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
  ASSERT_TRUE(m.Until([&] { return w.FindGameObjectsWithTag(msg::TagPlayer).size() == 2; }));
  m.Step(10);
  window_->Attach(w);
  const struct { int w, h; } screens[] = {{1280, 720}, {844, 390}};
  for (const auto& s : screens) {
    const std::string where = std::to_string(s.w) + "x" + std::to_string(s.h);
    window_->renderer().SetBatching(false);
    window_->renderer().Render(w, s.w, s.h);
    const int alone = window_->renderer().stats().drawCalls;
    window_->renderer().SetBatching(true);
    window_->renderer().Render(w, s.w, s.h);
    const GlRenderer::Stats st = window_->renderer().stats();
    std::printf(
        "match %s: %d draw calls (%d of them shadows; %d without batching) for %d meshes "
        "and %d casters\n",
        where.c_str(), st.drawCalls, st.shadowDrawCalls, alone, st.meshesDrawn, st.shadowCasters);
    EXPECT_LE(st.drawCalls, 150) << where;
  }
  // The characters' parts, merged, look as they do drawn one by one.
  Screenshot shots[2];
  for (bool batching : {false, true}) {
    window_->renderer().SetBatching(batching);
    window_->renderer().Render(w, kWidth, kHeight);
    shots[batching] = window_->renderer().Capture(kWidth, kHeight);
    std::string error;
    const std::string name = batching ? "batching_match_batched.png" : "batching_match_alone.png";
    EXPECT_TRUE(GlRenderer::SavePng(shots[batching], test::ShotDir() / name, error)) << error;
  }
  ExpectSamePicture(shots[0], shots[1], "match");
  window_->Detach(w);
}

// Batching draws the same picture: at the start point (the campfire's light, the sun's shadows,
// the fog, firs and rocks near and far), close by the cabin's lit windows, and from a slope
// over the forest, with and without it.
TEST_F(ValleyFrames, BatchingKeepsThePicture) {
  const Vec3 start = camera_->transform().position();
  const struct {
    const char* name;
    Vec3 from, at;
  } views[] = {
      {"start", start, start + Vec3{0, 0, 10}},
      {"cabin", {-6, start.y + 0.5f, 2}, {-13, start.y, 12}},
      {"forest", {30, start.y + 6, -30}, {60, start.y, 10}},
  };
  for (const auto& v : views) {
    camera_->transform().SetPosition(v.from);
    camera_->transform().LookAt(v.at);
    world_->Step(0.02);
    const Screenshot alone = Shot(false, std::string("batching_") + v.name + "_alone.png");
    const Screenshot batched = Shot(true, std::string("batching_") + v.name + "_batched.png");
    ExpectSamePicture(alone, batched, v.name);
  }
}

}  // namespace
}  // namespace sb
