/*
 * Draws each intro frame from its time alone and synthesises the sound, with hashed numbers in
 * place of a random source so that runs repeat. The constructor scatters flakes and stars and
 * rasterises the text; Draw paints a float canvas from back to front, grades it and converts it to
 * bytes, while Sound builds the score in one pass. Picture and sound are matched only by constants
 * written into both: the blow falls at 6.2 s in each, so a change of timing must be made twice.
 */
#include "apps/snowbound-intro/intro_scene.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace sb::intro {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  float r, g, b;
};
Rgb Mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Maps an index and a salt to a fixed number from 0 to 1, with wrapping uint32_t arithmetic.
// Another salt gives an unrelated value for the same index, which is how one flake or fir gets
// several traits.
float Hash(int i, int salt) {
  uint32_t h = uint32_t(i) * 374761393u + uint32_t(salt) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return float(h ^ (h >> 16)) / 4294967295.0f;
}
// Eases between the hashes of the whole numbers on either side of x: at 2.5 the result is the
// average of those for 2 and 3. Unlike a cast, floor keeps the curve continuous below zero.
float Noise(float x, int salt) {
  const int i = int(std::floor(x));
  const float f = x - float(i), s = f * f * (3 - 2 * f);
  return Hash(i, salt) * (1 - s) + Hash(i + 1, salt) * s;
}
// The weights add up to 1, so the result stays within 0 to 1 and a caller's amplitude is a true
// limit.
float Fbm(float x, int salt) {
  return Noise(x, salt) * 0.55f + Noise(x * 2.1f, salt + 1) * 0.3f +
         Noise(x * 4.3f, salt + 2) * 0.15f;
}
float Clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}
// Eases from 0 at a to 1 at b and holds flat outside; a and b must differ, as their difference is
// the divisor.
float Smooth(float a, float b, float t) {
  const float x = Clamp01((t - a) / (b - a));
  return x * x * (3 - 2 * x);
}

// Draws into a borrowed buffer of kWidth x kHeight RGB floats, which must outlive it. Blend and
// Add drop pixels outside the picture, so the shapes need no clipping of their own.
class Canvas {
 public:
  explicit Canvas(std::vector<float>& px) : px_(px) {}
  void Blend(int x, int y, Rgb c, float a) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || a <= 0) return;
    float* p = &px_[(std::size_t(y) * kWidth + x) * 3];
    a = std::min(a, 1.0f);
    p[0] += (c.r - p[0]) * a, p[1] += (c.g - p[1]) * a, p[2] += (c.b - p[2]) * a;
  }
  // Adds light instead of covering, so a channel may pass 1 here; Draw clamps at the end.
  void Add(int x, int y, Rgb c, float a) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || a <= 0) return;
    float* p = &px_[(std::size_t(y) * kWidth + x) * 3];
    p[0] += c.r * a, p[1] += c.g * a, p[2] += c.b * a;
  }
  void Disc(float cx, float cy, float r, Rgb c, float a) {
    for (int y = int(cy - r - 1); y <= int(cy + r + 1); ++y)
      for (int x = int(cx - r - 1); x <= int(cx + r + 1); ++x) {
        const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
        // The rim fades over one pixel: with r = 20, a pixel centre 19.5 away is fully covered,
        // one at 20 half, one at 20.5 not at all.
        Blend(x, y, c, a * Clamp01(r + 0.5f - d));
      }
  }
  void Glow(float cx, float cy, float r, Rgb c, float a) {
    for (int y = int(cy - r); y <= int(cy + r); ++y)
      for (int x = int(cx - r); x <= int(cx + r); ++x) {
        const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy) / r;
        if (d < 1) Add(x, y, c, a * (1 - d) * (1 - d));
      }
  }
  // A filled triangle with its apex at (ax, ay) and its base from x0 to x1 at y = by.
  void Spire(float ax, float ay, float x0, float x1, float by, Rgb c, Rgb edge) {
    for (int y = int(ay); y <= int(by); ++y) {
      const float t = (y - ay) / std::max(by - ay, 1.0f);
      const float l = ax + (x0 - ax) * t, r = ax + (x1 - ax) * t;
      for (int x = int(std::floor(l)); x <= int(std::ceil(r)); ++x) {
        const float cover = Clamp01(std::min(x + 1 - l, r - x));
        const bool lit = x > ax + (r - ax) * 0.35f;  // moonlight from the right
        Blend(x, y, lit ? edge : c, cover);
      }
    }
  }
  void Rect(int x0, int y0, int x1, int y1, Rgb c, float a = 1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Blend(x, y, c, a);
  }

 private:
  std::vector<float>& px_;
};

