// OpenGL ES 3.0 renderer: lit meshes with sun, point and spot lights and linear fog,
// particles as point sprites, outlines, and full-screen passes (the frost overlay).
#include "engine/render/gl_renderer.h"

#include <epoxy/gl.h>
#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace sb {
namespace {

struct Mat4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
  float& at(int row, int col) { return m[col * 4 + row]; }
  float at(int row, int col) const { return m[col * 4 + row]; }
  Mat4 operator*(const Mat4& o) const {
    Mat4 r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        float s = 0;
        for (int k = 0; k < 4; ++k) s += at(i, k) * o.at(k, j);
        r.at(i, j) = s;
      }
    return r;
  }
};

void RotationInto(const Quat& q, float r[3][3]) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  r[0][0] = 1 - 2 * (y * y + z * z);
  r[0][1] = 2 * (x * y - z * w);
  r[0][2] = 2 * (x * z + y * w);
  r[1][0] = 2 * (x * y + z * w);
  r[1][1] = 1 - 2 * (x * x + z * z);
  r[1][2] = 2 * (y * z - x * w);
  r[2][0] = 2 * (x * z - y * w);
  r[2][1] = 2 * (y * z + x * w);
  r[2][2] = 1 - 2 * (x * x + y * y);
}

Mat4 Model(Vec3 p, const Quat& q, Vec3 s) {
  float r[3][3];
  RotationInto(q, r);
  Mat4 m;
  const float sc[3] = {s.x, s.y, s.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.at(i, j) = r[i][j] * sc[j];
  m.at(0, 3) = p.x;
  m.at(1, 3) = p.y;
  m.at(2, 3) = p.z;
  return m;
}

// World to camera: the inverse of the camera's rigid pose (scale ignored).
Mat4 View(Vec3 p, const Quat& q) {
  float r[3][3];
  RotationInto(q, r);
  Mat4 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.at(i, j) = r[j][i];
  for (int i = 0; i < 3; ++i) m.at(i, 3) = -(r[0][i] * p.x + r[1][i] * p.y + r[2][i] * p.z);
  return m;
}

// Left-handed: camera space +Z goes into the screen and maps to NDC depth -1..1.
Mat4 Perspective(float fovY, float aspect, float n, float f) {
  Mat4 m;
  const float t = 1.0f / std::tan(fovY * kDeg2Rad * 0.5f);
  m.at(0, 0) = t / aspect;
  m.at(1, 1) = t;
  m.at(2, 2) = (f + n) / (f - n);
  m.at(2, 3) = -2 * f * n / (f - n);
  m.at(3, 2) = 1;
  m.at(3, 3) = 0;
  return m;
}

const char* kLitVs = R"(#version 300 es
layout(location=0) in vec3 aPos;
layout(location=1) in vec3 aNormal;
layout(location=2) in vec4 aColor;
uniform mat4 uModel, uViewProj;
uniform mat3 uNormalMat;
uniform float uInflate;
uniform vec3 uCentre;
out vec3 vWorld; out vec3 vNormal; out vec4 vColor;
void main() {
  // Outlines blow the mesh up away from its centre, so its silhouette grows on every side.
  vec3 away = aPos - uCentre;
  vec3 p = aPos + (dot(away, away) > 1e-8 ? normalize(away) : aNormal) * uInflate;
  vec4 w = uModel * vec4(p, 1.0);
  vWorld = w.xyz;
  vNormal = normalize(uNormalMat * aNormal);
  vColor = aColor;
  gl_Position = uViewProj * w;
})";

const char* kLitFs = R"(#version 300 es
precision highp float;
in vec3 vWorld; in vec3 vNormal; in vec4 vColor;
uniform vec4 uColor;
uniform vec3 uAmbient, uSunDir, uSunColor, uCamPos, uFogColor;
uniform vec2 uFog;
uniform int uFogOn, uUnlit, uLightCount, uVertexColors;
uniform vec4 uLightPos[8], uLightColor[8], uLightDir[8];
out vec4 frag;
void main() {
  vec4 base = uVertexColors == 1 ? uColor * vColor : uColor;
  vec3 c = base.rgb;
  if (uUnlit == 0) {
    vec3 n = normalize(vNormal);
    vec3 light = uAmbient + uSunColor * max(dot(n, -uSunDir), 0.0);
    for (int i = 0; i < 8; ++i) {
      if (i >= uLightCount) break;
      vec3 d = uLightPos[i].xyz - vWorld;
      float dist = length(d);
      vec3 l = d / max(dist, 1e-4);
      float att = clamp(1.0 - dist / uLightPos[i].w, 0.0, 1.0);
      att *= att;
      if (uLightColor[i].w > 1.5) {
        float cs = dot(-l, uLightDir[i].xyz);
        att *= smoothstep(uLightDir[i].w, mix(uLightDir[i].w, 1.0, 0.25), cs);
      }
      light += uLightColor[i].rgb * max(dot(n, l), 0.0) * att;
    }
    c *= light;
  }
  if (uFogOn == 1) {
    float d = length(vWorld - uCamPos);
    float f = clamp((uFog.y - d) / max(uFog.y - uFog.x, 1e-4), 0.0, 1.0);
    c = mix(uFogColor, c, f);
  }
  frag = vec4(c, base.a);
})";

