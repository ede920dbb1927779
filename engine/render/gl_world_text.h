// World text for the GL renderer: a Latin-1 glyph atlas baked once from the system's DejaVu
// Sans, and the glyph quads of TextMesh components laid out in their objects' planes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <stb_truetype.h>

#include "platform/render.h"

namespace sb::gl {

class GlyphAtlas {
 public:
  GlyphAtlas() = default;
  ~GlyphAtlas();
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // Bakes the atlas into a GL texture on the first call; false, now and later, when no font
  // file is there or nothing fitted (no world text rather than garbage).
  bool Ensure();
  unsigned texture() const { return texture_; }

  // Appends two triangles per glyph, each vertex x y z u v r g b a, at most 512 glyphs (each
  // drawn nine times with an outline: eight rim copies under the glyph).
  void Append(const TextMesh& text, std::vector<float>& out) const;

  static constexpr int kFloatsPerVertex = 9;

 private:
  bool tried_ = false;
  unsigned texture_ = 0;
  std::vector<stbtt_bakedchar> glyphs_;
};

// The next code point of UTF-8 text; malformed bytes read as '?'.
uint32_t NextCodePoint(const std::string& s, std::size_t& i);

}  // namespace sb::gl
