// Picture conversion between RGBA and 8-bit 4:2:0 YUV (BT.601, video range), as VP8 and VP9 use.
#pragma once

#include <cstdint>

namespace sb::video {

struct YuvPlanes {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int yStride, uStride, vStride;
};

// `rgba` holds width x height pixels, rows from the top; alpha is set opaque.
void YuvToRgba(const YuvPlanes& in, int width, int height, uint8_t* rgba);

struct YuvOut {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int yStride, uStride, vStride;
};
// Chroma is the mean of each 2 x 2 block (odd edges repeat their last pixel).
void RgbaToYuv(const uint8_t* rgba, int width, int height, const YuvOut& out);

}  // namespace sb::video
