// The frost overlay and the blizzard's fog as the real client draws them, offscreen: the frost
// pass at three amounts through the game's FrostEffect with the shipped frost images, and the
// fog before and deep into a blizzard. Screenshots go to SB_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/window/window.h"
#include "platform/audio.h"
#include "platform/data.h"
#include "platform/render.h"
#include "tests/support/offscreen_gl.h"
#include "world/blizzard_system.h"
#include "world/frost_effect.h"
#include "world/register.h"

namespace sb {
namespace {

double Luma(const Screenshot& s, int x, int y) {
  const uint8_t* p = &s.rgba[(std::size_t(y) * s.width + x) * 4];
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// Mean of |a - b| in luma over a region, and the share of its pixels that differ by more than 8.
struct Change {
  double mean = 0, share = 0;
};
Change Compare(const Screenshot& a, const Screenshot& b, int x0, int y0, int x1, int y1) {
  Change c;
  int n = 0, moved = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double d = std::abs(Luma(a, x, y) - Luma(b, x, y));
      c.mean += d;
      moved += d > 8;
      ++n;
    }
  if (n) c.mean /= n, c.share = double(moved) / n;
  return c;
}

// How far a region's colour lies from `fog`, per channel on 0..255.
double DistanceTo(const Screenshot& s, Color fog, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &s.rgba[(std::size_t(y) * s.width + x) * 4];
      sum += (std::abs(p[0] - fog.r * 255) + std::abs(p[1] - fog.g * 255) +
              std::abs(p[2] - fog.b * 255)) /
             3;
      ++n;
    }
  return n ? sum / n : 0;
}

class WorldPictures : public test::OffscreenSuite {
 protected:
  void SetUp() override {
    OffscreenSuite::SetUp();
    if (IsSkipped()) return;
    world_ = std::make_unique<World>(
        WorldOptions{.name = "pictures", .echoLog = false, .captureLog = true});
    window_->Attach(*world_);
    AddWorldAssets(assets_);
    BuildYard();
  }
  void TearDown() override {
    if (window_ && world_) window_->Detach(*world_);
  }

  // A bare yard of snow with posts in a row going away from the camera, at 3, 8, 14 and 30 m.
  void BuildYard() {
    World& w = *world_;
    auto lit = std::make_shared<Material>("Lit");
    auto add = [&](const char* name, Mesh mesh, Vec3 at) -> GameObject& {
      GameObject& o = w.CreateObject(name);
      auto& r = o.AddComponent<MeshRenderer>();
      r.mesh = std::make_shared<const Mesh>(std::move(mesh));
      r.material = lit;
      o.transform().SetPosition(at);
      return o;
    };
    add("Snow", procedural::Box({200, 0.2f, 200}, {0.9f, 0.92f, 0.95f, 1}), {0, -0.1f, 0});
    const float depths[] = {3, 8, 14, 30}, xs[] = {-2.1f, -0.7f, 0.9f, 4};
    const Color colours[] = {{0.7f, 0.15f, 0.1f, 1},
                             {0.15f, 0.3f, 0.7f, 1},
                             {0.1f, 0.5f, 0.2f, 1},
                             {0.3f, 0.2f, 0.1f, 1}};
    for (int i = 0; i < 4; ++i)
      posts_[i] =
          &add("Post", procedural::Box({1.2f, 3, 1.2f}, colours[i]), {xs[i], 1.5f, depths[i]});
    GameObject& sun = w.CreateObject("Sun");
    auto& l = sun.AddComponent<Light>();
    l.type = LightType::Directional;
    l.intensity = 0.9f;
    sun.transform().SetEulerAngles({45, 30, 0});
    GameObject& cam = w.CreateObject("Camera");
    cam.SetTag("MainCamera");
    camera_ = &cam.AddComponent<Camera>();
    cam.transform().SetPosition({0, 1.6f, -1});
    cam.transform().LookAt({0, 1.4f, 10});
  }
  void Frame() { OffscreenSuite::Frame(*world_); }
  // Where a post shows on the picture: the middle of its front face.
  void PostAt(int i, int& x, int& y) const {
    const Vec3 p = posts_[i]->transform().position();
    const Transform& c = camera_->transform();
    const Vec3 local = c.InverseTransformPoint(p + Vec3{0, 0, -0.6f});
    const float f = 1.0f / std::tan(camera_->fieldOfView * 0.5f * kDeg2Rad);
    const float aspect = float(window_->width()) / float(window_->height());
    x = int((0.5f + 0.5f * local.x * f / (aspect * local.z)) * window_->width());
    y = int((0.5f - 0.5f * local.y * f / local.z) * window_->height());
  }