// Lays `text` out at `pixels` high, centred at row `baseline`, into a coverage image.
std::vector<uint8_t> RenderText(const std::vector<unsigned char>& ttf, const char* text,
                                float pixels, int baseline) {
  std::vector<uint8_t> cover(std::size_t(kWidth) * kHeight, 0);
  stbtt_fontinfo font;
  // An unusable font gives an empty image, not a blank one; Draw takes that as the sign to leave
  // the text out.
  if (ttf.empty() || !stbtt_InitFont(&font, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0)))
    return {};
  const float scale = stbtt_ScaleForPixelHeight(&font, pixels);
  // Centring needs the full width before the first glyph is placed, hence two passes. Each char is
  // passed as a code point, so the text must be ASCII.
  float width = 0;
  for (const char* c = text; *c; ++c) {
    int advance, lsb;
    stbtt_GetCodepointHMetrics(&font, *c, &advance, &lsb);
    width += advance * scale;
  }
  float x = (kWidth - width) / 2;
  for (const char* c = text; *c; ++c) {
    int advance, lsb, x0, y0, x1, y1;
    stbtt_GetCodepointHMetrics(&font, *c, &advance, &lsb);
    stbtt_GetCodepointBitmapBox(&font, *c, scale, scale, &x0, &y0, &x1, &y1);
    const int w = x1 - x0, h = y1 - y0;
    if (w > 0 && h > 0) {
      std::vector<uint8_t> glyph(std::size_t(w) * h);
      stbtt_MakeCodepointBitmap(&font, glyph.data(), w, h, w, scale, scale, *c);
      for (int gy = 0; gy < h; ++gy)
        for (int gx = 0; gx < w; ++gx) {
          // y0 is relative to the baseline and negative above it. Where glyph boxes overlap the
          // larger coverage wins, so an empty margin can't erase a neighbour.
          const int px = int(x) + x0 + gx, py = baseline + y0 + gy;
          if (px >= 0 && py >= 0 && px < kWidth && py < kHeight)
            cover[std::size_t(py) * kWidth + px] =
                std::max(cover[std::size_t(py) * kWidth + px], glyph[std::size_t(gy) * w + gx]);
        }
    }
    x += advance * scale;
  }
  return cover;
}

std::vector<unsigned char> LoadFont() {
  for (const char* f : {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    std::ifstream in(f, std::ios::binary);
    // A file that can't be opened reads as no bytes, and the loop moves on to the next path.
    std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), {}};
    if (!data.empty()) return data;
  }
  return {};
}

}  // namespace

Scene::Scene() {
  for (int i = 0; i < 420; ++i)
    flakes_.push_back({Hash(i, 1) * kWidth, Hash(i, 2) * kHeight, 18 + Hash(i, 3) * 30,
                       0.6f + Hash(i, 4) * 1.4f, 0.4f + Hash(i, 5) * 1.2f});
  for (int i = 0; i < 160; ++i) stars_.push_back({Hash(i, 11) * kWidth, Hash(i, 12) * 170});
  const auto ttf = LoadFont();
  // Both lines use the same font data, so they are both filled or both empty; Draw relies on this
  // when it tests title_ alone.
  title_ = RenderText(ttf, "SNOWBOUND", 76, 190);
  subtitle_ = RenderText(ttf, "survive the night together", 22, 236);
}

