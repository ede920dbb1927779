// Pictures of a match in progress from a bot's eyes, drawn offscreen: the valley, the other
// bot's avatar in front, the item in the bot's hands (gone from the picture once dropped),
// and the flashlight lighting what stands ahead.
#include <cstdlib>
#include <filesystem>

#include "bot_match.h"
#include "engine/window/window.h"
#include "player/use_objects.h"
#include "tests/support/offscreen_gl.h"

namespace sb::test {
namespace {

double MeanOf(const Screenshot& s, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &s.rgba[(std::size_t(y) * s.width + x) * 4];
      sum += (p[0] + p[1] + p[2]) / 3.0;
      ++n;
    }
  return n ? sum / n : 0;
}

// The mean difference of two pictures' pixels in a rectangle, 0 to 255.
double DiffOf(const Screenshot& a, const Screenshot& b, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = (std::size_t(y) * a.width + x) * 4;
      for (int c = 0; c < 3; ++c) sum += std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) / 3.0;
      ++n;
    }
  return n ? sum / n : 0;
}

GameObject* Held(GameObject* avatar) {
  auto* use = avatar ? avatar->GetComponentInChildren<UseObjects>(true) : nullptr;
  return use ? use->myEquipment.get() : nullptr;
}

TEST(BotView, TheValleyAnotherAvatarAndTheItemInHand) {
  std::string error;
  std::unique_ptr<ClientWindow> window = OpenOffscreen(640, 360, error);
  if (!window) GTEST_SKIP() << "no offscreen GL: " << error;

  BotMatch m({.worlds = 2});
  Attached attached(*window, m.world(0));
  m.Gather(true);
  auto frame = [&](bool draw = true) {
    window->PollEvents();
    m.harness.Step();
    if (draw) window->Present(m.world(0));
  };
  // While the bots walk to their items only every eighth frame is drawn: the pictures that
  // count come after, and drawing every frame of the walk on the software renderer is most of
  // the test's time.
  auto until = [&](const std::function<bool()>& done, int frames) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      frame(i % 8 == 0);
    }
    return done();
  };
  ASSERT_TRUE(until([&] { return m.AllPlaying() && Held(m.avatar(0)) && Held(m.avatar(1)); }, 2000))
      << m.Progress();

  // A person's hands take over both: the first looks at the second, who stands still.
  bots::Bot& me = *bots::Bot::Of(m.world(0));
  me.SetEnabled(false);
  bots::Bot::Of(m.world(1))->SetEnabled(false);
  auto pose = [&] {
    bots::Pose p;
    GameObject* a = m.avatar(0);
    auto* view = a->GetComponentInChildren<UseObjects>(true);
    p.position = a->transform().position();
    p.bodyForward = a->transform().forward();
    p.eye = view->transform().position();
    p.viewForward = view->transform().forward();
    return p;
  };
  auto target = [&] { return m.avatar(1)->transform().position() + Vec3{0, 1.0f, 0}; };
  for (int i = 0; i < 80; ++i) {
    bots::Controls c;
    bots::LookAt(pose(), target(), bots::Aim{2.0f, 6.0f}, c);
    me.input().SetAxis("Mouse X", c.mouseX);
    me.input().SetAxis("Mouse Y", c.mouseY);
    frame();
  }
  me.input().Clear();
  frame();
  EXPECT_LT(bots::AimError(pose(), target()), 3.0f);
  Screenshot holding = window->Capture();
  ASSERT_TRUE(GlRenderer::SavePng(holding, ShotDir() / "bot_view_holding.png", error)) << error;

  me.input().Tap("Drop");
  ASSERT_TRUE(until([&] { return !Held(m.avatar(0)); }, 10));
  for (int i = 0; i < 10; ++i) frame();
  Screenshot empty = window->Capture();
  ASSERT_TRUE(GlRenderer::SavePng(empty, ShotDir() / "bot_view_empty_hands.png", error)) << error;

  // The flashlight (F) lights what stands ahead in the dusk.
  me.input().TapKey(KeyCode::F);
  for (int i = 0; i < 3; ++i) frame();
  Screenshot lit = window->Capture();
  ASSERT_TRUE(GlRenderer::SavePng(lit, ShotDir() / "bot_view_flashlight.png", error)) << error;

  // The held model sits low on the right (light grey on the snow, so it is told by its pixels,
  // not by the brightness); the other avatar stands in the middle.
  const int w = holding.width, h = holding.height;
  EXPECT_GT(DiffOf(holding, empty, w * 3 / 5, h * 17 / 20, w, h), 8.0)
      << "the item in hand does not show";
  EXPECT_GT(std::abs(MeanOf(holding, w * 2 / 5, h / 4, w * 3 / 5, h * 3 / 4) -
                     MeanOf(holding, 0, 0, w / 5, h / 4)),
            5.0)
      << "nothing stands in the middle of the view";
  EXPECT_GT(MeanOf(lit, w * 2 / 5, h / 4, w * 3 / 5, h * 3 / 4),
            MeanOf(empty, w * 2 / 5, h / 4, w * 3 / 5, h * 3 / 4) + 10.0)
      << "the flashlight lights nothing ahead";
}

}  // namespace
}  // namespace sb::test
