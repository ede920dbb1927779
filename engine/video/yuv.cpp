/*
 * Converts pictures between RGBA and 4:2:0 YUV in integer arithmetic. Neither direction keeps
 * state or allocates: the caller supplies the output, with strides that may exceed the row width.
 */
#include "engine/video/yuv.h"

#include <algorithm>

namespace sb::video {
namespace {
uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}
}  // namespace

void YuvToRgba(const YuvPlanes& in, int width, int height, uint8_t* rgba) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* yr = in.y + std::ptrdiff_t(y) * in.yStride;
    const uint8_t* ur = in.u + std::ptrdiff_t(y / 2) * in.uStride;
    const uint8_t* vr = in.v + std::ptrdiff_t(y / 2) * in.vStride;
    uint8_t* out = rgba + std::ptrdiff_t(y) * width * 4;
    for (int x = 0; x < width; x += 2) {
      // Fixed point, 8 fractional bits: 1.164, 1.596, 0.813, 0.391, 2.018; two pixels share
      // their chroma.
      const int d = int(ur[x / 2]) - 128, e = int(vr[x / 2]) - 128;
      // Factors are scaled by 256 (1.596 becomes 409), and the added 128 rounds the later shift by
      // 8.
      const int r = 409 * e + 128, g = -100 * d - 208 * e + 128, b = 516 * d + 128;
      for (int k = 0; k < 2 && x + k < width; ++k) {
        // With neutral chroma, luma 235 gives 219 * 298 + 128 = 65390, shifted to 255; luma 16
        // gives 0. Values outside that range are clamped.
        const int c = (int(yr[x + k]) - 16) * 298;
        out[0] = Clamp8((c + r) >> 8);
        out[1] = Clamp8((c + g) >> 8);
        out[2] = Clamp8((c + b) >> 8);
        out[3] = 255;
        out += 4;
      }
    }
  }
}

void RgbaToYuv(const uint8_t* rgba, int width, int height, const YuvOut& out) {
  auto px = [&](int x, int y) {
    // At width 5, the last chroma column asks for x = 4 and 5; the 5 becomes 4.
    x = std::min(x, width - 1), y = std::min(y, height - 1);
    return rgba + (std::ptrdiff_t(y) * width + x) * 4;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = px(x, y);
      // White gives (56100 + 128) >> 8 = 219, plus 16 is 235; black gives 16.
      out.y[std::ptrdiff_t(y) * out.yStride + x] =
          Clamp8(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
    }
  for (int y = 0; y < (height + 1) / 2; ++y)
    for (int x = 0; x < (width + 1) / 2; ++x) {
      int r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        const uint8_t* p = px(x * 2 + (k & 1), y * 2 + (k >> 1));
        r += p[0], g += p[1], b += p[2];
      }
      r = (r + 2) / 4, g = (g + 2) / 4, b = (b + 2) / 4;
      // Each chroma row's weights sum to zero, so any grey comes out as 128.
      out.u[std::ptrdiff_t(y) * out.uStride + x] =
          Clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      out.v[std::ptrdiff_t(y) * out.vStride + x] =
          Clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
}

}  // namespace sb::video
