// The GL renderer's resources that outlive a frame: lit program variants, uploaded meshes and
// textures, framebuffers and the passes' fixed buffers.
#include "engine/render/gl_frame.h"
#include "engine/render/gl_shaders.h"

#include <stdexcept>
#include <string>

namespace sb {

using gl::Mat4;

using gl::CellAlpha;
using gl::GpuMesh;
using gl::kAlphaCells;

gl::LitProgram& GlRenderer::Impl::Lit(const gl::LitVariant& v) {
  gl::LitProgram& p = lit[v.Key()];
  if (p.id) return p;
  const std::string defines =
      "#define PIXEL_LIGHTS " + std::to_string(v.pixelLights) + "\n#define VERTEX_LIGHTS " +
      std::to_string(v.vertexLights ? gl::kVertexLights : 0) + "\n#define SHADOWS " +
      (v.shadows ? "1" : "0") + "\n#define UNLIT " + (v.unlit ? "1" : "0") + "\n#define FLAT " +
      (v.flat ? "1" : "0") + "\n#define INSTANCED " + (v.instanced ? "1" : "0") + "\n";
  p.id = gl::Program(gl::kLitVs, gl::kLitFs, defines);
  p.model = U(p.id, "uModel");
  p.normalMat = U(p.id, "uNormalMat");
  p.color = U(p.id, "uColor");
  p.emission = U(p.id, "uEmissionColor");
  p.lightPos = U(p.id, "uLightPos");
  p.lightColor = U(p.id, "uLightColor");
  p.lightDir = U(p.id, "uLightDir");
  p.vertexPos = U(p.id, "uVertexLightPos");
  p.vertexColor = U(p.id, "uVertexLightColor");
  p.vertexDir = U(p.id, "uVertexLightDir");
  glUseProgram(p.id);
  glUniform1i(U(p.id, "uShadowMap"), 1);  // the shadow map stays bound to unit 1
  return p;
}

namespace {

// Meshes wider than this are drawn in square parts about this wide.
constexpr float kChunkSize = 48;

// Sorts the triangles of a mesh wider than a chunk into square columns over its ground plan,
// returning the indices in chunk order and the chunks' ranges and bounds.
std::vector<uint32_t> SplitIntoChunks(const std::vector<Vec3>& pos, std::vector<uint32_t> idx,
                                      Vec3 lo, Vec3 hi, std::vector<gl::MeshChunk>& chunks) {
  chunks.clear();
  const int nx = int(std::ceil((hi.x - lo.x) / kChunkSize));
  const int nz = int(std::ceil((hi.z - lo.z) / kChunkSize));
  if (nx * nz < 2 || idx.size() < 3000) return idx;
  std::vector<std::vector<uint32_t>> cells(std::size_t(nx * nz));
  for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
    const Vec3 c = (pos[idx[i]] + pos[idx[i + 1]] + pos[idx[i + 2]]) * (1.0f / 3);
    const int cx = std::clamp(int((c.x - lo.x) / kChunkSize), 0, nx - 1);
    const int cz = std::clamp(int((c.z - lo.z) / kChunkSize), 0, nz - 1);
    auto& cell = cells[std::size_t(cz * nx + cx)];
    cell.insert(cell.end(), {idx[i], idx[i + 1], idx[i + 2]});
  }
  std::vector<uint32_t> out;
  out.reserve(idx.size());
  for (const auto& cell : cells) {
    if (cell.empty()) continue;
    Vec3 a = pos[cell[0]], b = a;
    for (uint32_t v : cell) {
      const Vec3 p = pos[v];
      a = {std::min(a.x, p.x), std::min(a.y, p.y), std::min(a.z, p.z)};
      b = {std::max(b.x, p.x), std::max(b.y, p.y), std::max(b.z, p.z)};
    }
    chunks.push_back(
        {GLsizei(out.size()), GLsizei(cell.size()), (a + b) * 0.5f, (b - a).Length() * 0.5f});
    out.insert(out.end(), cell.begin(), cell.end());
  }
  return out;
}

}  // namespace

