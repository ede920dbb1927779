// A player's own view in a bot match, drawn offscreen: the temperature on the view, the frost
// at half and full, and the blizzard that the master starts on both clients.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/window/window.h"
#include "tests/bots/bot_match.h"
#include "tests/support/offscreen_gl.h"
#include "world/blizzard_system.h"
#include "world/cold_system.h"

namespace sb::test {
namespace {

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
  std::string error;
  std::unique_ptr<ClientWindow> window = OpenOffscreen(640, 360, error, 0.625f);
  if (!window) GTEST_SKIP() << "no offscreen GL: " << error;

  BotMatch m({.worlds = 2});
  Attached attached(*window, m.world(1));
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
    SaveShot(s, name);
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
  // And the driving snow shows: flakes, small spots brighter than the fog a few pixels away
  // on every side, over the snow and the trees on the left below the HUD's lines (the voice
  // rows, the temperature, the message line) and beside the aim mark. The edges of trees,
  // texts and the sky's glow are brighter than what lies on one side of them, not on all four.
  auto flakes = [&](const Screenshot& s) {
    int n = 0;
    for (int y = h * 7 / 18; y < h * 7 / 9; ++y)
      for (int x = 4; x < w / 2 - 16; ++x) {
        const double around =
            std::max({Luma(s, x - 4, y), Luma(s, x + 4, y), Luma(s, x, y - 4), Luma(s, x, y + 4)});
        if (Luma(s, x, y) > around + 12) ++n;
      }
    return n;
  };
  EXPECT_GT(flakes(storm), flakes(calm) + 20);
}

}  // namespace
}  // namespace sb::test
