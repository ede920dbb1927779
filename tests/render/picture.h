// Reading screenshots in render tests: pixels, luma, region statistics, where pictures go.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "engine/render/gl_renderer.h"
#include "tests/support/offscreen_gl.h"

namespace sb::test {

struct Pixel {
  int r, g, b;
};
// Coordinates outside the picture read the nearest edge pixel, so the picture must not be empty.
// Four bytes a pixel, rows from the top: x = 2, y = 1 at width 640 starts at byte 2568.
inline Pixel At(const Screenshot& s, int x, int y) {
  x = std::clamp(x, 0, s.width - 1);
  y = std::clamp(y, 0, s.height - 1);
  const uint8_t* p = &s.rgba[(std::size_t(y) * std::size_t(s.width) + std::size_t(x)) * 4];
  return {p[0], p[1], p[2]};
}
inline double Luma(Pixel p) {
  return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
}

// Mean luma and how many distinct-looking pixels a region holds.
struct RegionStats {
  double mean = 0, minLuma = 255, maxLuma = 0;
  double r = 0, g = 0, b = 0;  // mean channels
  int bright = 0;              // pixels brighter than 200
  int count = 0;
};
// The far edges x1 and y1 are left out, and the region is clipped to the picture. An empty region
// keeps count 0 and mean 0.
inline RegionStats Region(const Screenshot& s, int x0, int y0, int x1, int y1) {
  RegionStats st;
  for (int y = std::max(y0, 0); y < std::min(y1, s.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, s.width); ++x) {
      const Pixel p = At(s, x, y);
      const double l = Luma(p);
      st.mean += l;
      st.r += p.r, st.g += p.g, st.b += p.b;
      st.minLuma = std::min(st.minLuma, l);
      st.maxLuma = std::max(st.maxLuma, l);
      if (l > 200) ++st.bright;
      ++st.count;
    }
  if (st.count) {
    st.mean /= st.count;
    st.r /= st.count, st.g /= st.count, st.b /= st.count;
  }
  return st;
}

}  // namespace sb::test
