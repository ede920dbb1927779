// The monsters as a player sees them: the four kinds side by side at 30 m in the valley's fog,
// drawn by the real renderer offscreen, each standing out from the fog with a look of its own;
// and a kind's walk, attack and death moving its joints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/window/window.h"
#include "fixture.h"
#include "platform/render.h"
#include "tests/support/offscreen_gl.h"

namespace sb::test {
namespace {

struct Mean {
  double r = 0, g = 0, b = 0;
  int n = 0;
  double Diff(Color c) const {
    return std::abs(r - c.r * 255) + std::abs(g - c.g * 255) + std::abs(b - c.b * 255);
  }
};

// Mean colour of the pixels in a box that differ from the fog by more than `eps`.
Mean Figure(const Screenshot& s, int x0, int y0, int x1, int y1, Color fog, double eps = 25) {
  Mean m;
  for (int y = std::max(y0, 0); y < std::min(y1, s.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, s.width); ++x) {
      const uint8_t* p = &s.rgba[(std::size_t(y) * s.width + x) * 4];
      double d = std::abs(p[0] - fog.r * 255) + std::abs(p[1] - fog.g * 255) +
                 std::abs(p[2] - fog.b * 255);
      if (d < eps) continue;
      m.r += p[0], m.g += p[1], m.b += p[2], ++m.n;
    }
  if (m.n) m.r /= m.n, m.g /= m.n, m.b /= m.n;
  return m;
}

class MonsterLook : public OffscreenSuite {
 protected:
  static void SetUpTestSuite() { Open(1280, 720); }
  void SetUp() override {
    OffscreenSuite::SetUp();
    if (IsSkipped()) return;
    world_ = std::make_unique<World>(WorldOptions{
        .name = "look", .content = MonsterTestContent(), .echoLog = false, .captureLog = true});
    Physics::Install(*world_);
    Navigation::Install(*world_);
    window_->Attach(*world_);
  }
  void TearDown() override {
    if (window_ && world_) window_->Detach(*world_);
  }
  void Frame() { OffscreenSuite::Frame(*world_); }

  std::unique_ptr<World> world_;
};

TEST_F(MonsterLook, EachKindStandsOutOfTheFogAt30MetresWithItsOwnLook) {
  World& w = *world_;
  RenderSettings& rs = RenderSettings::Of(w);
  rs.fog = true;
  rs.fogStartDistance = 10;  // the valley's calm air
  rs.fogEndDistance = 90;
  rs.fogColor = {0.76f, 0.8f, 0.87f, 1};
  GameObject& cam = w.CreateObject("Camera");
  cam.SetTag("MainCamera");
  cam.transform().SetPosition({0, 1.7f, 0});
  cam.AddComponent<Camera>().fieldOfView = 60;
  GameObject& sun = w.CreateObject("Sun");
  sun.transform().SetEulerAngles({40, 60, 0});
  Light& l = sun.AddComponent<Light>();
  l.type = LightType::Directional;
  l.intensity = 0.85f;
  const char* kinds[] = {"SmallMutant", "RinoMonster", "SxiEyes", "Vladimir"};
  const float xs[] = {-9, -3, 3, 9};
  for (int i = 0; i < 4; ++i) {
    GameObject* m = w.Instantiate(kinds[i], {xs[i], 0, 30}, Quat::Euler(0, 180, 0));
    ASSERT_NE(m, nullptr) << kinds[i];
    m->GetComponent<NavMeshAgent>()->SetEnabled(false);  // no ground to walk on here
    for (MonsterBehaviour* b : m->GetComponents<MonsterBehaviour>()) b->SetEnabled(false);
  }
  for (int i = 0; i < 5; ++i) Frame();
  Screenshot s = window_->Capture();
  std::string error;
  ASSERT_TRUE(GlRenderer::SavePng(s, ShotDir() / "monsters_at_30m.png", error)) << error;
  // Where each stands on the screen: 1280 x 720, 60 degrees high.
  const double f = 360 / std::tan(30 * 3.14159265 / 180);
  std::vector<Mean> figures;
  const float heights[] = {1.3f, 2.3f, 2.5f, 3.7f};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kinds[i]);
    int cx = static_cast<int>(640 + f * xs[i] / 30);
    int top = static_cast<int>(360 - f * (heights[i] + 0.3 - 1.7) / 30);
    int bottom = static_cast<int>(360 + f * 1.8 / 30);
    Mean m = Figure(s, cx - 60, top, cx + 60, bottom, rs.fogColor);
    // A body of its own size stands out of the fog.
    EXPECT_GT(m.n, 150 * heights[i]) << m.n;
    figures.push_back(m);
  }
  // Taller kinds fill more of the picture, and no two share a colour.
  EXPECT_GT(figures[3].n, figures[0].n);
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b)
      EXPECT_GT(std::abs(figures[a].r - figures[b].r) + std::abs(figures[a].g - figures[b].g) +
                    std::abs(figures[a].b - figures[b].b),
                12)
          << kinds[a] << " and " << kinds[b];
}

TEST_F(MonsterLook, TheClipsMoveTheJointsOfEveryKind) {
  World& w = *world_;
  for (const char* kind : {"SmallMutant", "RinoMonster", "SxiEyes", "Vladimir"}) {
    SCOPED_TRACE(kind);
    GameObject* m = w.Instantiate(kind, {0, 0, 0}, {});
    ASSERT_NE(m, nullptr);
    m->GetComponent<NavMeshAgent>()->SetEnabled(false);
    for (MonsterBehaviour* b : m->GetComponents<MonsterBehaviour>()) b->SetEnabled(false);
    Frame();
    Animator& anim = *m->GetComponent<Animator>();
    Transform& leg = *m->transform().Find("Body/Hips/LeftUpperLeg");
    Transform& arm = *m->transform().Find("Body/Hips/Spine/RightUpperArm");
    Transform& body = *m->transform().Find("Body");
    auto turned = [](const Transform& t) {
      Vec3 e = t.localEulerAngles();
      auto a = [](float v) { return std::abs(v > 180 ? v - 360 : v); };
      return a(e.x) + a(e.y) + a(e.z);
    };
    // The most a joint turns over `frames` frames.
    auto most = [&](const Transform& t, int frames) {
      float m = 0;
      for (int i = 0; i < frames; ++i) {
        Frame();
        m = std::max(m, turned(t));
      }
      return m;
    };
    anim.SetInteger("State", 1);
    EXPECT_GT(most(leg, 60), 15);
    EXPECT_EQ(anim.currentState(), "Walk");
    anim.SetInteger("State", 2);
    EXPECT_GT(most(leg, 40), 30);
    EXPECT_EQ(anim.currentState(), "Run");
    anim.Play("Attack0");
    EXPECT_GT(most(arm, 30), 60);
    anim.Play("Got_Hit");
    Frame();
    EXPECT_EQ(anim.currentState(), "Got_Hit");
    anim.Play("Dead");
    for (int i = 0; i < 60; ++i) Frame();
    EXPECT_GT(turned(body), 60);  // lying on the ground
    w.Destroy(*m);
    Frame();
  }
  EXPECT_EQ(w.log().ErrorCount(), 0u);
}

}  // namespace
}  // namespace sb::test