const char* kParticleVs = R"(#version 300 es
layout(location=0) in vec3 aPos;
layout(location=1) in vec4 aColor;
layout(location=2) in float aSize;
uniform mat4 uViewProj;
uniform float uPixelsPerUnit, uMaxPixels;
out vec4 vColor; out vec3 vWorld;
void main() {
  gl_Position = uViewProj * vec4(aPos, 1.0);
  gl_PointSize = clamp(aSize * uPixelsPerUnit / max(gl_Position.w, 0.05), 1.0, uMaxPixels);
  vColor = aColor; vWorld = aPos;
})";

const char* kParticleFs = R"(#version 300 es
precision highp float;
in vec4 vColor; in vec3 vWorld;
uniform vec3 uCamPos, uFogColor;
uniform vec2 uFog;
uniform int uFogOn;
out vec4 frag;
void main() {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float a = clamp(1.0 - dot(p, p), 0.0, 1.0);
  if (a <= 0.0) discard;
  vec3 c = vColor.rgb;
  if (uFogOn == 1) {
    float d = length(vWorld - uCamPos);
    c = mix(uFogColor, c, clamp((uFog.y - d) / max(uFog.y - uFog.x, 1e-4), 0.0, 1.0));
  }
  frag = vec4(c, vColor.a * a);
})";

const char* kQuadVs = R"(#version 300 es
out vec2 vUv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})";

const char* kTextVs = R"(#version 300 es
layout(location=0) in vec3 aPos;
layout(location=1) in vec2 aUv;
layout(location=2) in vec4 aColor;
uniform mat4 uViewProj;
out vec2 vUv; out vec4 vColor; out vec3 vWorld;
void main() {
  gl_Position = uViewProj * vec4(aPos, 1.0);
  vUv = aUv; vColor = aColor; vWorld = aPos;
})";

const char* kTextFs = R"(#version 300 es
precision highp float;
in vec2 vUv; in vec4 vColor; in vec3 vWorld;
uniform sampler2D uAtlas;
uniform vec3 uCamPos, uFogColor;
uniform vec2 uFog;
uniform int uFogOn;
out vec4 frag;
void main() {
  float a = texture(uAtlas, vUv).r * vColor.a;
  if (a <= 0.01) discard;
  vec3 c = vColor.rgb;
  if (uFogOn == 1) {
    float d = length(vWorld - uCamPos);
    c = mix(uFogColor, c, clamp((uFog.y - d) / max(uFog.y - uFog.x, 1e-4), 0.0, 1.0));
  }
  frag = vec4(c, a);
})";

// Latin-1 glyphs baked once from the system's DejaVu Sans, for text placed in the world.
constexpr int kGlyphFirst = 32, kGlyphCount = 224, kAtlasSize = 1024;
constexpr float kBakedPixels = 64;
const char* kWorldFontFiles[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 "/usr/share/fonts/TTF/DejaVuSans.ttf"};

// The next code point of UTF-8 text; malformed bytes read as '?'.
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

const char* kCopyFs = R"(#version 300 es
precision mediump float;
in vec2 vUv;
uniform sampler2D uSrc;
out vec4 frag;
void main() { frag = texture(uSrc, vUv); })";

// Frost creeps in from the edges as _BlendAmount grows; its normal map bends the picture
// behind it, _SeeThroughness lets some of the picture through, _EdgeSharpness hardens the
// border between clear and frosted glass.
const char* kFrostFs = R"(#version 300 es
precision highp float;
in vec2 vUv;
uniform sampler2D uSrc, uBlend, uBump;
uniform float uAmount, uEdge, uSee, uDistortion;
out vec4 frag;
void main() {
  vec2 frostUv = vec2(vUv.x, 1.0 - vUv.y);
  vec4 frost = texture(uBlend, frostUv);
  vec3 n = texture(uBump, frostUv).rgb * 2.0 - 1.0;
  float threshold = 1.0 - uAmount;
  float mask = clamp((frost.a - threshold) * (1.5 + uEdge * 6.0), 0.0, 1.0);
  if (uAmount <= 0.0) mask = 0.0;
  vec3 scene = texture(uSrc, vUv + n.xy * uDistortion * mask * 0.1).rgb;
  vec3 frosted = mix(frost.rgb, scene, uSee) + frost.rgb * 0.1;
  frag = vec4(mix(scene, frosted, mask), 1.0);
})";