  std::unique_ptr<World> world_;
  Assets assets_;
  Camera* camera_ = nullptr;
  GameObject* posts_[4] = {};
};

TEST_F(WorldPictures, FrostCreepsInFromTheEdgesAndCoversThePictureAtFull) {
  RenderSettings::Of(*world_).fogEndDistance = 60;
  FrostEffect* fx = nullptr;
  world_->Build([&] {
    fx = &camera_->gameObject().AddComponent<FrostEffect>();
    fx->Frost = assets_.Get<Texture>("Frost");
    fx->FrostNormals = assets_.Get<Texture>("FrostNormals");
  });
  ASSERT_TRUE(fx->Frost && fx->FrostNormals);
  fx->SetEnabled(false);
  Frame();
  const Screenshot clear = Shot("frost_none.png");
  fx->SetEnabled(true);
  Screenshot shots[3];
  const float amounts[] = {0, 0.5f, 1};
  const char* names[] = {"frost_0.png", "frost_50.png", "frost_100.png"};
  for (int i = 0; i < 3; ++i) {
    fx->FrostAmount = amounts[i];
    Frame();
    shots[i] = Shot(names[i]);
  }
  const int w = clear.width, h = clear.height;
  auto edges = [&](const Screenshot& s) {
    Change top = Compare(clear, s, 0, 0, w, h / 10),
           bottom = Compare(clear, s, 0, h * 9 / 10, w, h);
    return (top.share + bottom.share) / 2;
  };
  auto middle = [&](const Screenshot& s) {
    return Compare(clear, s, w * 2 / 5, h * 2 / 5, w * 3 / 5, h * 3 / 5).share;
  };
  EXPECT_LT(Compare(clear, shots[0], 0, 0, w, h).mean, 1.0) << "no frost at 0";
  EXPECT_GT(edges(shots[1]), 0.5) << "half frost lies on the edges";
  EXPECT_LT(middle(shots[1]), 0.05) << "and leaves the middle clear";
  EXPECT_GT(edges(shots[2]), 0.9);
  // Full frost reaches far further in; only a window in the middle stays mostly clear.
  const double half = Compare(clear, shots[1], 0, 0, w, h).share;
  const double full = Compare(clear, shots[2], 0, 0, w, h).share;
  EXPECT_GT(full, half + 0.2) << half << " -> " << full;
  EXPECT_GT(full, 0.7);
  EXPECT_GE(middle(shots[2]), middle(shots[1]));
}

TEST_F(WorldPictures, TheBlizzardsFogSwallowsWhatStandsAFewMetresAway) {
  RenderSettings& rs = RenderSettings::Of(*world_);
  rs.fog = true;
  BlizzardSystem* blizzard = nullptr;
  world_->Build([&] {
    GameObject& b = world_->CreateObject("Blizzard");
    GameObject& wind = world_->CreateObject("Wind", &b);
    auto& source = wind.AddComponent<AudioSource>();
    source.clip = assets_.Get<AudioClip>("BlizzardWind");
    source.loop = true;
    GameObject& gale = world_->CreateObject("Gale", &b);
    gale.SetActive(false);
    blizzard = &b.AddComponent<BlizzardSystem>();
    blizzard->_as = &source;
    blizzard->windZone = &gale;
  });
  for (int i = 0; i < 5; ++i) Frame();
  ASSERT_EQ(rs.fogStartDistance, 5);
  ASSERT_EQ(rs.fogEndDistance, 20);
  const Screenshot calm = Shot("blizzard_calm.png");
  blizzard->DoBlizzard();
  for (int i = 0; i < 1500; ++i) world_->Step(0.02);  // 30 s into the storm
  Frame();
  ASSERT_EQ(rs.fogStartDistance, 2);
  ASSERT_EQ(rs.fogEndDistance, 6);
  const Screenshot storm = Shot("blizzard_storm.png");

  auto postDistance = [&](const Screenshot& s, int i) {
    int x, y;
    PostAt(i, x, y);
    return DistanceTo(s, rs.fogColor, x - 4, y - 4, x + 4, y + 4);
  };
  // Calm: the 3 m post stands clear, the 14 m one is half gone, the 30 m one is fog.
  EXPECT_GT(postDistance(calm, 0), 40);
  EXPECT_GT(postDistance(calm, 2), 8);
  EXPECT_LT(postDistance(calm, 3), 4);
  // Storm: the 3 m post is already greyed, the 8 m one and everything beyond is fog.
  EXPECT_LT(postDistance(storm, 0), postDistance(calm, 0) * 0.9);
  EXPECT_LT(postDistance(storm, 1), 4);
  EXPECT_LT(postDistance(storm, 2), 4);
  EXPECT_GT(postDistance(calm, 1), postDistance(storm, 1) + 10);
}

}  // namespace
}  // namespace sb
