// A player's own view in a bot match, drawn offscreen: the temperature on the view, the frost
// at half and full, and the blizzard that the master starts on both clients.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/window/window.h"
#include "tests/bots/bot_match.h"
#include "world/blizzard_system.h"
#include "world/cold_system.h"

namespace sb::test {
namespace {

std::filesystem::path ShotDir() {
  const char* d = std::getenv("SB_SCREENSHOT_DIR");
  std::filesystem::path p = d && *d ? d : "screenshots";
  std::filesystem::create_directories(p);
  return p;
}

double Luma(const Screenshot& s, int x, int y) {
  const uint8_t* p = &s.rgba[(std::size_t(y) * s.width + x) * 4];
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// The share of a region's pixels whose luma differs by more than 8 between two pictures.
double Changed(const Screenshot& a, const Screenshot& b, int x0, int y0, int x1, int y1) {
  int n = 0, moved = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) moved += std::abs(Luma(a, x, y) - Luma(b, x, y)) > 8;
  return n ? double(moved) / n : 0;
}

// How far a region's colour lies from `c`, per channel on 0..255.
double DistanceTo(const Screenshot& s, Color c, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) {
      const uint8_t* p = &s.rgba[(std::size_t(y) * s.width + x) * 4];
      sum +=
          (std::abs(p[0] - c.r * 255) + std::abs(p[1] - c.g * 255) + std::abs(p[2] - c.b * 255)) /
          3;
    }
  return n ? sum / n : 0;
}

TEST(PlayerView, TheTemperatureTheFrostAndTheBlizzardFromAPlayersEyes) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  WindowOptions wo;
  wo.width = 640;
  wo.height = 360;
  wo.pixelsPerPoint = 0.625f;  // laid out as the reference screen at half size
  wo.hidden = true;
  std::string error;
  std::unique_ptr<ClientWindow> window = ClientWindow::Open(wo, error);
  if (!window) GTEST_SKIP() << "no offscreen GL: " << error;

  BotMatch m({.worlds = 2});
  window->Attach(m.world(1));
  struct Detach {
    ClientWindow& w;
    World& world;
    ~Detach() { w.Detach(world); }
  } detach{*window, m.world(1)};
  m.Gather(true);
  auto frame = [&] {
    window->PollEvents();
    m.harness.Step();
    window->Present(m.world(1));
  };
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 20)) << m.Progress();
  for (std::size_t i = 0; i < 2; ++i) bots::Bot::Of(m.world(i))->SetEnabled(false);
  for (int i = 0; i < 10; ++i) frame();
  ColdSystem& cold = *m.avatar(1)->GetComponent<ColdSystem>();
  auto shot = [&](const char* name) {
    Screenshot s = window->Capture();
    EXPECT_TRUE(GlRenderer::SavePng(s, ShotDir() / name, error)) << error;
    return s;
  };
  const Screenshot calm = shot("view_calm.png");
  const int w = calm.width, h = calm.height;

  cold.currentTemperature = -24;
  cold.updateTemperature = 0;  // the text catches up at once, for the picture
  frame();
  const Screenshot half = shot("view_frost_half.png");
  cold.currentTemperature = -47.9f;
  cold.updateTemperature = 0;
  frame();
  const Screenshot full = shot("view_frost_full.png");
  EXPECT_GT(Changed(calm, half, 0, 0, w, h / 10), 0.5) << "half frost lies on the edges";
  EXPECT_LT(Changed(calm, half, w * 2 / 5, h * 2 / 5, w * 3 / 5, h * 3 / 5), 0.1);
  EXPECT_GT(Changed(calm, full, 0, 0, w, h), Changed(calm, half, 0, 0, w, h) + 0.2);

  // The master starts a blizzard; 30 s in, the fog has closed to 2-6 m on this client too.
  cold.currentTemperature = -2;
  m.world(0).FindObjectOfType<BlizzardSystem>()->nextBlizzard = 0;
  for (int i = 0; i < 1500; ++i) m.harness.Step();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_TRUE(m.world(1).FindObjectOfType<BlizzardSystem>()->doingBlizzard);
  const RenderSettings& rs = RenderSettings::Of(m.world(1));
  EXPECT_EQ(rs.fogStartDistance, 2);
  EXPECT_EQ(rs.fogEndDistance, 6);
  const Screenshot storm = shot("view_blizzard.png");
  // What stood out most from the fog in calm weather (a cabin, a tree, a rock) is swallowed.
  int bx = 0, by = 0;
  double most = -1;
  for (int y = h / 5; y + 20 <= h * 3 / 5; y += 20)
    for (int x = 0; x + 20 <= w * 3 / 4; x += 20) {
      // Not the voice rows at the top left, which stand out in any weather.
      if (x < w * 3 / 10 && y < h * 2 / 5) continue;
      const double d = DistanceTo(calm, rs.fogColor, x, y, x + 20, y + 20);
      if (d > most) most = d, bx = x, by = y;
    }
  EXPECT_GT(most, 10) << "nothing to see in the calm view";
  EXPECT_LT(DistanceTo(storm, rs.fogColor, bx, by, bx + 20, by + 20), most / 2)
      << "at " << bx << "," << by;
  // And the driving snow shows: flakes brighter than the fog around them, all over the sky.
  auto flakes = [&](const Screenshot& s) {
    std::vector<double> lumas;
    for (int y = h / 8; y < h / 2; ++y)
      for (int x = w / 3; x < w * 2 / 3; ++x) lumas.push_back(Luma(s, x, y));
    std::vector<double> sorted = lumas;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    return std::count_if(lumas.begin(), lumas.end(), [&](double l) { return l > median + 20; });
  };
  EXPECT_GT(flakes(storm), flakes(calm) + 20);
}

}  // namespace
}  // namespace sb::test