GLuint Compile(GLenum kind, const char* src) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    glDeleteShader(s);
    throw std::runtime_error(std::string("shader did not compile: ") + log);
  }
  return s;
}

GLuint Program(const char* vs, const char* fs) {
  GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, fs);
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    glDeleteProgram(p);
    throw std::runtime_error(std::string("shader program did not link: ") + log);
  }
  return p;
}

}  // namespace

struct GlRenderer::Impl {
  GLuint lit = 0, particles = 0, copy = 0, frost = 0;
  GLuint quadVao = 0, particleVao = 0, particleVbo = 0;
  GLuint fbo = 0, fboColor = 0, fboDepth = 0;
  int fboW = 0, fboH = 0;

  struct GpuMesh {
    std::weak_ptr<const Mesh> owner;
    uint64_t version = 0;
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei count = 0;
  };
  std::unordered_map<const Mesh*, GpuMesh> meshes;
  struct GpuTexture {
    std::weak_ptr<const Texture> owner;
    uint64_t version = 0;
    int limit = 0;
    GLuint id = 0;
  };
  int textureLimit = 0;  // the quality setting: each step halves the uploaded resolution
  std::unordered_map<const Texture*, GpuTexture> textures;
  GLuint whiteTexture = 0;

  // World text: a baked glyph atlas, tried once.
  bool fontTried = false;
  GLuint atlas = 0, textProgram = 0, textVao = 0, textVbo = 0;
  std::vector<stbtt_bakedchar> glyphs;