void Scene::Draw(double time, std::vector<uint8_t>& rgba) const {
  const float t = float(time);
  std::vector<float> px(std::size_t(kWidth) * kHeight * 3);
  Canvas c(px);
  // Each layer moves by its own fraction of this pan, from 0.05 for the stars to 1.25 for the near
  // firs, which gives the depth.
  const float camX = t * 14;
  // The blow shakes the view from 5 s on.
  const float shakeAmp = t > 5.0f && t < 6.2f ? (t - 5.0f) * 5 : 0;
  const float sx = shakeAmp * std::sin(t * 83), sy = shakeAmp * std::cos(t * 71);

  // Sky, stars and the moon.
  for (int y = 0; y < kHeight; ++y) {
    const Rgb sky = Mix({0.02f, 0.04f, 0.12f}, {0.22f, 0.3f, 0.46f}, Clamp01(y / 260.0f));
    for (int x = 0; x < kWidth; ++x) c.Blend(x, y, sky, 1);
  }
  for (std::size_t i = 0; i < stars_.size(); ++i) {
    const float tw = 0.55f + 0.45f * std::sin(t * (2 + Hash(int(i), 13) * 3) + float(i));
    // Adding kWidth keeps the left operand positive, since % on a negative int would give a
    // negative column.
    c.Add(int(stars_[i].first - camX * 0.05f + kWidth) % kWidth, int(stars_[i].second),
          {0.9f, 0.92f, 1}, 0.7f * tw);
  }
  c.Glow(505 - camX * 0.08f, 72, 70, {0.35f, 0.4f, 0.55f}, 0.5f);
  c.Disc(505 - camX * 0.08f, 72, 20, {0.95f, 0.95f, 0.88f}, 1);

  // Two ranges of mountains, far and pale, then nearer and darker.
  struct Range {
    float base, amp, freq, parallax;
    int salt;
    Rgb low, high;
  };
  const Range ranges[] = {
      {175, 110, 1 / 150.0f, 0.15f, 21, {0.42f, 0.48f, 0.62f}, {0.8f, 0.84f, 0.92f}},
      {215, 45, 1 / 110.0f, 0.35f, 31, {0.26f, 0.31f, 0.43f}, {0.62f, 0.67f, 0.78f}}};
  for (const Range& r : ranges)
    for (int x = 0; x < kWidth; ++x) {
      const float ridge = r.base - r.amp * Fbm((x + sx + camX * r.parallax) * r.freq, r.salt) + sy;
      // Filled down to the last row, so the shake can push the snowfield down without opening a
      // hole. A ridge at 100.3 covers row 100 by 0.7.
      for (int y = std::max(0, int(ridge)); y < kHeight; ++y) {
        const float depth = Clamp01((y - ridge) / 70.0f);
        c.Blend(x, y, Mix(r.high, r.low, depth), Clamp01(y + 1 - ridge));
      }
    }

  // The snowfield.
  const float ground = 262 + sy;
  for (int y = int(ground); y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      c.Blend(x, y, Mix({0.55f, 0.6f, 0.74f}, {0.8f, 0.84f, 0.93f}, Clamp01((y - ground) / 98.0f)),
              1);

  // A cabin with a warm window, across the field.
  {
    const float cx = 150 - camX * 0.6f + sx, base = ground + 2;
    c.Rect(int(cx), int(base - 28), int(cx + 48), int(base), {0.16f, 0.11f, 0.09f});
    c.Spire(cx + 24, base - 48, cx - 6, cx + 54, base - 27, {0.55f, 0.6f, 0.72f},
            {0.85f, 0.88f, 0.95f});
    const float flicker = 0.85f + 0.15f * std::sin(t * 11) * std::sin(t * 7.3f);
    c.Rect(int(cx + 18), int(base - 20), int(cx + 30), int(base - 10), {1, 0.62f, 0.25f}, flicker);
    c.Glow(cx + 24, base - 15, 26, {0.6f, 0.3f, 0.1f}, 0.6f * flicker);
  }

  // The treeline: snowy firs, with a gap where something waits.
  const Rgb needles{0.05f, 0.09f, 0.12f}, snowy{0.45f, 0.52f, 0.62f};
  const float eyeWorld = 520;  // where the gap is, in treeline units
  // Plants one row of firs. k counts slots in the world, not on the screen, and a fir's traits are
  // hashed from k, so it keeps its shape as the view pans. The salt also selects the layer's rule:
  // 41 leaves the gap, 51 clears the middle.
  auto treeline = [&](float parallax, float baseY, float scale, int salt) {
    const float shift = camX * parallax - sx;
    // Starts at least 60 pixels off the left edge, so firs slide out of view instead of vanishing.
    const int first = int(std::floor((shift - 60) / (26 * scale)));
    for (int k = first; k < first + int(kWidth / (26 * scale)) + 6; ++k) {
      const float wx = k * 26 * scale + Hash(k, salt) * 14 * scale;
      if (salt == 41 && std::abs(wx - eyeWorld) < 34) continue;
      const float h = (46 + Hash(k, salt + 1) * 40) * scale, x = wx - shift, b = baseY + sy;
      if (salt == 51 && x > 90 && x < kWidth - 90) continue;  // near firs only frame the edges
      c.Rect(int(x - 2 * scale), int(b - 8 * scale), int(x + 2 * scale), int(b),
             {0.1f, 0.07f, 0.05f});
      for (int tier = 0; tier < 3; ++tier) {
        // Each tier is painted over the foot of the one above. With h = 60 and b = 268, the first
        // spans rows 208 to 247 and the third about 234 to 271.
        const float top = b - h + tier * h * 0.22f, bottom = b - h * 0.35f + tier * h * 0.2f;
        const float half = (10 + tier * 5) * scale * (0.8f + Hash(k, salt + 2) * 0.4f);
        c.Spire(x, top, x - half, x + half, bottom, needles, snowy);
      }
    }
  };
  treeline(0.7f, ground + 6, 1.0f, 41);

  // Six eyes open in the gap, blink once, then come closer and closer.
  const float eyesIn = Smooth(2.8f, 3.6f, t) * (t < 6.2f ? 1.0f : 0.0f);
  const bool blink = t > 3.95f && t < 4.1f;
  if (eyesIn > 0 && !blink) {
    // The size stays 1 until 4.6 s, then grows with the square of the time: about 2.4 at 5.4 s and
    // 6.6 just before 6.2 s.
    const float grow = 1 + std::pow(std::max(0.0f, t - 4.6f), 2.0f) * 2.2f;
    // The 0.7 must match the parallax of the treeline with the gap, or the eyes would drift into
    // the firs.
    const float ex = eyeWorld - camX * 0.7f + sx, ey = ground - 24 + sy - (grow - 1) * 10;
    for (int i = 0; i < 6; ++i) {
      const float x = ex + (i % 3 - 1) * 9 * grow,
                  y = ey + (i / 3) * 7 * grow - (i % 3 == 1 ? 2 : 0);
      c.Glow(x, y, 14 * grow, {0.9f, 0.55f, 0.05f}, 0.8f * eyesIn);
      c.Disc(x, y, 2.6f * grow, {1, 0.9f, 0.35f}, eyesIn);
    }
  }
  // Near firs at the edges frame the view.
  treeline(1.25f, kHeight + 10, 2.6f, 51);

  // Falling snow, nearer flakes faster and larger.
  for (const Flake& f : flakes_) {
    // fmod keeps the sign of its first argument; the added whole widths keep that positive without
    // changing where the flake lands.
    const float x = std::fmod(f.x + (22 * t - camX) * f.depth + sx + kWidth * 8, float(kWidth));
    const float y = std::fmod(f.y + f.speed * f.depth * t + sy + kHeight * 4, float(kHeight));
    c.Disc(x, y, f.size * f.depth, {0.95f, 0.97f, 1}, 0.75f);
  }

  // Fade in from black, the white blow, black, then the title.
  float light = Smooth(0, 1.3f, t);
  if (t >= 6.2f) light = 0;
  const float flash = t >= 6.2f && t < 6.5f ? 1 - (t - 6.2f) / 0.3f : 0;
  const float title = Smooth(6.6f, 7.3f, t);
  rgba.resize(std::size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t i = std::size_t(y) * kWidth + x;
      // A soft vignette darkens the corners.
      const float vx = (x - kWidth * 0.5f) / kWidth, vy = (y - kHeight * 0.5f) / kHeight;
      // This gives 1 in the centre, 0.7 at the middle of an edge and 0.4 in a corner.
      const float vig = 1 - 0.6f * (vx * vx + vy * vy) * 2;
      float rgb[3];
      for (int k = 0; k < 3; ++k) {
        float v = px[i * 3 + k] * light * vig;
        // Applied after light, which is already 0 during the flash and would black it out.
        v = v + (1 - v) * flash;
        if (!title_.empty()) {
          const float tc = title_[i] / 255.0f, sc = subtitle_[i] / 255.0f * 0.8f;
          v = std::max(v, std::max(tc, sc) * title * (k == 2 ? 1.0f : 0.93f));
        }
        rgb[k] = v;
      }
      // Glows can push a channel past 1, which would not fit in a byte without the clamp.
      for (int k = 0; k < 3; ++k) rgba[i * 4 + k] = uint8_t(std::lround(Clamp01(rgb[k]) * 255));
      rgba[i * 4 + 3] = 255;
    }
}

std::vector<float> Scene::Sound() const {
  constexpr int rate = 48000;
  const int n = int(kSeconds * rate);
  std::vector<float> out(std::size_t(n) * 2);
  // The fixed seed repeats the same score on each call. All noise comes from this one sequence, so
  // adding or removing a white() call changes the noise after it.
  uint32_t seed = 12345;
  auto white = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1 << 24) * 2 - 1;
  };
  // Filter states that must last from sample to sample: each step moves them a fraction towards
  // new noise, and a smaller fraction sounds duller (0.02 for wind, 0.15 for the blow).
  float windL = 0, windR = 0, growl = 0, boom = 0;
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / rate;
    // Wind: low-passed noise in gusts, a little different in each ear.
    const float gust = 0.45f + 0.35f * std::sin(t * 0.9f) + 0.2f * std::sin(t * 2.3f + 1);
    windL += (white() - windL) * 0.02f;
    windR += (white() - windR) * 0.02f;
    const float fade = t < 6.2f ? Smooth(0, 1.0f, t) : std::max(0.0f, 1 - (t - 6.2f) * 3);
    float l = windL * gust * 1.6f * fade, r = windR * gust * 1.6f * fade;
    // A low drone that swells as the eyes come.
    const float swell = Smooth(1.5f, 6.0f, t) * (t < 6.2f ? 1.0f : 0.0f);
    const float drone = (std::sin(2 * kPi * 55 * t) + 0.6f * std::sin(2 * kPi * 82.5 * t)) * 0.12f;
    l += drone * swell, r += drone * swell;
    // The growl: rough noise beating at 28 Hz over a falling tone.
    if (t > 4.7f && t < 6.2f) {
      growl += (white() - growl) * 0.08f;
      // Zero at both ends of the window, so the growl enters and leaves without a click.
      const float env = Smooth(4.7f, 5.3f, t) * (1 - Smooth(5.9f, 6.2f, t));
      const float beat = 0.5f + 0.5f * float(std::sin(2 * kPi * 28 * t));
      const float tone = float(std::sin(2 * kPi * (95 - (t - 4.7f) * 25) * t));
      const float g = (growl * 2.5f * beat + tone * 0.35f) * env * 0.6f;
      l += g, r += g;
    }
    // The blow: a falling thump with a burst of noise.
    if (t >= 6.2f && t < 7.4f) {
      const float k = t - 6.2f;
      boom += (white() - boom) * 0.15f;
      // The phase is the integral of a pitch of 110 - 60k Hz, so the thump slides from 110 Hz to
      // 38 Hz over its 1.2 s. By then the decay leaves under 1%, which hides the cut.
      const float b = (float(std::sin(2 * kPi * (110 * k - 30 * k * k))) * 0.9f + boom * 0.6f) *
                      std::exp(-k * 4.5f);
      l += b, r += b;
    }
    // A bell with the title.
    if (t >= 6.7f) {
      const float k = t - 6.7f;
      const float bell =
          (float(std::sin(2 * kPi * 660 * k)) + 0.5f * float(std::sin(2 * kPi * 990 * k))) * 0.18f *
          std::exp(-k * 1.8f);
      l += bell, r += bell * 0.9f;
    }
    // The 0.8 leaves some headroom for the summed layers; the clamp catches what still goes over.
    out[std::size_t(i) * 2] = std::clamp(l * 0.8f, -1.0f, 1.0f);
    out[std::size_t(i) * 2 + 1] = std::clamp(r * 0.8f, -1.0f, 1.0f);
  }
  return out;
}

}  // namespace sb::intro
