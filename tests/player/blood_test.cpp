// The blood overlay's picture: how far the red reaches at a given overlay opacity.
#include <gtest/gtest.h>

#include "player/blood_overlay.h"

namespace sb {
namespace {

TEST(BloodVignette, TheRedCreepsInFromTheEdgesAndCoversTheViewOnlyNearZeroHealth) {
  // Overlay opacity is 1 - health / maxHealth.
  struct Point {
    const char* where;
    float u, v;
  } middle{"middle", 0.5f, 0.5f}, edge{"edge", 0.0f, 0.5f}, corner{"corner", 0.0f, 0.0f};
  struct Case {
    float level;
    Point at;
    float min, max;  // the picture's own opacity there
  } cases[] = {
      {0.0f, corner, 0, 0.01f},    // unhurt: nothing anywhere
      {0.3f, middle, 0, 0.01f},    // a light wound: the middle stays clear...
      {0.3f, edge, 0, 0.3f},       // ...the edges barely tinted...
      {0.3f, corner, 0.6f, 1},     // ...the corners red
      {0.6f, middle, 0, 0.01f},    // hurt: still a clear middle
      {0.6f, edge, 0.8f, 1},       //       the edges covered
      {1.0f, middle, 0.5f, 0.8f},  // down: the middle covered, some of the world still shows
      {1.0f, edge, 0.85f, 1},
  };
  for (const Case& c : cases) {
    const float a = BloodVignette::Coverage(c.level, c.at.u, c.at.v);
    EXPECT_GE(a, c.min) << c.at.where << " at " << c.level;
    EXPECT_LE(a, c.max) << c.at.where << " at " << c.level;
  }
  // It only grows as the health falls, everywhere.
  for (float u : {0.5f, 0.3f, 0.1f, 0.0f})
    for (float level = 0; level < 1; level += 0.05f)
      EXPECT_LE(BloodVignette::Coverage(level, u, 0.5f),
                BloodVignette::Coverage(level + 0.05f, u, 0.5f))
          << u << " " << level;
}

}  // namespace
}  // namespace sb