  bool EnsureFont() {
    if (fontTried) return atlas != 0;
    fontTried = true;
    std::vector<unsigned char> ttf;
    for (const char* f : kWorldFontFiles) {
      std::ifstream in(f, std::ios::binary);
      if (!in) continue;
      ttf.assign(std::istreambuf_iterator<char>(in), {});
      if (!ttf.empty()) break;
    }
    if (ttf.empty()) return false;
    std::vector<unsigned char> bitmap(std::size_t(kAtlasSize) * kAtlasSize);
    glyphs.resize(kGlyphCount);
    if (stbtt_BakeFontBitmap(ttf.data(), 0, kBakedPixels, bitmap.data(), kAtlasSize, kAtlasSize,
                             kGlyphFirst, kGlyphCount, glyphs.data()) == 0)
      return false;  // nothing fitted: no world text rather than garbage
    glGenTextures(1, &atlas);
    glBindTexture(GL_TEXTURE_2D, atlas);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE,
                 bitmap.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    textProgram = Program(kTextVs, kTextFs);
    glGenVertexArrays(1, &textVao);
    glGenBuffers(1, &textVbo);
    glBindVertexArray(textVao);
    glBindBuffer(GL_ARRAY_BUFFER, textVbo);
    const GLsizei stride = 9 * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(5 * sizeof(float)));
    glBindVertexArray(0);
    return true;
  }

  // Two triangles per glyph, laid out in the text's plane (its right and up axes).
  void AppendText(const TextMesh& t, std::vector<float>& out) {
    const std::size_t maxChars = 512;
    std::vector<stbtt_aligned_quad> quads;
    float x = 0, y = 0;
    for (std::size_t i = 0; i < t.text.size() && quads.size() < maxChars;) {
      uint32_t cp = NextCodePoint(t.text, i);
      if (cp < uint32_t(kGlyphFirst) || cp >= uint32_t(kGlyphFirst + kGlyphCount)) cp = '?';
      stbtt_aligned_quad q;
      stbtt_GetBakedQuad(glyphs.data(), kAtlasSize, kAtlasSize, int(cp) - kGlyphFirst, &x, &y, &q,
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
    const Color c = t.color;
    for (const auto& q : quads) {
      const Vec3 p0 = at(q.x0, q.y0), p1 = at(q.x1, q.y0), p2 = at(q.x1, q.y1), p3 = at(q.x0, q.y1);
      auto v = [&](Vec3 p, float u, float w) {
        out.insert(out.end(), {p.x, p.y, p.z, u, w, c.r, c.g, c.b, c.a});
      };
      v(p0, q.s0, q.t0), v(p1, q.s1, q.t0), v(p2, q.s1, q.t1);
      v(p0, q.s0, q.t0), v(p2, q.s1, q.t1), v(p3, q.s0, q.t1);
    }
  }

  GLint U(GLuint prog, const char* name) { return glGetUniformLocation(prog, name); }

  GpuMesh& Upload(const MeshRef& mesh) {
    GpuMesh& g = meshes[mesh.get()];
    if (g.vao && g.version == mesh->version && !g.owner.expired()) return g;
    if (!g.vao) {
      glGenVertexArrays(1, &g.vao);
      glGenBuffers(1, &g.vbo);
      glGenBuffers(1, &g.ibo);
    }
    g.owner = mesh;
    g.version = mesh->version;
    const std::size_t n = mesh->positions.size();
    std::vector<float> data;
    data.reserve(n * 10);
    for (std::size_t i = 0; i < n; ++i) {
      Vec3 p = mesh->positions[i];
      Vec3 nn = i < mesh->normals.size() ? mesh->normals[i] : Vec3::Up();
      Color c = i < mesh->colors.size() ? mesh->colors[i] : Color::White();
      data.insert(data.end(), {p.x, p.y, p.z, nn.x, nn.y, nn.z, c.r, c.g, c.b, c.a});
    }
    // Indices out of range would read outside the buffers: drop those triangles.
    std::vector<uint32_t> idx;
    idx.reserve(mesh->indices.size());
    for (std::size_t i = 0; i + 2 < mesh->indices.size(); i += 3)
      if (mesh->indices[i] < n && mesh->indices[i + 1] < n && mesh->indices[i + 2] < n)
        idx.insert(idx.end(), {mesh->indices[i], mesh->indices[i + 1], mesh->indices[i + 2]});
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * sizeof(uint32_t)), idx.data(),
                 GL_STATIC_DRAW);
    const GLsizei stride = 10 * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(6 * sizeof(float)));
    glBindVertexArray(0);
    g.count = GLsizei(idx.size());
    return g;
  }

  GLuint TextureId(const TextureRef& t) {
    if (!t || t->width <= 0 || t->height <= 0 ||
        t->rgba.size() < std::size_t(t->width) * std::size_t(t->height) * 4)
      return whiteTexture;
    GpuTexture& g = textures[t.get()];
    if (g.id && g.version == t->version && g.limit == textureLimit && !g.owner.expired())
      return g.id;
    if (!g.id) glGenTextures(1, &g.id);
    g.owner = t;
    g.version = t->version;
    g.limit = textureLimit;
    int w = t->width, h = t->height;
    std::vector<uint8_t> px = t->rgba;
    for (int step = 0; step < textureLimit && (w > 1 || h > 1); ++step) {
      // Box filter down to half size.
      int nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
      std::vector<uint8_t> half(std::size_t(nw) * nh * 4);
      for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
          for (int c = 0; c < 4; ++c) {
            int sum = 0, n = 0;
            for (int dy = 0; dy < 2; ++dy)
              for (int dx = 0; dx < 2; ++dx) {
                int sx = std::min(x * 2 + dx, w - 1), sy = std::min(y * 2 + dy, h - 1);
                sum += px[(std::size_t(sy) * w + sx) * 4 + c];
                ++n;
              }
            half[(std::size_t(y) * nw + x) * 4 + c] = uint8_t(sum / n);
          }
      px = std::move(half);
      w = nw;
      h = nh;
    }
    glBindTexture(GL_TEXTURE_2D, g.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return g.id;
  }

  // Frees the buffers of meshes and textures nobody holds any more.
  void Collect() {
    for (auto it = meshes.begin(); it != meshes.end();)
      if (it->second.owner.expired()) {
        glDeleteVertexArrays(1, &it->second.vao);
        glDeleteBuffers(1, &it->second.vbo);
        glDeleteBuffers(1, &it->second.ibo);
        it = meshes.erase(it);
      } else {
        ++it;
      }
    for (auto it = textures.begin(); it != textures.end();)
      if (it->second.owner.expired()) {
        glDeleteTextures(1, &it->second.id);
        it = textures.erase(it);
      } else {
        ++it;
      }
  }

  GLuint msaaFbo = 0, msaaColor = 0, msaaDepth = 0;
  int msaaW = 0, msaaH = 0, msaaSamples = 0;

  void EnsureMsaa(int w, int h, int samples) {
    if (msaaFbo && msaaW == w && msaaH == h && msaaSamples == samples) return;
    if (!msaaFbo) {
      glGenFramebuffers(1, &msaaFbo);
      glGenRenderbuffers(1, &msaaColor);
      glGenRenderbuffers(1, &msaaDepth);
    }
    msaaW = w;
    msaaH = h;
    msaaSamples = samples;
    glBindRenderbuffer(GL_RENDERBUFFER, msaaColor);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, msaaDepth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, msaaFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msaaDepth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      throw std::runtime_error("multisampled framebuffer is incomplete");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  void EnsureFbo(int w, int h) {
    if (fbo && fboW == w && fboH == h) return;
    if (!fbo) {
      glGenFramebuffers(1, &fbo);
      glGenTextures(1, &fboColor);
      glGenRenderbuffers(1, &fboDepth);
    }
    fboW = w;
    fboH = h;
    glBindTexture(GL_TEXTURE_2D, fboColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindRenderbuffer(GL_RENDERBUFFER, fboDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fboColor, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, fboDepth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      throw std::runtime_error("offscreen framebuffer is incomplete");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
};

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.lit = Program(kLitVs, kLitFs);
  d.particles = Program(kParticleVs, kParticleFs);
  d.copy = Program(kQuadVs, kCopyFs);
  d.frost = Program(kQuadVs, kFrostFs);
  glGenVertexArrays(1, &d.quadVao);
  glGenVertexArrays(1, &d.particleVao);
  glGenBuffers(1, &d.particleVbo);
  glBindVertexArray(d.particleVao);
  glBindBuffer(GL_ARRAY_BUFFER, d.particleVbo);
  const GLsizei stride = 8 * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(7 * sizeof(float)));
  glBindVertexArray(0);
  glGenTextures(1, &d.whiteTexture);
  glBindTexture(GL_TEXTURE_2D, d.whiteTexture);
  const uint8_t white[4] = {255, 255, 255, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

GlRenderer::~GlRenderer() {
  Impl& d = *impl_;
  for (auto& [k, g] : d.meshes) {
    glDeleteVertexArrays(1, &g.vao);
    glDeleteBuffers(1, &g.vbo);
    glDeleteBuffers(1, &g.ibo);
  }
  for (auto& [k, g] : d.textures) glDeleteTextures(1, &g.id);
  glDeleteTextures(1, &d.whiteTexture);
  if (d.msaaFbo) {
    glDeleteFramebuffers(1, &d.msaaFbo);
    glDeleteRenderbuffers(1, &d.msaaColor);
    glDeleteRenderbuffers(1, &d.msaaDepth);
  }
  if (d.fbo) {
    glDeleteFramebuffers(1, &d.fbo);
    glDeleteTextures(1, &d.fboColor);
    glDeleteRenderbuffers(1, &d.fboDepth);
  }
  glDeleteVertexArrays(1, &d.quadVao);
  glDeleteVertexArrays(1, &d.particleVao);
  glDeleteBuffers(1, &d.particleVbo);
  for (GLuint p : {d.lit, d.particles, d.copy, d.frost}) glDeleteProgram(p);
  if (d.atlas) {
    glDeleteTextures(1, &d.atlas);
    glDeleteProgram(d.textProgram);
    glDeleteVertexArrays(1, &d.textVao);
    glDeleteBuffers(1, &d.textVbo);
  }
}

void GlRenderer::Render(World& world, int width, int height) {
  Impl& d = *impl_;
  stats_ = {};
  width = std::max(width, 1);
  height = std::max(height, 1);
  d.Collect();
  RenderSettings& rs = RenderSettings::Of(world);
  d.textureLimit = std::clamp(rs.quality.masterTextureLimit, 0, 8);
  Camera* cam = Camera::main(world);
  const Color sky = rs.fog ? rs.fogColor : (cam ? cam->backgroundColor : Color::Black());

  std::vector<ImageEffect*> effects;
  if (cam)
    for (ImageEffect* e : cam->gameObject().GetComponents<ImageEffect>())
      if (e->isActiveAndEnabled()) effects.push_back(e);
  // Anti-aliasing: the scene is drawn multisampled and resolved into the picture texture. The
  // setting 1 (what an "on" switch passes) means the default of 4 samples.
  int samples = rs.quality.antiAliasing <= 0
                    ? 0
                    : (rs.quality.antiAliasing == 1 ? 4 : rs.quality.antiAliasing);
  if (samples > 0) {
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    samples = std::min(samples, int(maxSamples));
    if (samples < 2) samples = 0;
  }
  const bool offscreen = !effects.empty() || samples > 0;
  if (offscreen) d.EnsureFbo(width, height);
  if (samples > 0) d.EnsureMsaa(width, height, samples);
  glBindFramebuffer(GL_FRAMEBUFFER, samples > 0 ? d.msaaFbo : (offscreen ? d.fbo : 0));
  glViewport(0, 0, width, height);
  glClearColor(sky.r, sky.g, sky.b, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!cam) return;

  const Transform& ct = cam->transform();
  const Vec3 camPos = ct.position();
  const Mat4 viewProj =
      Perspective(cam->fieldOfView, float(width) / float(height), cam->nearClipPlane,
                  std::max(cam->farClipPlane, cam->nearClipPlane + 0.01f)) *
      View(camPos, ct.rotation());

  // Lights: the brightest directional light is the sun; then the nearest point and spot
  // lights, as many as the quality setting allows (at most 8).
  Vec3 sunDir{0.3f, -1, 0.4f};
  Color sunColor{0, 0, 0, 1};
  struct L {
    float dist;
    Light* light;
  };
  std::vector<L> locals;
  float sunBest = -1;
  for (Light* l : world.FindObjectsOfType<Light>()) {
    if (!l->enabled() || l->intensity <= 0) continue;
    if (l->type == LightType::Directional) {
      if (l->intensity > sunBest) {
        sunBest = l->intensity;
        sunDir = l->transform().forward();
        sunColor = {l->color.r * l->intensity, l->color.g * l->intensity,
                    l->color.b * l->intensity};
      }
    } else {
      locals.push_back({Distance(l->transform().position(), camPos), l});
    }
  }
  std::sort(locals.begin(), locals.end(), [](const L& a, const L& b) { return a.dist < b.dist; });
  const int maxLights = std::clamp(rs.quality.pixelLightCount, 0, 8);
  const int lightCount = std::min<int>(maxLights, int(locals.size()));
  float lp[32] = {}, lc[32] = {}, ld[32] = {};
  for (int i = 0; i < lightCount; ++i) {
    Light* l = locals[i].light;
    Vec3 p = l->transform().position(), f = l->transform().forward();
    float k = l->intensity;
    lp[i * 4 + 0] = p.x, lp[i * 4 + 1] = p.y, lp[i * 4 + 2] = p.z,
               lp[i * 4 + 3] = std::max(l->range, 0.01f);
    lc[i * 4 + 0] = l->color.r * k, lc[i * 4 + 1] = l->color.g * k, lc[i * 4 + 2] = l->color.b * k;
    lc[i * 4 + 3] = l->type == LightType::Spot ? 2.0f : 1.0f;
    ld[i * 4 + 0] = f.x, ld[i * 4 + 1] = f.y, ld[i * 4 + 2] = f.z;
    ld[i * 4 + 3] = std::cos(std::clamp(l->spotAngle, 1.0f, 179.0f) * 0.5f * kDeg2Rad);
  }
  stats_.lightsUsed = lightCount + (sunBest >= 0 ? 1 : 0);

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glUseProgram(d.lit);
  glUniformMatrix4fv(d.U(d.lit, "uViewProj"), 1, GL_FALSE, viewProj.m);
  glUniform3f(d.U(d.lit, "uAmbient"), rs.ambientLight.r, rs.ambientLight.g, rs.ambientLight.b);
  Vec3 sd = sunDir.Normalized();
  glUniform3f(d.U(d.lit, "uSunDir"), sd.x, sd.y, sd.z);
  glUniform3f(d.U(d.lit, "uSunColor"), sunColor.r, sunColor.g, sunColor.b);
  glUniform3f(d.U(d.lit, "uCamPos"), camPos.x, camPos.y, camPos.z);
  glUniform3f(d.U(d.lit, "uFogColor"), rs.fogColor.r, rs.fogColor.g, rs.fogColor.b);
  glUniform2f(d.U(d.lit, "uFog"), rs.fogStartDistance, rs.fogEndDistance);
  glUniform1i(d.U(d.lit, "uFogOn"), rs.fog ? 1 : 0);
  glUniform1i(d.U(d.lit, "uLightCount"), lightCount);
  glUniform4fv(d.U(d.lit, "uLightPos"), 8, lp);
  glUniform4fv(d.U(d.lit, "uLightColor"), 8, lc);
  glUniform4fv(d.U(d.lit, "uLightDir"), 8, ld);
  const GLint uModel = d.U(d.lit, "uModel"), uNormal = d.U(d.lit, "uNormalMat"),
              uColor = d.U(d.lit, "uColor"), uUnlit = d.U(d.lit, "uUnlit"),
              uInflate = d.U(d.lit, "uInflate"), uCentre = d.U(d.lit, "uCentre"),
              uVertexColors = d.U(d.lit, "uVertexColors");

  auto draw = [&](MeshRenderer* r, Color color, bool unlit, float inflate) {
    const Transform& t = r->transform();
    Vec3 s = t.lossyScale();
    Mat4 m = Model(t.position(), t.rotation(), s);
    float rot[3][3];
    RotationInto(t.rotation(), rot);
    float nm[9];
    const float inv[3] = {s.x != 0 ? 1 / s.x : 0, s.y != 0 ? 1 / s.y : 0, s.z != 0 ? 1 / s.z : 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) nm[j * 3 + i] = rot[i][j] * inv[j];
    glUniformMatrix4fv(uModel, 1, GL_FALSE, m.m);
    glUniformMatrix3fv(uNormal, 1, GL_FALSE, nm);
    glUniform4f(uColor, color.r, color.g, color.b, color.a);
    glUniform1i(uUnlit, unlit ? 1 : 0);
    glUniform1f(uInflate, inflate);
    glUniform1i(uVertexColors, inflate != 0 ? 0 : 1);  // an outline is its colour alone
    if (inflate != 0) {
      const Vec3 c = (r->mesh->BoundsMin() + r->mesh->BoundsMax()) * 0.5f;
      glUniform3f(uCentre, c.x, c.y, c.z);
    }
    auto& g = d.Upload(r->mesh);
    glBindVertexArray(g.vao);
    glDrawElements(GL_TRIANGLES, g.count, GL_UNSIGNED_INT, nullptr);
  };

  std::vector<MeshRenderer*> transparent;
  for (MeshRenderer* r : world.FindObjectsOfType<MeshRenderer>()) {
    if (!r->enabled() || !r->mesh || r->mesh->positions.empty()) continue;
    const Material* mat = r->material.get();
    Color c = mat ? mat->color : Color::White();
    if (c.a < 0.999f) {
      transparent.push_back(r);
      continue;
    }
    if (auto* o = r->GetComponent<Outline>(); o && o->enabled()) {
      // The outline is the mesh blown up along its normals, drawn behind the mesh.
      glDepthMask(GL_FALSE);
      draw(r, o->color, true, o->width);
      glDepthMask(GL_TRUE);
    }
    draw(r, c, mat && mat->shader() == "Unlit", 0);
    ++stats_.meshesDrawn;
  }
  if (!transparent.empty()) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    std::sort(transparent.begin(), transparent.end(), [&](MeshRenderer* a, MeshRenderer* b) {
      return Distance(a->transform().position(), camPos) >
             Distance(b->transform().position(), camPos);
    });
    for (MeshRenderer* r : transparent) {
      draw(r, r->material->color, r->material->shader() == "Unlit", 0);
      ++stats_.meshesDrawn;
    }
    glDepthMask(GL_TRUE);
  }
  glBindVertexArray(0);

  // Particles, blended point sprites; the renderer's largest size caps each system.
  bool particleSetup = false;
  std::vector<float> pdata;
  for (ParticleSystem* ps : world.FindObjectsOfType<ParticleSystem>()) {
    if (!ps->enabled() || ps->particles().empty()) continue;
    float maxSize = 0.5f;
    if (auto* pr = ps->GetComponent<ParticleSystemRenderer>()) {
      if (!pr->enabled()) continue;
      maxSize = pr->maxParticleSize;
    }
    if (!particleSetup) {
      particleSetup = true;
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glDepthMask(GL_FALSE);
      glUseProgram(d.particles);
      glUniformMatrix4fv(d.U(d.particles, "uViewProj"), 1, GL_FALSE, viewProj.m);
      const float ppu = float(height) * 0.5f / std::tan(cam->fieldOfView * kDeg2Rad * 0.5f);
      glUniform1f(d.U(d.particles, "uPixelsPerUnit"), ppu);
      glUniform3f(d.U(d.particles, "uCamPos"), camPos.x, camPos.y, camPos.z);
      glUniform3f(d.U(d.particles, "uFogColor"), rs.fogColor.r, rs.fogColor.g, rs.fogColor.b);
      glUniform2f(d.U(d.particles, "uFog"), rs.fogStartDistance, rs.fogEndDistance);
      glUniform1i(d.U(d.particles, "uFogOn"), rs.fog ? 1 : 0);
      glBindVertexArray(d.particleVao);
      glBindBuffer(GL_ARRAY_BUFFER, d.particleVbo);
    }
    GLfloat range[2] = {1, 64};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
    glUniform1f(d.U(d.particles, "uMaxPixels"),
                std::max(1.0f, std::min(range[1], std::max(maxSize, 0.0f) * float(height))));
    pdata.clear();
    const Transform& t = ps->transform();
    for (const Particle& p : ps->particles()) {
      Vec3 pos = ps->worldSpace ? p.position : t.TransformPoint(p.position);
      float life = std::clamp(1.0f - p.age / p.lifetime, 0.0f, 1.0f);
      pdata.insert(pdata.end(), {pos.x, pos.y, pos.z, p.color.r, p.color.g, p.color.b,
                                 p.color.a * std::min(life * 3.0f, 1.0f), p.size});
    }
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(pdata.size() * sizeof(float)), pdata.data(),
                 GL_STREAM_DRAW);
    glDrawArrays(GL_POINTS, 0, GLsizei(pdata.size() / 8));
    stats_.particlesDrawn += int(pdata.size() / 8);
  }
  if (particleSetup) {
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
  }

  // Text placed in the world: depth-tested against the scene, blended, fogged like it.
  std::vector<float> tdata;
  for (TextMesh* t : world.FindObjectsOfType<TextMesh>())
    if (t->enabled() && !t->text.empty() && d.EnsureFont()) d.AppendText(*t, tdata);
  if (!tdata.empty()) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    glUseProgram(d.textProgram);
    glUniformMatrix4fv(d.U(d.textProgram, "uViewProj"), 1, GL_FALSE, viewProj.m);
    glUniform3f(d.U(d.textProgram, "uCamPos"), camPos.x, camPos.y, camPos.z);
    glUniform3f(d.U(d.textProgram, "uFogColor"), rs.fogColor.r, rs.fogColor.g, rs.fogColor.b);
    glUniform2f(d.U(d.textProgram, "uFog"), rs.fogStartDistance, rs.fogEndDistance);
    glUniform1i(d.U(d.textProgram, "uFogOn"), rs.fog ? 1 : 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, d.atlas);
    glUniform1i(d.U(d.textProgram, "uAtlas"), 0);
    glBindVertexArray(d.textVao);
    glBindBuffer(GL_ARRAY_BUFFER, d.textVbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(tdata.size() * sizeof(float)), tdata.data(),
                 GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(tdata.size() / 9));
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
    stats_.textGlyphs = int(tdata.size() / 54);
  }
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);

  if (samples > 0) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.msaaFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.fbo);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, d.fbo);
  }
  if (offscreen) {
    // The camera's picture goes through each pass in turn; the last one lands on screen.
    RenderImage source{width, height, d.fboColor, this};
    RenderImage screen{width, height, 0, this};
    for (ImageEffect* e : effects) {
      screen.blitSource = nullptr;
      e->OnRenderImage(source, screen);
      if (screen.blitSource == nullptr) Blit(source, screen, nullptr);  // a pass that drew nothing
    }
    if (effects.empty()) Blit(source, screen, nullptr);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glUseProgram(0);
}

