// Glyph atlas baking and world-text layout.
#include "engine/render/gl_world_text.h"

#include <epoxy/gl.h>

#include <fstream>
#include <iterator>
#include <utility>

namespace sb::gl {
namespace {

// Turns text into textured triangles in world space. Ensure bakes one font into a single-channel
// GL texture and keeps each glyph's metrics in glyphs_; Append decodes a string through
// NextCodePoint, looks those metrics up and adds vertices to the caller's buffer. Ensure must have
// returned true before Append runs, since the metrics table is empty until then. Append itself
// makes no GL calls.
constexpr int kGlyphFirst = 32, kGlyphCount = 224, kAtlasSize = 1024;
constexpr float kBakedPixels = 64;
const char* kWorldFontFiles[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 "/usr/share/fonts/TTF/DejaVuSans.ttf"};

}  // namespace

// Needs i < s.size() and moves i past what it read. The lead byte gives the number of continuation
// bytes, each adding six bits: C3 A9 keeps 3 from the lead, then (3 << 6) | 0x29 = 0xE9. On a bad
// continuation byte i stays on that byte, so the next call starts there.
uint32_t NextCodePoint(const std::string& s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return '?';
  uint32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return '?';
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

GlyphAtlas::~GlyphAtlas() {
  if (texture_) glDeleteTextures(1, &texture_);
}

bool GlyphAtlas::Ensure() {
  if (tried_) return texture_ != 0;
  // Set before any work, so a failed attempt is not repeated with file reads on later calls.
  tried_ = true;
  std::vector<unsigned char> ttf;
  for (const char* f : kWorldFontFiles) {
    std::ifstream in(f, std::ios::binary);
    if (!in) continue;
    ttf.assign(std::istreambuf_iterator<char>(in), {});
    if (!ttf.empty()) break;
  }
  if (ttf.empty()) return false;
  std::vector<unsigned char> bitmap(std::size_t(kAtlasSize) * kAtlasSize);
  glyphs_.resize(kGlyphCount);
  // Only 0, meaning no glyph fitted, counts as failure; a negative result means some did and is
  // accepted. texture_ is still 0 here, so later calls return false too.
  if (stbtt_BakeFontBitmap(ttf.data(), 0, kBakedPixels, bitmap.data(), kAtlasSize, kAtlasSize,
                           kGlyphFirst, kGlyphCount, glyphs_.data()) == 0)
    return false;
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE,
               bitmap.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

void GlyphAtlas::Append(const TextMesh& t, std::vector<float>& out) const {
  const std::size_t maxChars = 512;
  std::vector<stbtt_aligned_quad> quads;
  float x = 0, y = 0;
  for (std::size_t i = 0; i < t.text.size() && quads.size() < maxChars;) {
    uint32_t cp = NextCodePoint(t.text, i);
    if (cp < uint32_t(kGlyphFirst) || cp >= uint32_t(kGlyphFirst + kGlyphCount)) cp = '?';
    stbtt_aligned_quad q;
    stbtt_GetBakedQuad(glyphs_.data(), kAtlasSize, kAtlasSize, int(cp) - kGlyphFirst, &x, &y, &q,
                       1);
    quads.push_back(q);
  }
  if (quads.empty()) return;
  // Baked pixels to metres: a character cell is characterSize tall.
  const float k = t.characterSize / kBakedPixels;
  const float width = x, ascent = kBakedPixels * 0.75f, cell = kBakedPixels;
  float ox = 0, oy = 0;  // where the text's origin sits relative to the anchor, in pixels
  switch (t.anchor) {
    case TextAnchor::UpperLeft:
      ox = 0, oy = ascent;
      break;
    case TextAnchor::UpperCenter:
      ox = -width / 2, oy = ascent;
      break;
    case TextAnchor::MiddleLeft:
      ox = 0, oy = ascent - cell / 2;
      break;
    case TextAnchor::MiddleCenter:
      ox = -width / 2, oy = ascent - cell / 2;
      break;
    case TextAnchor::LowerCenter:
      ox = -width / 2, oy = ascent - cell;
      break;
  }
  const Transform& tr = t.transform();
  const Vec3 origin = tr.position();
  const Vec3 s = tr.lossyScale();
  const Vec3 right = tr.right() * (k * s.x), up = tr.up() * (k * s.y);
  auto at = [&](float px, float py) { return origin + right * (px + ox) - up * (py - oy); };
  auto glyphs = [&](Color c, float dx, float dy) {
    for (const auto& q : quads) {
      const Vec3 p0 = at(q.x0 + dx, q.y0 + dy), p1 = at(q.x1 + dx, q.y0 + dy),
                 p2 = at(q.x1 + dx, q.y1 + dy), p3 = at(q.x0 + dx, q.y1 + dy);
      auto v = [&](Vec3 p, float u, float w) {
        out.insert(out.end(), {p.x, p.y, p.z, u, w, c.r, c.g, c.b, c.a});
      };
      v(p0, q.s0, q.t0), v(p1, q.s1, q.t0), v(p2, q.s1, q.t1);
      v(p0, q.s0, q.t0), v(p2, q.s1, q.t1), v(p3, q.s0, q.t1);
    }
  };
  // The rim: the glyphs in the outline's colour, shifted eight ways, under the text itself.
  if (t.outline > 0) {
    const float o = t.outline * cell;
    const Color rim = t.outlineColor.WithAlpha(t.outlineColor.a * t.color.a);
    for (auto [dx, dy] : {std::pair{-o, 0.0f},
                          {o, 0.0f},
                          {0.0f, -o},
                          {0.0f, o},
                          {o, o},
                          {-o, -o},
                          {o, -o},
                          {-o, o}})
      glyphs(rim, dx, dy);
  }
  glyphs(t.color, 0, 0);
}

}  // namespace sb::gl