GpuMesh& GlRenderer::Impl::Upload(const MeshRef& mesh) {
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
  constexpr int kFloats = 11;  // position, normal, colour, emission
  std::vector<float> data;
  data.reserve(n * kFloats);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 p = mesh->positions[i];
    const Vec3 nn = i < mesh->normals.size() ? mesh->normals[i] : Vec3::Up();
    const Color c = i < mesh->colors.size() ? mesh->colors[i] : Color::White();
    const float e = i < mesh->emission.size() ? mesh->emission[i] : 0.0f;
    data.insert(data.end(), {p.x, p.y, p.z, nn.x, nn.y, nn.z, c.r, c.g, c.b, c.a, e});
  }
  const Vec3 lo = mesh->BoundsMin(), hi = mesh->BoundsMax();
  g.centre = (lo + hi) * 0.5f;
  g.radius = (hi - lo).Length() * 0.5f;
  // Indices out of range would read outside the buffers: drop those triangles.
  std::vector<uint32_t> idx;
  idx.reserve(mesh->indices.size());
  for (std::size_t i = 0; i + 2 < mesh->indices.size(); i += 3)
    if (mesh->indices[i] < n && mesh->indices[i + 1] < n && mesh->indices[i + 2] < n)
      idx.insert(idx.end(), {mesh->indices[i], mesh->indices[i + 1], mesh->indices[i + 2]});
  idx = SplitIntoChunks(mesh->positions, std::move(idx), lo, hi, g.chunks);
  const bool small = n <= gl::kMergeVertices && g.chunks.empty();
  g.smallVertices = small ? data : std::vector<float>();
  g.smallIndices = small ? idx : std::vector<uint32_t>();
  glBindVertexArray(g.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * sizeof(uint32_t)), idx.data(),
               GL_STATIC_DRAW);
  gl::PointMeshAttributes(g.vbo);
  glBindVertexArray(0);
  g.count = GLsizei(idx.size());
  return g;
}

namespace {

std::vector<uint8_t> HalfSize(const std::vector<uint8_t>& px, int& w, int& h) {
  const int nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
  std::vector<uint8_t> half(std::size_t(nw) * nh * 4);
  for (int y = 0; y < nh; ++y)
    for (int x = 0; x < nw; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const int sx = std::min(x * 2 + dx, w - 1), sy = std::min(y * 2 + dy, h - 1);
            sum += px[(std::size_t(sy) * w + sx) * 4 + c];
          }
        half[(std::size_t(y) * nw + x) * 4 + c] = uint8_t(sum / 4);
      }
  w = nw;
  h = nh;
  return half;
}

// The largest alpha of each cell of a grid over the image, with a texel of border: linear
// filtering carries a texel's alpha half a texel into its neighbours.
void FindCellAlpha(const std::vector<uint8_t>& px, int w, int h, CellAlpha& out) {
  for (int cy = 0; cy < kAlphaCells; ++cy)
    for (int cx = 0; cx < kAlphaCells; ++cx) {
      const int x0 = std::max(cx * w / kAlphaCells - 1, 0);
      const int x1 = std::min((cx + 1) * w / kAlphaCells + 1, w);
      const int y0 = std::max(cy * h / kAlphaCells - 1, 0);
      const int y1 = std::min((cy + 1) * h / kAlphaCells + 1, h);
      int best = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          best = std::max<int>(best, px[(std::size_t(y) * w + x) * 4 + 3]);
      out[std::size_t(cy) * kAlphaCells + cx] = best / 255.0f;
    }
}

const CellAlpha& OpaqueCells() {
  static const auto cells = [] {
    CellAlpha a{};
    a.fill(1.0f);
    return a;
  }();
  return cells;
}

}  // namespace