void GlRenderer::Blit(RenderImage& source, RenderImage& destination, const Material* material) {
  Impl& d = *impl_;
  glBindFramebuffer(GL_FRAMEBUFFER, destination.handle == 0 ? 0 : d.fbo);
  glViewport(0, 0, destination.width, destination.height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  GLuint prog = d.copy;
  if (material && material->shader() == "Hidden/Frost") prog = d.frost;
  glUseProgram(prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source.handle ? source.handle : d.whiteTexture);
  glUniform1i(d.U(prog, "uSrc"), 0);
  if (prog == d.frost) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, d.TextureId(material->GetTexture("_BlendTex")));
    glUniform1i(d.U(prog, "uBlend"), 1);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, d.TextureId(material->GetTexture("_BumpMap")));
    glUniform1i(d.U(prog, "uBump"), 2);
    glUniform1f(d.U(prog, "uAmount"), std::clamp(material->GetFloat("_BlendAmount"), 0.0f, 1.0f));
    glUniform1f(d.U(prog, "uEdge"), material->GetFloat("_EdgeSharpness", 1));
    glUniform1f(d.U(prog, "uSee"),
                std::clamp(material->GetFloat("_SeeThroughness", 0.2f), 0.0f, 1.0f));
    glUniform1f(d.U(prog, "uDistortion"), material->GetFloat("_Distortion", 0.1f));
    glActiveTexture(GL_TEXTURE0);
  }
  glBindVertexArray(d.quadVao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  ++stats_.passes;
}

void GlRenderer::Finish() {
  glFinish();
}

Screenshot GlRenderer::Capture(int width, int height) const {
  Screenshot s;
  s.width = width;
  s.height = height;
  s.rgba.resize(std::size_t(width) * height * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, s.rgba.data());
  // GL rows run from the bottom.
  const std::size_t row = std::size_t(width) * 4;
  std::vector<uint8_t> tmp(row);
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* a = &s.rgba[std::size_t(y) * row];
    uint8_t* b = &s.rgba[std::size_t(height - 1 - y) * row];
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
  for (std::size_t i = 3; i < s.rgba.size(); i += 4) s.rgba[i] = 255;
  return s;
}

bool GlRenderer::SavePng(const Screenshot& shot, const std::filesystem::path& file,
                         std::string& error) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  // Written beside the target and renamed, so a reader never sees half a file.
  const auto tmp = file.string() + ".tmp";
  if (!stbi_write_png(tmp.c_str(), shot.width, shot.height, 4, shot.rgba.data(), shot.width * 4)) {
    error = "could not write " + tmp;
    return false;
  }
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    error = "could not rename " + tmp + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace sb