GLuint GlRenderer::Impl::TextureId(const TextureRef& t, const CellAlpha** cells) {
  if (cells) *cells = &OpaqueCells();
  if (!t || t->width <= 0 || t->height <= 0 ||
      t->rgba.size() < std::size_t(t->width) * std::size_t(t->height) * 4)
    return whiteTexture;
  gl::GpuTexture& g = textures[t.get()];
  if (cells) *cells = &g.cellAlpha;
  if (g.id && g.version == t->version && g.limit == textureLimit && !g.owner.expired()) return g.id;
  if (!g.id) glGenTextures(1, &g.id);
  g.owner = t;
  g.version = t->version;
  g.limit = textureLimit;
  int w = t->width, h = t->height;
  std::vector<uint8_t> px = t->rgba;
  for (int step = 0; step < textureLimit && (w > 1 || h > 1); ++step) px = HalfSize(px, w, h);
  FindCellAlpha(px, w, h, g.cellAlpha);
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
void GlRenderer::Impl::Collect() {
  std::erase_if(meshes, [](const auto& entry) {
    const auto& m = entry.second;
    if (!m.owner.expired()) return false;
    glDeleteVertexArrays(1, &m.vao);
    if (m.instancedVao) glDeleteVertexArrays(1, &m.instancedVao);
    glDeleteBuffers(1, &m.vbo);
    glDeleteBuffers(1, &m.ibo);
    return true;
  });
  std::erase_if(textures, [](const auto& entry) {
    if (!entry.second.owner.expired()) return false;
    glDeleteTextures(1, &entry.second.id);
    return true;
  });
}

void GlRenderer::Impl::EnsureMsaa(int w, int h, int samples) {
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

void GlRenderer::Impl::EnsurePicture(int w, int h) {
  if (pictureFbo && pictureW == w && pictureH == h) return;
  if (!pictureFbo) {
    glGenFramebuffers(1, &pictureFbo);
    glGenTextures(1, &picture);
    glGenRenderbuffers(1, &pictureDepth);
  }
  pictureW = w;
  pictureH = h;
  glBindTexture(GL_TEXTURE_2D, picture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindRenderbuffer(GL_RENDERBUFFER, pictureDepth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, pictureFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, pictureDepth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    throw std::runtime_error("picture framebuffer is incomplete");
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlRenderer::Impl::EnsureDepthCopy(int w, int h) {
  if (depthFbo && depthW == w && depthH == h) return;
  if (!depthFbo) {
    glGenFramebuffers(1, &depthFbo);
    glGenTextures(1, &depthTexture);
  }
  depthW = w;
  depthH = h;
  glBindTexture(GL_TEXTURE_2D, depthTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, w, h, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
               nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, depthFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    throw std::runtime_error("depth copy framebuffer is incomplete");
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlRenderer::Impl::EnsureShadowMap(int size, bool soft) {
  if (shadowFbo && shadowSize == size && shadowSoft == soft) return;
  if (!shadowFbo) {
    glGenFramebuffers(1, &shadowFbo);
    glGenTextures(1, &shadowMap);
  }
  glBindTexture(GL_TEXTURE_2D, shadowMap);
  if (shadowSize != size)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_INT, nullptr);
  shadowSize = size;
  shadowSoft = soft;
  // Compared in the lookup: linear filtering then blends the four nearest comparisons.
  const GLint filter = soft ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowMap, 0);
  const GLenum none = GL_NONE;
  glDrawBuffers(1, &none);
  glReadBuffer(GL_NONE);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    throw std::runtime_error("shadow map framebuffer is incomplete");
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Particles: position, colour, size.
void GlRenderer::Impl::MakeParticleBuffers() {
  glGenVertexArrays(1, &particleVao);
  glGenBuffers(1, &particleVbo);
  glBindVertexArray(particleVao);
  glBindBuffer(GL_ARRAY_BUFFER, particleVbo);
  const GLsizei stride = 8 * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(7 * sizeof(float)));
}

// World text glyphs: position, atlas place, colour.
void GlRenderer::Impl::MakeTextBuffers() {
  glGenVertexArrays(1, &textVao);
  glGenBuffers(1, &textVbo);
  glBindVertexArray(textVao);
  glBindBuffer(GL_ARRAY_BUFFER, textVbo);
  const GLsizei stride = gl::GlyphAtlas::kFloatsPerVertex * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(5 * sizeof(float)));
}

// The sky dome: rings of directions closer together near the horizon, where the gradient is
// steepest, down to a skirt below it.
void GlRenderer::Impl::MakeSkyDome() {
  const float rings[] = {-30, -4, 0, 2, 5, 9, 15, 24, 36, 52, 70, 90};
  const int seg = 32;
  std::vector<float> dirs;
  std::vector<uint32_t> idx;
  for (float e : rings)
    for (int s = 0; s <= seg; ++s) {
      const float a = float(s) / float(seg) * 2 * 3.14159265f, el = e * kDeg2Rad;
      dirs.insert(dirs.end(),
                  {std::cos(el) * std::cos(a), std::sin(el), std::cos(el) * std::sin(a)});
    }
  for (uint32_t r = 0; r + 1 < std::size(rings); ++r)
    for (uint32_t s = 0; s < uint32_t(seg); ++s) {
      const uint32_t a = r * (seg + 1) + s, b = a + 1, c = a + seg + 1, e = c + 1;
      idx.insert(idx.end(), {a, c, b, b, c, e});
    }
  glGenVertexArrays(1, &skyVao);
  glGenBuffers(1, &skyVbo);
  glGenBuffers(1, &skyIbo);
  glBindVertexArray(skyVao);
  glBindBuffer(GL_ARRAY_BUFFER, skyVbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(dirs.size() * sizeof(float)), dirs.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, skyIbo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * sizeof(uint32_t)), idx.data(),
               GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
  skyCount = GLsizei(idx.size());
}

// Screen cells for the image shaders: two floats a vertex.
void GlRenderer::Impl::MakeCellBuffers() {
  glGenVertexArrays(1, &cellsVao);
  glGenBuffers(1, &cellsVbo);
  glBindVertexArray(cellsVao);
  glBindBuffer(GL_ARRAY_BUFFER, cellsVbo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
  glBindVertexArray(0);
}

void GlRenderer::Impl::MakeWhiteTexture() {
  glGenTextures(1, &whiteTexture);
  glBindTexture(GL_TEXTURE_2D, whiteTexture);
  const uint8_t white[4] = {255, 255, 255, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

}  // namespace sb
