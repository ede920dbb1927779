// OpenGL ES 3.0 renderer: the frame as a sequence of passes over the world's components.
#include "engine/render/gl_renderer.h"

#include <epoxy/gl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "engine/render/batching.h"
#include "engine/render/gl_draw_count.h"
#include "engine/render/gl_instancing.h"
#include "engine/render/gl_math.h"
#include "engine/render/gl_shaders.h"
#include "engine/render/gl_world_text.h"

namespace sb {

using gl::Mat4;

namespace {

constexpr int kMaxPixelLights = 8, kVertexLights = 4;
constexpr int kFrostCells = 32;  // the frost pass works on a grid of 32 x 32 screen cells

// A lit program variant and the places of its uniforms.
struct LitProgram {
  GLuint id = 0;
  uint64_t frameSet = 0;  // the frame whose shared uniforms it holds
  GLint model, normalMat, color, emission, lightPos, lightColor, lightDir, vertexPos, vertexColor,
      vertexDir;
};

// A part of a large mesh (the terrain) drawn on its own, so that what is out of view is not
// drawn and each part gets only the lights that reach it.
struct MeshChunk {
  GLsizei first = 0, count = 0;  // in indices
  Vec3 centre;                   // of the part's bounds, in the mesh's space
  float radius = 0;
};

struct GpuMesh {
  std::weak_ptr<const Mesh> owner;
  uint64_t version = 0;
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLuint instancedVao = 0;  // made when first drawn instanced
  GLsizei count = 0;
  // A copy of a small mesh's vertices and indices as uploaded, for merged batches (else empty).
  std::vector<float> smallVertices;
  std::vector<uint32_t> smallIndices;
  Vec3 centre;  // of the bounds, in the mesh's space
  float radius = 0;
  std::vector<MeshChunk> chunks;  // empty: drawn whole
};

// Meshes wider than this are drawn in square parts about this wide.
constexpr float kChunkSize = 48;
// How far in front of the scene (metres) a soft particle starts to fade.
constexpr float kSoftParticleRange = 0.6f;

using CellAlpha = std::array<float, kFrostCells * kFrostCells>;

struct GpuTexture {
  std::weak_ptr<const Texture> owner;
  uint64_t version = 0;
  int limit = 0;
  GLuint id = 0;
  // The largest alpha over each frost cell and its one-texel border, rows from the top.
  CellAlpha cellAlpha{};
};

// What an image pass's source stands for: the picture on screen (not a GL name).
constexpr uint32_t kScreenPicture = 0xFFFFFFFFu;

struct LitVariant {
  int pixelLights = 0;
  bool vertexLights = false, shadows = false, unlit = false, flat = false, instanced = false;
  uint32_t Key() const {
    return uint32_t(pixelLights) | (vertexLights ? 16u : 0u) | (shadows ? 32u : 0u) |
           (unlit ? 64u : 0u) | (flat ? 128u : 0u) | (instanced ? 256u : 0u);
  }
};

// Everything a lit draw's program reads but its transform: draws of equal states can share a
// call (see batching.h).
struct LitState {
  LitVariant variant;
  std::array<float, 4> color{};
  std::array<float, 3> emission{};
  GLenum frontFace = 0;                      // 0: both faces drawn
  std::array<int, kMaxPixelLights> pixel{};  // the lights picked per pixel, then -1
  std::array<int, kVertexLights> vertex{};   // per vertex (-1: none)
  bool operator==(const LitState& o) const {
    return variant.Key() == o.variant.Key() && color == o.color && emission == o.emission &&
           frontFace == o.frontFace && pixel == o.pixel && vertex == o.vertex;
  }
};

}  // namespace

struct GlRenderer::Frame {
  World* world = nullptr;
  RenderSettings* settings = nullptr;
  Camera* camera = nullptr;
  int width = 1, height = 1;
  Vec3 camPos;
  Mat4 viewProj;
  float fogStart = 0, fogEnd = 0;  // fog off reads as fog beyond everything
  // The brightest directional light.
  const Light* sun = nullptr;
  Vec3 sunDir{0.3f, -1, 0.4f};
  Color sunColor{0, 0, 0, 1};
  // The sun's shadow map, when it casts shadows this frame.
  bool shadows = false;
  Mat4 lightViewProj, shadowMatrix;
  float shadowParams[4] = {};  // normal offset, fade start, 1 / fade length, strength
  float shadowReach = 0;       // beyond this distance the shadows have faded out
  Vec3 shadowCentre;           // in light space
  float shadowRadius = 0;
  // Point and spot lights, packed as the lit shaders read them.
  struct LocalLight {
    Vec3 pos;
    float range;
    float intensity;
    float pos4[4], color4[4], dir4[4];
  };
  std::vector<LocalLight> lights;
  int pixelLights = 0;  // the quality's per-pixel budget
  // A mesh to draw, with its world bounding sphere.
  struct Draw {
    MeshRenderer* renderer;
    GpuMesh* mesh;
    Vec3 centre;
    float radius;
    float distance;        // from the camera to the sphere, 0 inside it
    GLsizei first, count;  // the indices drawn
  };
  std::vector<Draw> opaque, outlined, transparent;
  std::vector<ImageEffect*> effects;
  int samples = 0;                         // multisampling of the scene, 0 off
  GLuint target = 0;                       // the framebuffer the scene is drawn into
  std::vector<bool> lightUsed, pixelUsed;  // by some draw; per pixel by some draw
};

// GL objects that outlive a frame: programs, uploaded meshes and textures, framebuffers.
struct GlRenderer::Impl {
  std::map<uint32_t, LitProgram> lit;
  GLuint shadow = 0, shadowInstanced = 0, outline = 0, sky = 0, particles = 0, copy = 0, frost = 0,
         text = 0;
  GLuint particleVao = 0, particleVbo = 0, textVao = 0, textVbo = 0;
  GLuint cellsVao = 0, cellsVbo = 0;
  GLuint skyVao = 0, skyVbo = 0, skyIbo = 0;
  GLsizei skyCount = 0;
  GLuint msaaFbo = 0, msaaColor = 0, msaaDepth = 0;
  int msaaW = 0, msaaH = 0, msaaSamples = 0;
  // The picture as a texture that image passes read: a copy of the screen's where they need
  // it, or the scene itself when it was drawn here (see BeginFrame).
  GLuint pictureFbo = 0, picture = 0, pictureDepth = 0;
  int pictureW = 0, pictureH = 0;
  bool pictureInTexture = false;  // the frame's picture is in `picture`, not yet on screen
  float frostCover = 0;           // the share of the screen the frost drew over last

  // The scene's depth as a texture, for soft particles.
  GLuint depthFbo = 0, depthTexture = 0;
  int depthW = 0, depthH = 0;
  GLuint shadowFbo = 0, shadowMap = 0;
  int shadowSize = 0;
  bool shadowSoft = true;
  GLuint whiteTexture = 0;
  gl::GlyphAtlas glyphs;
  uint64_t frameNumber = 0;
  gl::DrawCount draws;  // this frame's
  bool batching = true;
  gl::InstanceBuffer instances;            // the pass's, when it batches
  gl::MergeBuffer merged;                  // the pass's merged small meshes
  render::StateTable<LitState> litStates;  // the opaque pass's

  std::unordered_map<const Mesh*, GpuMesh> meshes;
  int textureLimit = 0;  // the quality setting: each step halves the uploaded resolution
  std::unordered_map<const Texture*, GpuTexture> textures;

  static GLint U(GLuint prog, const char* name) { return glGetUniformLocation(prog, name); }

  LitProgram& Lit(const LitVariant& v);
  GpuMesh& Upload(const MeshRef& mesh);
  // The texture's GL name after uploading it if needed; `cells` (if given) gets its frost
  // cells' alpha. A missing or malformed texture reads as white.
  GLuint TextureId(const TextureRef& t, const CellAlpha** cells = nullptr);
  void Collect();
  void EnsureMsaa(int w, int h, int samples);
  void EnsurePicture(int w, int h);
  void EnsureDepthCopy(int w, int h);
  void EnsureShadowMap(int size, bool soft);

  // Frame helpers of the passes (see the .cpp).
  void CollectLights(Frame& f);
  void CollectDraws(Frame& f);
  void PickLights(Frame& f, const Frame::Draw& dr);
  void SetLitFrame(LitProgram& p, const Frame& f);
  LitState StateOf(Frame& f, const Frame::Draw& dr);
  LitProgram& UseState(Frame& f, const LitState& s);
  void DrawLit(Frame& f, const Frame::Draw& dr);
  // The draws in batches (batching.h): one call for each set of equal states and ranges.
  void DrawLitBatched(Frame& f, const std::vector<Frame::Draw>& draws);
  // The shadow casters' depth, one call per mesh.
  void DrawCasters(const std::vector<MeshRenderer*>& casters, GLint uModel);
  // The item of a draw of `g` by `owner` (batching.h).
  static render::DrawItem Item(uint32_t state, GpuMesh& g, MeshRenderer* owner, GLsizei first,
                               GLsizei count, float distance);
  // Sends the transforms of the plan's instanced batches' members to `instances` and the
  // meshes of its merged batches to `merged`; returns where each batch's instances (or merged
  // indices) start. The owner and mesh of item i are owners[i] and meshes[i].
  std::vector<std::size_t> AddBatchData(const render::BatchPlan& plan,
                                        const std::vector<MeshRenderer*>& owners,
                                        const std::vector<GpuMesh*>& meshes);
  GLuint InstancedVao(GpuMesh& g);
  struct Pick {
    float weight;
    int index;
  };
  std::vector<Pick> picks;  // reused by PickLights
  std::vector<int> pixelPick, vertexPick;
};

namespace {

Color SkyColor(const RenderSettings& rs, const Camera* cam) {
  return rs.fog ? rs.fogColor : (cam ? cam->backgroundColor : Color::Black());
}

// Anti-aliasing: the setting 1 (what an "on" switch passes) means the default of 4 samples;
// fewer than two samples the driver allows means none.
int SampleCount(int setting) {
  int samples = setting <= 0 ? 0 : (setting == 1 ? 4 : setting);
  if (samples == 0) return 0;
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  samples = std::min(samples, int(maxSamples));
  return samples < 2 ? 0 : samples;
}

void SetFog(GLuint prog, const RenderSettings& rs, Vec3 camPos) {
  glUniform3f(glGetUniformLocation(prog, "uCamPos"), camPos.x, camPos.y, camPos.z);
  glUniform3f(glGetUniformLocation(prog, "uFogColor"), rs.fogColor.r, rs.fogColor.g, rs.fogColor.b);
  glUniform2f(glGetUniformLocation(prog, "uFog"), rs.fogStartDistance, rs.fogEndDistance);
  glUniform1i(glGetUniformLocation(prog, "uFogOn"), rs.fog ? 1 : 0);
}

// Blending for the translucent passes, without depth writes; EndBlended restores the
// state every pass starts from.
void BeginBlended() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_FALSE);
}
void EndBlended() {
  glBindVertexArray(0);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

bool IsUnlit(const Material* m) {
  return m && m->shader() == "Unlit";
}

// The world bounding sphere of a mesh under a transform.
void WorldBounds(const Transform& t, const GpuMesh& g, Vec3& centre, float& radius) {
  const Vec3 s = t.lossyScale();
  centre = t.position() + t.rotation() * Scale(g.centre, s);
  radius = g.radius * std::max({std::abs(s.x), std::abs(s.y), std::abs(s.z)});
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Resources

LitProgram& GlRenderer::Impl::Lit(const LitVariant& v) {
  LitProgram& p = lit[v.Key()];
  if (p.id) return p;
  const std::string defines =
      "#define PIXEL_LIGHTS " + std::to_string(v.pixelLights) + "\n#define VERTEX_LIGHTS " +
      std::to_string(v.vertexLights ? kVertexLights : 0) + "\n#define SHADOWS " +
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

// Sorts the triangles of a mesh wider than a chunk into square columns over its ground plan,
// returning the indices in chunk order and the chunks' ranges and bounds.
std::vector<uint32_t> SplitIntoChunks(const std::vector<Vec3>& pos, std::vector<uint32_t> idx,
                                      Vec3 lo, Vec3 hi, std::vector<MeshChunk>& chunks) {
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
  for (int cy = 0; cy < kFrostCells; ++cy)
    for (int cx = 0; cx < kFrostCells; ++cx) {
      const int x0 = std::max(cx * w / kFrostCells - 1, 0);
      const int x1 = std::min((cx + 1) * w / kFrostCells + 1, w);
      const int y0 = std::max(cy * h / kFrostCells - 1, 0);
      const int y1 = std::min((cy + 1) * h / kFrostCells + 1, h);
      int best = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          best = std::max<int>(best, px[(std::size_t(y) * w + x) * 4 + 3]);
      out[std::size_t(cy) * kFrostCells + cx] = best / 255.0f;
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
  GpuTexture& g = textures[t.get()];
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
  for (auto it = meshes.begin(); it != meshes.end();)
    if (it->second.owner.expired()) {
      glDeleteVertexArrays(1, &it->second.vao);
      if (it->second.instancedVao) glDeleteVertexArrays(1, &it->second.instancedVao);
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

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.shadow = gl::Program(gl::kShadowVs, gl::kShadowFs, "#define INSTANCED 0\n");
  d.shadowInstanced = gl::Program(gl::kShadowVs, gl::kShadowFs, "#define INSTANCED 1\n");
  d.outline = gl::Program(gl::kOutlineVs, gl::kOutlineFs);
  d.sky = gl::Program(gl::kSkyVs, gl::kSkyFs);
  d.particles = gl::Program(gl::kParticleVs, gl::kParticleFs);
  d.copy = gl::Program(gl::kCellsVs, gl::kCopyFs);
  d.frost = gl::Program(gl::kCellsVs, gl::kFrostFs);
  d.text = gl::Program(gl::kTextVs, gl::kTextFs);
  glGenVertexArrays(1, &d.particleVao);
  glGenBuffers(1, &d.particleVbo);
  glBindVertexArray(d.particleVao);
  glBindBuffer(GL_ARRAY_BUFFER, d.particleVbo);
  GLsizei stride = 8 * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(7 * sizeof(float)));
  glGenVertexArrays(1, &d.textVao);
  glGenBuffers(1, &d.textVbo);
  glBindVertexArray(d.textVao);
  glBindBuffer(GL_ARRAY_BUFFER, d.textVbo);
  stride = gl::GlyphAtlas::kFloatsPerVertex * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(5 * sizeof(float)));
  // The sky dome: rings of directions closer together near the horizon, where the gradient is
  // steepest, down to a skirt below it.
  {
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
    glGenVertexArrays(1, &d.skyVao);
    glGenBuffers(1, &d.skyVbo);
    glGenBuffers(1, &d.skyIbo);
    glBindVertexArray(d.skyVao);
    glBindBuffer(GL_ARRAY_BUFFER, d.skyVbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(dirs.size() * sizeof(float)), dirs.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.skyIbo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * sizeof(uint32_t)), idx.data(),
                 GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    d.skyCount = GLsizei(idx.size());
  }
  glGenVertexArrays(1, &d.cellsVao);
  glGenBuffers(1, &d.cellsVbo);
  glBindVertexArray(d.cellsVao);
  glBindBuffer(GL_ARRAY_BUFFER, d.cellsVbo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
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
    if (g.instancedVao) glDeleteVertexArrays(1, &g.instancedVao);
    glDeleteBuffers(1, &g.vbo);
    glDeleteBuffers(1, &g.ibo);
  }
  for (auto& [k, g] : d.textures) glDeleteTextures(1, &g.id);
  for (auto& [k, p] : d.lit) glDeleteProgram(p.id);
  for (GLuint t : {d.whiteTexture, d.picture, d.shadowMap, d.depthTexture})
    if (t) glDeleteTextures(1, &t);
  for (GLuint f : {d.msaaFbo, d.pictureFbo, d.shadowFbo, d.depthFbo})
    if (f) glDeleteFramebuffers(1, &f);
  for (GLuint r : {d.msaaColor, d.msaaDepth, d.pictureDepth})
    if (r) glDeleteRenderbuffers(1, &r);
  for (GLuint v : {d.particleVao, d.textVao, d.cellsVao, d.skyVao}) glDeleteVertexArrays(1, &v);
  for (GLuint b : {d.particleVbo, d.textVbo, d.cellsVbo, d.skyVbo, d.skyIbo})
    glDeleteBuffers(1, &b);
  for (GLuint p :
       {d.shadow, d.shadowInstanced, d.outline, d.sky, d.particles, d.copy, d.frost, d.text})
    glDeleteProgram(p);
}

// ---------------------------------------------------------------------------------------
// The frame

namespace {

// The six planes of a view-projection's frustum (a x + b y + c z + d >= 0 inside).
struct Frustum {
  float p[6][4];
  explicit Frustum(const Mat4& m) {
    for (int i = 0; i < 3; ++i)
      for (int s = 0; s < 2; ++s) {
        float* q = p[i * 2 + s];
        const float sign = s == 0 ? 1.0f : -1.0f;
        for (int c = 0; c < 4; ++c) q[c] = m.at(3, c) + sign * m.at(i, c);
        const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        if (len > 0)
          for (int c = 0; c < 4; ++c) q[c] /= len;
      }
  }
  bool Sees(Vec3 c, float r) const {
    for (const auto& q : p)
      if (q[0] * c.x + q[1] * c.y + q[2] * c.z + q[3] < -r) return false;
    return true;
  }
};

}  // namespace

void GlRenderer::Render(World& world, int width, int height) {
  stats_ = {};
  impl_->draws = {};
  impl_->Collect();
  Frame frame;
  if (BeginFrame(world, width, height, frame)) {
    ShadowPass(frame);
    OpaquePass(frame);
    OutlinePass(frame);
    SkyPass(frame);
    TransparentPass(frame);
    ParticlePass(frame);
    WorldTextPass(frame);
    ImageEffectPass(frame);
  }
  stats_.drawCalls = impl_->draws.calls;
  stats_.triangles = impl_->draws.triangles;
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
}

bool GlRenderer::BeginFrame(World& world, int width, int height, Frame& f) {
  Impl& d = *impl_;
  ++d.frameNumber;
  f.world = &world;
  f.settings = &RenderSettings::Of(world);
  const RenderSettings& rs = *f.settings;
  f.width = std::max(width, 1);
  f.height = std::max(height, 1);
  d.textureLimit = std::clamp(rs.quality.masterTextureLimit, 0, 8);
  f.camera = Camera::main(world);
  if (f.camera)
    for (ImageEffect* e : f.camera->gameObject().GetComponents<ImageEffect>())
      if (e->isActiveAndEnabled()) f.effects.push_back(e);
  // Multisampled, the scene is drawn into its own buffer and resolved onto the screen. While
  // the frost covers much of the screen, the scene goes to the picture texture instead, which
  // the frost then reads directly (the parts it leaves clear are copied to the screen): cheaper
  // than copying most of the screen out for it. The frost's cover is last frame's, since the
  // effect sets its amount only once the scene is drawn; a wrong guess costs one copy.
  f.samples = SampleCount(rs.quality.antiAliasing);
  if (f.samples > 0) {
    d.EnsureMsaa(f.width, f.height, f.samples);
    f.target = d.msaaFbo;
  } else if (rs.quality.softParticles || (!f.effects.empty() && d.frostCover > 0.35f)) {
    // Soft particles read the scene's depth, which only a framebuffer of ours hands over.
    d.EnsurePicture(f.width, f.height);
    f.target = d.pictureFbo;
  }
  d.frostCover = 0;
  d.pictureInTexture = f.target == d.pictureFbo && f.target != 0;
  glBindFramebuffer(GL_FRAMEBUFFER, f.target);
  glViewport(0, 0, f.width, f.height);
  const Color sky = SkyColor(rs, f.camera);
  glClearColor(sky.r, sky.g, sky.b, 1);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!f.camera) return false;

  const Transform& ct = f.camera->transform();
  const Camera& cam = *f.camera;
  f.camPos = ct.position();
  f.viewProj = gl::Perspective(cam.fieldOfView, float(f.width) / float(f.height), cam.nearClipPlane,
                               std::max(cam.farClipPlane, cam.nearClipPlane + 0.01f)) *
               gl::View(f.camPos, ct.rotation());
  f.fogStart = rs.fog ? rs.fogStartDistance : 1e9f;
  f.fogEnd = rs.fog ? rs.fogEndDistance : 2e9f;
  d.CollectLights(f);
  d.CollectDraws(f);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  return true;
}

// The brightest directional light is the sun; point and spot lights are packed for the
// shaders, each chosen per draw by the draw's bounds.
void GlRenderer::Impl::CollectLights(Frame& f) {
  float sunBest = -1;
  for (Light* l : f.world->FindObjectsOfType<Light>()) {
    if (!l->enabled() || l->intensity <= 0) continue;
    const float k = l->intensity;
    if (l->type == LightType::Directional) {
      if (k > sunBest) {
        sunBest = k;
        f.sun = l;
        f.sunDir = l->transform().forward().Normalized();
        f.sunColor = {l->color.r * k, l->color.g * k, l->color.b * k};
      }
      continue;
    }
    Frame::LocalLight p{};
    p.pos = l->transform().position();
    p.range = std::max(l->range, 0.01f);
    p.intensity = k;
    const Vec3 fw = l->transform().forward();
    const float cosOuter = std::cos(std::clamp(l->spotAngle, 1.0f, 179.0f) * 0.5f * kDeg2Rad);
    // A spot's light rises from its cone's edge over the outer quarter of the cone.
    const float sharpness = l->type == LightType::Spot ? 4.0f / (1.0f - cosOuter) : 0.0f;
    const float pos[4] = {p.pos.x, p.pos.y, p.pos.z, 1.0f / p.range};
    const float color[4] = {l->color.r * k, l->color.g * k, l->color.b * k, sharpness};
    const float dir[4] = {fw.x, fw.y, fw.z, cosOuter};
    std::copy(pos, pos + 4, p.pos4);
    std::copy(color, color + 4, p.color4);
    std::copy(dir, dir + 4, p.dir4);
    f.lights.push_back(p);
  }
  f.lightUsed.assign(f.lights.size(), false);
  f.pixelUsed.assign(f.lights.size(), false);
  f.pixelLights = std::clamp(f.settings->quality.pixelLightCount, 0, kMaxPixelLights);
}

// Visible meshes: opaque ones nearest first (what they hide is then not shaded), translucent
// ones farthest first (each blends over what lies behind it).
void GlRenderer::Impl::CollectDraws(Frame& f) {
  const Frustum frustum(f.viewProj);
  for (MeshRenderer* r : f.world->FindObjectsOfType<MeshRenderer>()) {
    if (!r->enabled() || !r->mesh || r->mesh->positions.empty()) continue;
    GpuMesh& g = Upload(r->mesh);
    if (g.count == 0) continue;
    Frame::Draw whole{r, &g, {}, 0, 0, 0, g.count};
    WorldBounds(r->transform(), g, whole.centre, whole.radius);
    if (!frustum.Sees(whole.centre, whole.radius)) continue;
    whole.distance = std::max(0.0f, Distance(whole.centre, f.camPos) - whole.radius);
    const Material* mat = r->material.get();
    if (mat && mat->color.a < 0.999f) {
      whole.distance = Distance(whole.centre, f.camPos);
      f.transparent.push_back(whole);
      continue;
    }
    if (auto* o = r->GetComponent<Outline>(); o && o->enabled()) f.outlined.push_back(whole);
    if (g.chunks.empty()) {
      f.opaque.push_back(whole);
      continue;
    }
    const Transform& t = r->transform();
    const Vec3 s = t.lossyScale();
    const float grow = std::max({std::abs(s.x), std::abs(s.y), std::abs(s.z)});
    for (const MeshChunk& c : g.chunks) {
      Frame::Draw part{
          r,       &g,     t.position() + t.rotation() * Scale(c.centre, s), c.radius * grow, 0,
          c.first, c.count};
      if (!frustum.Sees(part.centre, part.radius)) continue;
      part.distance = std::max(0.0f, Distance(part.centre, f.camPos) - part.radius);
      f.opaque.push_back(part);
    }
  }
  auto nearer = [](const Frame::Draw& a, const Frame::Draw& b) { return a.distance < b.distance; };
  std::sort(f.opaque.begin(), f.opaque.end(), nearer);
  std::sort(f.transparent.begin(), f.transparent.end(),
            [](const Frame::Draw& a, const Frame::Draw& b) { return a.distance > b.distance; });
}

void GlRenderer::ShadowPass(Frame& f) {
  Impl& d = *impl_;
  const QualitySettings& q = f.settings->quality;
  if (!f.sun || q.shadows == ShadowQuality::Disable || !(q.shadowDistance > 0)) return;
  if (f.sun->shadows != LightShadows::Hard && f.sun->shadows != LightShadows::Soft) return;
  const bool soft = f.sun->shadows == LightShadows::Soft && q.shadows == ShadowQuality::All;
  GLint maxSize = 4096;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  const int size = std::clamp(q.shadowResolution, 256, std::min(4096, int(maxSize)));
  d.EnsureShadowMap(size, soft);

  // The smallest sphere around the view out to the shadow distance: its size does not change
  // as the camera turns, so neither does the size of a shadow-map texel.
  const Camera& cam = *f.camera;
  const float far = std::min(q.shadowDistance, cam.farClipPlane);
  const float near = std::min(cam.nearClipPlane, far * 0.5f);
  const float tanV = std::tan(cam.fieldOfView * kDeg2Rad * 0.5f);
  const float tanH = tanV * float(f.width) / float(f.height);
  const float k2 = tanV * tanV + tanH * tanH;
  const float along = std::min((far + near) * (1 + k2) * 0.5f, far);
  const float radius = std::sqrt((far - along) * (far - along) + far * far * k2);
  const Vec3 centre = f.camPos + f.camera->transform().forward() * along;

  // Light space turns with the sun only; the square's centre snaps to whole texels so that
  // shadow edges stay put while the camera moves.
  const Vec3 up = std::abs(f.sunDir.y) > 0.99f ? Vec3::Forward() : Vec3::Up();
  const Mat4 lightView = gl::View({}, Quat::LookRotation(f.sunDir, up));
  Vec3 lc = lightView.TransformPoint(centre);
  const float texel = 2 * radius / float(size);
  lc.x = std::floor(lc.x / texel) * texel;
  lc.y = std::floor(lc.y / texel) * texel;
  const float towardsSun = 200;  // casters this far beyond the sphere still cast into it
  f.lightViewProj = gl::Ortho(lc.x - radius, lc.x + radius, lc.y - radius, lc.y + radius,
                              lc.z - radius - towardsSun, lc.z + radius) *
                    lightView;
  Mat4 bias;
  for (int i = 0; i < 3; ++i) bias.at(i, i) = 0.5f, bias.at(i, 3) = 0.5f;
  f.shadowMatrix = bias * f.lightViewProj;
  f.shadowParams[0] = texel * (soft ? 2.0f : 1.5f);
  f.shadowParams[1] = far * 0.8f;
  f.shadowParams[2] = 1.0f / (far * 0.2f);
  f.shadowParams[3] = std::clamp(f.sun->shadowStrength, 0.0f, 1.0f);
  f.shadowReach = far;

  glBindFramebuffer(GL_FRAMEBUFFER, d.shadowFbo);
  glViewport(0, 0, size, size);
  glClear(GL_DEPTH_BUFFER_BIT);
  // Pushed back by their slope, casters do not shadow the very faces they are made of.
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.5f, 4.0f);
  for (GLuint p : {d.shadow, d.shadowInstanced}) {
    glUseProgram(p);
    glUniformMatrix4fv(Impl::U(p, "uLightViewProj"), 1, GL_FALSE, f.lightViewProj.m);
  }
  std::vector<MeshRenderer*> casters;
  for (MeshRenderer* r : f.world->FindObjectsOfType<MeshRenderer>()) {
    if (!r->enabled() || !r->castShadows || !r->mesh || r->mesh->positions.empty()) continue;
    if (r->material && r->material->color.a < 0.999f) continue;
    GpuMesh& g = d.Upload(r->mesh);
    Vec3 c;
    float rad;
    WorldBounds(r->transform(), g, c, rad);
    const Vec3 l = lightView.TransformPoint(c);
    if (std::abs(l.x - lc.x) > radius + rad || std::abs(l.y - lc.y) > radius + rad ||
        l.z - rad > lc.z + radius || l.z + rad < lc.z - radius - towardsSun)
      continue;
    casters.push_back(r);
  }
  const int before = d.draws.calls;
  d.DrawCasters(casters, Impl::U(d.shadow, "uModel"));
  stats_.shadowDrawCalls = d.draws.calls - before;
  stats_.shadowCasters = int(casters.size());
  glBindVertexArray(0);
  glDisable(GL_POLYGON_OFFSET_FILL);
  f.shadows = true;
  glBindFramebuffer(GL_FRAMEBUFFER, f.target);
  glViewport(0, 0, f.width, f.height);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, d.shadowMap);
  glActiveTexture(GL_TEXTURE0);
}

// The lights that reach a draw, most important (brightest where it stands) first: the first
// ones per pixel up to the quality's budget, up to four more per vertex.
void GlRenderer::Impl::PickLights(Frame& f, const Frame::Draw& dr) {
  pixelPick.clear();
  vertexPick.clear();
  picks.clear();
  for (int i = 0; i < int(f.lights.size()); ++i) {
    const Frame::LocalLight& l = f.lights[std::size_t(i)];
    const float gap = Distance(l.pos, dr.centre) - dr.radius;
    if (gap < l.range) picks.push_back({l.intensity * (1 - std::max(gap, 0.0f) / l.range), i});
  }
  const std::size_t keep = std::min(picks.size(), std::size_t(f.pixelLights + kVertexLights));
  std::partial_sort(picks.begin(), picks.begin() + std::ptrdiff_t(keep), picks.end(),
                    [](const Pick& a, const Pick& b) { return a.weight > b.weight; });
  for (std::size_t i = 0; i < keep; ++i) {
    const bool perPixel = int(pixelPick.size()) < f.pixelLights;
    (perPixel ? pixelPick : vertexPick).push_back(picks[i].index);
    f.lightUsed[std::size_t(picks[i].index)] = true;
    if (perPixel) f.pixelUsed[std::size_t(picks[i].index)] = true;
  }
}

void GlRenderer::Impl::SetLitFrame(LitProgram& p, const Frame& f) {
  p.frameSet = frameNumber;
  const RenderSettings& rs = *f.settings;
  glUniformMatrix4fv(U(p.id, "uViewProj"), 1, GL_FALSE, f.viewProj.m);
  glUniform3f(U(p.id, "uCamPos"), f.camPos.x, f.camPos.y, f.camPos.z);
  glUniform2f(U(p.id, "uFog"), f.fogStart, f.fogEnd);
  glUniform3f(U(p.id, "uFogColor"), rs.fogColor.r, rs.fogColor.g, rs.fogColor.b);
  glUniform3f(U(p.id, "uAmbientSky"), rs.ambientLight.r, rs.ambientLight.g, rs.ambientLight.b);
  glUniform3f(U(p.id, "uAmbientGround"), rs.ambientGroundColor.r, rs.ambientGroundColor.g,
              rs.ambientGroundColor.b);
  glUniform3f(U(p.id, "uSunDir"), f.sunDir.x, f.sunDir.y, f.sunDir.z);
  glUniform3f(U(p.id, "uSunColor"), f.sunColor.r, f.sunColor.g, f.sunColor.b);
  if (f.shadows) {
    glUniformMatrix4fv(U(p.id, "uShadowMatrix"), 1, GL_FALSE, f.shadowMatrix.m);
    glUniform4fv(U(p.id, "uShadowParams"), 1, f.shadowParams);
  }
}

LitState GlRenderer::Impl::StateOf(Frame& f, const Frame::Draw& dr) {
  const MeshRenderer& r = *dr.renderer;
  const Material* mat = r.material.get();
  LitState s;
  LitVariant& v = s.variant;
  v.unlit = IsUnlit(mat);
  v.flat = mat && mat->GetFloat("_Flat") != 0;
  // Wholly in the fog, a mesh shows as the fog's colour (and its glow) whatever lights it: it
  // is drawn unlit, as it is beyond the shadows' reach without them.
  if (f.settings->fog && dr.distance > f.fogEnd) v.unlit = true;
  s.pixel.fill(-1);
  s.vertex.fill(-1);
  if (!v.unlit) {
    PickLights(f, dr);
    v.pixelLights = int(pixelPick.size());
    v.vertexLights = !vertexPick.empty();
    v.shadows = f.shadows && r.receiveShadows && dr.distance < f.shadowReach;
    std::copy(pixelPick.begin(), pixelPick.end(), s.pixel.begin());
    std::copy(vertexPick.begin(), vertexPick.end(), s.vertex.begin());
  }
  const Color c = mat ? mat->color : Color::White();
  s.color = {c.r, c.g, c.b, c.a};
  const Color e =
      mat && mat->HasColor("_EmissionColor") ? mat->GetColor("_EmissionColor") : Color::Black();
  s.emission = {e.r, e.g, e.b};
  // Back faces are culled unless the material's "_Cull" is 0; a mirroring scale turns the
  // mesh's triangles around, so its front faces wind the other way.
  if (!(mat && mat->GetFloat("_Cull", 2) == 0)) {
    const Vec3 sc = r.transform().lossyScale();
    s.frontFace = sc.x * sc.y * sc.z < 0 ? GL_CCW : GL_CW;
  }
  return s;
}

LitProgram& GlRenderer::Impl::UseState(Frame& f, const LitState& s) {
  LitProgram& p = Lit(s.variant);
  glUseProgram(p.id);
  if (p.frameSet != frameNumber) SetLitFrame(p, f);
  glUniform4f(p.color, s.color[0], s.color[1], s.color[2], s.color[3]);
  glUniform3f(p.emission, s.emission[0], s.emission[1], s.emission[2]);
  // The picked lights' uniforms; the vertex stage always runs all four, and one not picked
  // gets no light.
  auto upload = [&](const int* picked, int n, GLint pos, GLint color, GLint dir) {
    float lp[4 * kMaxPixelLights] = {}, lc[4 * kMaxPixelLights] = {}, ld[4 * kMaxPixelLights] = {};
    for (int i = 0; i < n; ++i) {
      if (picked[i] < 0) {
        lp[i * 4 + 3] = 1;
        continue;
      }
      const Frame::LocalLight& l = f.lights[std::size_t(picked[i])];
      std::copy(l.pos4, l.pos4 + 4, lp + i * 4);
      std::copy(l.color4, l.color4 + 4, lc + i * 4);
      std::copy(l.dir4, l.dir4 + 4, ld + i * 4);
    }
    glUniform4fv(pos, n, lp);
    glUniform4fv(color, n, lc);
    glUniform4fv(dir, n, ld);
  };
  if (s.variant.pixelLights > 0)
    upload(s.pixel.data(), s.variant.pixelLights, p.lightPos, p.lightColor, p.lightDir);
  if (s.variant.vertexLights)
    upload(s.vertex.data(), kVertexLights, p.vertexPos, p.vertexColor, p.vertexDir);
  if (s.frontFace == 0) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(s.frontFace);
  }
  return p;
}

namespace {

void SetModel(const LitProgram& p, const Transform& t) {
  const Vec3 s = t.lossyScale();
  const Mat4 m = gl::Model(t.position(), t.rotation(), s);
  float nm[9];
  gl::NormalMatrix(t.rotation(), s, nm);
  glUniformMatrix4fv(p.model, 1, GL_FALSE, m.m);
  glUniformMatrix3fv(p.normalMat, 1, GL_FALSE, nm);
}

}  // namespace

void GlRenderer::Impl::DrawLit(Frame& f, const Frame::Draw& dr) {
  const LitProgram& p = UseState(f, StateOf(f, dr));
  SetModel(p, dr.renderer->transform());
  glBindVertexArray(dr.mesh->vao);
  gl::DrawIndexed(draws, dr.first, dr.count);
}

GLuint GlRenderer::Impl::InstancedVao(GpuMesh& g) {
  if (!g.instancedVao) g.instancedVao = gl::MakeInstancedVertexArray(g.vbo, g.ibo);
  return g.instancedVao;
}

render::DrawItem GlRenderer::Impl::Item(uint32_t state, GpuMesh& g, MeshRenderer* owner,
                                        GLsizei first, GLsizei count, float distance) {
  const bool whole = first == 0 && count == g.count;
  return {state, &g, owner, first, count, distance, whole && !g.smallIndices.empty()};
}

namespace {

void ModelOf(const Transform& t, Mat4& model, float normal[9]) {
  const Vec3 s = t.lossyScale();
  model = gl::Model(t.position(), t.rotation(), s);
  gl::NormalMatrix(t.rotation(), s, normal);
}

// Merged meshes are moved already: they are drawn with identity matrices.
void SetIdentity(GLint model, GLint normal) {
  const Mat4 one;
  const float n[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  glUniformMatrix4fv(model, 1, GL_FALSE, one.m);
  if (normal >= 0) glUniformMatrix3fv(normal, 1, GL_FALSE, n);
}

}  // namespace

std::vector<std::size_t> GlRenderer::Impl::AddBatchData(const render::BatchPlan& plan,
                                                        const std::vector<MeshRenderer*>& owners,
                                                        const std::vector<GpuMesh*>& meshes) {
  instances.Clear();
  merged.Clear();
  std::vector<std::size_t> starts(plan.batches.size(), 0);
  bool anyMerged = false;
  Mat4 model;
  float normal[9];
  for (std::size_t b = 0; b < plan.batches.size(); ++b) {
    const render::Batch& batch = plan.batches[b];
    if (!batch.merged && batch.instances() < 2) continue;
    anyMerged = anyMerged || batch.merged;
    for (std::size_t m = batch.begin; m < batch.end; ++m) {
      const std::size_t item = plan.members[m];
      ModelOf(owners[item]->transform(), model, normal);
      const GpuMesh& g = *meshes[item];
      const std::size_t at = batch.merged
                                 ? merged.Add(g.smallVertices, g.smallIndices, model.m, normal)
                                 : instances.Add(model.m, normal);
      if (m == batch.begin) starts[b] = at;
    }
  }
  if (instances.size() > 0) instances.Upload();
  if (anyMerged) merged.Upload();
  return starts;
}

void GlRenderer::Impl::DrawLitBatched(Frame& f, const std::vector<Frame::Draw>& list) {
  litStates.Clear();
  std::vector<render::DrawItem> items;
  std::vector<MeshRenderer*> owners;
  std::vector<GpuMesh*> meshesOf;
  items.reserve(list.size());
  for (const Frame::Draw& dr : list) {
    items.push_back(
        Item(litStates.Id(StateOf(f, dr)), *dr.mesh, dr.renderer, dr.first, dr.count, dr.distance));
    owners.push_back(dr.renderer);
    meshesOf.push_back(dr.mesh);
  }
  const render::BatchPlan plan = render::PlanBatches(items);
  const std::vector<std::size_t> starts = AddBatchData(plan, owners, meshesOf);
  for (std::size_t b = 0; b < plan.batches.size(); ++b) {
    const render::Batch& batch = plan.batches[b];
    const Frame::Draw& dr = list[plan.members[batch.begin]];
    LitState s = litStates[batch.state];
    s.variant.instanced = batch.instances() > 1;
    const LitProgram& p = UseState(f, s);
    GLsizei first = batch.first;
    if (batch.merged) {
      SetIdentity(p.model, p.normalMat);
      merged.Bind();
      first = GLsizei(starts[b]);
    } else if (s.variant.instanced) {
      glBindVertexArray(InstancedVao(*dr.mesh));
      instances.Point(starts[b]);
    } else {
      SetModel(p, dr.renderer->transform());
      glBindVertexArray(dr.mesh->vao);
    }
    gl::DrawIndexed(draws, first, batch.count, GLsizei(batch.instances()));
  }
}

void GlRenderer::Impl::DrawCasters(const std::vector<MeshRenderer*>& casters, GLint uModel) {
  std::vector<render::DrawItem> items;
  std::vector<GpuMesh*> meshesOf;
  items.reserve(casters.size());
  for (MeshRenderer* r : casters) {
    GpuMesh& g = Upload(r->mesh);
    items.push_back(Item(0, g, r, 0, g.count, 0));
    meshesOf.push_back(&g);
  }
  const render::BatchPlan plan = render::PlanBatches(items, batching);
  const std::vector<std::size_t> starts = AddBatchData(plan, casters, meshesOf);
  for (std::size_t b = 0; b < plan.batches.size(); ++b) {
    const render::Batch& batch = plan.batches[b];
    const std::size_t first = plan.members[batch.begin];
    GpuMesh& g = *meshesOf[first];
    if (batch.merged) {
      glUseProgram(shadow);
      SetIdentity(uModel, -1);
      merged.Bind();
      gl::DrawIndexed(draws, GLsizei(starts[b]), batch.count);
      continue;
    }
    if (batch.instances() > 1) {
      glUseProgram(shadowInstanced);
      glBindVertexArray(InstancedVao(g));
      instances.Point(starts[b]);
    } else {
      glUseProgram(shadow);
      const Transform& t = casters[first]->transform();
      const Mat4 m = gl::Model(t.position(), t.rotation(), t.lossyScale());
      glUniformMatrix4fv(uModel, 1, GL_FALSE, m.m);
      glBindVertexArray(g.vao);
    }
    gl::DrawIndexed(draws, 0, g.count, GLsizei(batch.instances()));
  }
}

void GlRenderer::OpaquePass(Frame& f) {
  if (impl_->batching)
    impl_->DrawLitBatched(f, f.opaque);
  else
    for (const Frame::Draw& dr : f.opaque) impl_->DrawLit(f, dr);
  stats_.meshesDrawn += int(f.opaque.size());
  glDisable(GL_CULL_FACE);
  glBindVertexArray(0);
}

void GlRenderer::OutlinePass(Frame& f) {
  if (f.outlined.empty()) return;
  Impl& d = *impl_;
  glUseProgram(d.outline);
  glUniformMatrix4fv(Impl::U(d.outline, "uViewProj"), 1, GL_FALSE, f.viewProj.m);
  glUniform3f(Impl::U(d.outline, "uCamPos"), f.camPos.x, f.camPos.y, f.camPos.z);
  glUniform2f(Impl::U(d.outline, "uFog"), f.fogStart, f.fogEnd);
  const Color& fog = f.settings->fogColor;
  glUniform3f(Impl::U(d.outline, "uFogColor"), fog.r, fog.g, fog.b);
  glEnable(GL_CULL_FACE);
  for (const Frame::Draw& dr : f.outlined) {
    const Outline* o = dr.renderer->GetComponent<Outline>();
    const Transform& t = dr.renderer->transform();
    const Vec3 s = t.lossyScale();
    const Mat4 m = gl::Model(t.position(), t.rotation(), s);
    glFrontFace(s.x * s.y * s.z < 0 ? GL_CCW : GL_CW);
    glCullFace(GL_FRONT);
    glUniformMatrix4fv(Impl::U(d.outline, "uModel"), 1, GL_FALSE, m.m);
    glUniform1f(Impl::U(d.outline, "uInflate"), o->width);
    glUniform3f(Impl::U(d.outline, "uCentre"), dr.mesh->centre.x, dr.mesh->centre.y,
                dr.mesh->centre.z);
    glUniform4f(Impl::U(d.outline, "uColor"), o->color.r, o->color.g, o->color.b, o->color.a);
    glBindVertexArray(dr.mesh->vao);
    gl::DrawIndexed(d.draws, 0, dr.mesh->count);
  }
  glCullFace(GL_BACK);
  glDisable(GL_CULL_FACE);
  glBindVertexArray(0);
}

void GlRenderer::SkyPass(Frame& f) {
  const RenderSettings& rs = *f.settings;
  if (!rs.fog || rs.skyColor.a <= 0) return;
  Impl& d = *impl_;
  const Camera& cam = *f.camera;
  const Mat4 rotProj =
      gl::Perspective(cam.fieldOfView, float(f.width) / float(f.height), cam.nearClipPlane,
                      std::max(cam.farClipPlane, cam.nearClipPlane + 0.01f)) *
      gl::View({}, cam.transform().rotation());
  glUseProgram(d.sky);
  glUniformMatrix4fv(Impl::U(d.sky, "uViewRotProj"), 1, GL_FALSE, rotProj.m);
  glUniform3f(Impl::U(d.sky, "uHorizon"), rs.fogColor.r, rs.fogColor.g, rs.fogColor.b);
  glUniform3f(Impl::U(d.sky, "uZenith"), rs.skyColor.r, rs.skyColor.g, rs.skyColor.b);
  glUniform3f(Impl::U(d.sky, "uSunDir"), f.sunDir.x, f.sunDir.y, f.sunDir.z);
  // The glow around the sun, softer than the sun itself.
  const Color glow = f.sun ? f.sunColor : Color::Black();
  glUniform3f(Impl::U(d.sky, "uSunGlow"), glow.r * 0.5f, glow.g * 0.5f, glow.b * 0.5f);
  glDepthMask(GL_FALSE);
  glBindVertexArray(d.skyVao);
  gl::DrawIndexed(d.draws, 0, d.skyCount);
  glBindVertexArray(0);
  glDepthMask(GL_TRUE);
}

void GlRenderer::TransparentPass(Frame& f) {
  if (f.transparent.empty()) return;
  BeginBlended();
  for (const Frame::Draw& dr : f.transparent) impl_->DrawLit(f, dr);
  stats_.meshesDrawn += int(f.transparent.size());
  glDisable(GL_CULL_FACE);
  EndBlended();
}

void GlRenderer::ParticlePass(Frame& f) {
  Impl& d = *impl_;
  bool begun = false;
  std::vector<float> data;
  for (ParticleSystem* ps : f.world->FindObjectsOfType<ParticleSystem>()) {
    if (!ps->enabled() || ps->particles().empty()) continue;
    float maxSize = 0.5f;
    if (auto* pr = ps->GetComponent<ParticleSystemRenderer>()) {
      if (!pr->enabled()) continue;
      maxSize = pr->maxParticleSize;
    }
    if (!begun) {
      begun = true;
      const bool soft = f.settings->quality.softParticles && f.target != 0;
      if (soft) {
        d.EnsureDepthCopy(f.width, f.height);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, f.target);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.depthFbo);
        glBlitFramebuffer(0, 0, f.width, f.height, 0, 0, f.width, f.height, GL_DEPTH_BUFFER_BIT,
                          GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, f.target);
      }
      BeginBlended();
      glUseProgram(d.particles);
      const Camera& cam = *f.camera;
      glUniform1i(Impl::U(d.particles, "uSoft"), soft ? 1 : 0);
      glUniform2f(Impl::U(d.particles, "uNearFar"), cam.nearClipPlane,
                  std::max(cam.farClipPlane, cam.nearClipPlane + 0.01f));
      glUniform1f(Impl::U(d.particles, "uSoftRange"), kSoftParticleRange);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, soft ? d.depthTexture : d.whiteTexture);
      glUniform1i(Impl::U(d.particles, "uDepth"), 0);
      glUniformMatrix4fv(Impl::U(d.particles, "uViewProj"), 1, GL_FALSE, f.viewProj.m);
      const float ppu = float(f.height) * 0.5f / std::tan(f.camera->fieldOfView * kDeg2Rad * 0.5f);
      glUniform1f(Impl::U(d.particles, "uPixelsPerUnit"), ppu);
      SetFog(d.particles, *f.settings, f.camPos);
      glBindVertexArray(d.particleVao);
      glBindBuffer(GL_ARRAY_BUFFER, d.particleVbo);
    }
    GLfloat range[2] = {1, 64};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
    glUniform1f(Impl::U(d.particles, "uMaxPixels"),
                std::max(1.0f, std::min(range[1], std::max(maxSize, 0.0f) * float(f.height))));
    data.clear();
    const Transform& t = ps->transform();
    for (const Particle& p : ps->particles()) {
      const Vec3 pos = ps->worldSpace ? p.position : t.TransformPoint(p.position);
      const float life = std::clamp(1.0f - p.age / p.lifetime, 0.0f, 1.0f);
      data.insert(data.end(), {pos.x, pos.y, pos.z, p.color.r, p.color.g, p.color.b,
                               p.color.a * std::min(life * 3.0f, 1.0f), p.size});
    }
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(),
                 GL_STREAM_DRAW);
    gl::DrawArrays(d.draws, GL_POINTS, GLsizei(data.size() / 8));
    stats_.particlesDrawn += int(data.size() / 8);
  }
  if (begun) EndBlended();
}

void GlRenderer::WorldTextPass(Frame& f) {
  Impl& d = *impl_;
  std::vector<float> data;
  for (TextMesh* t : f.world->FindObjectsOfType<TextMesh>())
    if (t->enabled() && !t->text.empty() && d.glyphs.Ensure()) d.glyphs.Append(*t, data);
  if (data.empty()) return;
  BeginBlended();
  glUseProgram(d.text);
  glUniformMatrix4fv(Impl::U(d.text, "uViewProj"), 1, GL_FALSE, f.viewProj.m);
  SetFog(d.text, *f.settings, f.camPos);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, d.glyphs.texture());
  glUniform1i(Impl::U(d.text, "uAtlas"), 0);
  glBindVertexArray(d.textVao);
  glBindBuffer(GL_ARRAY_BUFFER, d.textVbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(),
               GL_STREAM_DRAW);
  const int vertices = int(data.size()) / gl::GlyphAtlas::kFloatsPerVertex;
  gl::DrawArrays(d.draws, GL_TRIANGLES, vertices);
  stats_.textGlyphs = vertices / 6;
  EndBlended();
}

void GlRenderer::ImageEffectPass(Frame& f) {
  Impl& d = *impl_;
  if (f.samples > 0) {
    // A resolve needs a target of the very same format, which the screen's need not be: it
    // goes into the picture texture, from where the passes or a copy take it to the screen.
    d.EnsurePicture(f.width, f.height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.msaaFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.pictureFbo);
    glBlitFramebuffer(0, 0, f.width, f.height, 0, 0, f.width, f.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    d.pictureInTexture = true;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  stats_.lightsUsed =
      int(std::count(f.lightUsed.begin(), f.lightUsed.end(), true)) + (f.sun ? 1 : 0);
  stats_.pixelLights = int(std::count(f.pixelUsed.begin(), f.pixelUsed.end(), true));
  // The camera's picture goes through each pass in turn, each drawing over the screen.
  RenderImage source{f.width, f.height, kScreenPicture, this};
  RenderImage screen{f.width, f.height, 0, this};
  for (ImageEffect* e : f.effects) e->OnRenderImage(source, screen);
  if (d.pictureInTexture) {  // no pass took the picture to the screen
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.pictureFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, f.width, f.height, 0, 0, f.width, f.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    d.pictureInTexture = false;
  }
}

void GlRenderer::Blit(RenderImage& source, RenderImage& destination, const Material* material) {
  (void)source;
  ++stats_.passes;
  // Anything but the frost is a copy of the picture onto itself.
  if (material && material->shader() == "Hidden/Frost")
    FrostBlit(*material, destination.width, destination.height);
}

void GlRenderer::FrostBlit(const Material& m, int w, int h) {
  Impl& d = *impl_;
  const float amount = std::clamp(m.GetFloat("_BlendAmount"), 0.0f, 1.0f);
  if (!(amount > 0) || w <= 0 || h <= 0) return;
  const CellAlpha* cells = nullptr;
  const GLuint blend = d.TextureId(m.GetTexture("_BlendTex"), &cells);
  const GLuint bump = d.TextureId(m.GetTexture("_BumpMap"));
  const float threshold = 1 - amount;
  const float distortion = m.GetFloat("_Distortion", 0.1f);
  // Bent reads reach this far beyond the cell they are drawn in.
  const int reach =
      int(std::ceil(std::min(std::abs(distortion), 10.0f) * 0.1f * float(std::max(w, h)))) + 1;
  // The frosted cells of each row, as runs [first, last].
  struct Run {
    int row, first, last;
  };
  std::vector<Run> runs;
  for (int cy = 0; cy < kFrostCells; ++cy)
    for (int cx = 0; cx < kFrostCells; ++cx) {
      if ((*cells)[std::size_t(cy * kFrostCells + cx)] <= threshold) continue;
      if (!runs.empty() && runs.back().row == cy && runs.back().last == cx - 1)
        runs.back().last = cx;
      else
        runs.push_back({cy, cx, cx});
    }
  if (runs.empty()) return;
  // Image rows run from the top, GL rows from the bottom.
  auto left = [&](int cx) { return cx * w / kFrostCells; };
  auto bottom = [&](int cy) { return h - (cy + 1) * h / kFrostCells; };
  auto quad = [&](std::vector<float>& out, int row, int first, int last) {
    const float u0 = float(left(first)) / float(w), u1 = float(left(last + 1)) / float(w);
    const float v0 = float(bottom(row)) / float(h), v1 = float(bottom(row - 1)) / float(h);
    out.insert(out.end(), {u0, v0, u1, v0, u1, v1, u0, v0, u1, v1, u0, v1});
  };
  std::vector<float> quads, clear;
  int frostedCells = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    quad(quads, r.row, r.first, r.last);
    frostedCells += r.last - r.first + 1;
    // The clear cells before this run in its row (and after the row's last run).
    const int from = i > 0 && runs[i - 1].row == r.row ? runs[i - 1].last + 1 : 0;
    if (r.first > from) quad(clear, r.row, from, r.first - 1);
    if ((i + 1 == runs.size() || runs[i + 1].row != r.row) && r.last < kFrostCells - 1)
      quad(clear, r.row, r.last + 1, kFrostCells - 1);
  }
  for (int cy = 0; cy < kFrostCells; ++cy)  // rows with no frost at all
    if (std::none_of(runs.begin(), runs.end(), [&](const Run& r) { return r.row == cy; }))
      quad(clear, cy, 0, kFrostCells - 1);
  d.frostCover = float(frostedCells) / float(kFrostCells * kFrostCells);
  d.EnsurePicture(w, h);
  glViewport(0, 0, w, h);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glBindVertexArray(d.cellsVao);
  glBindBuffer(GL_ARRAY_BUFFER, d.cellsVbo);
  if (d.pictureInTexture) {
    // The scene is in the picture texture: the clear cells are copied to the screen as they
    // are, the frost reads the texture where it lies.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!clear.empty()) {
      glUseProgram(d.copy);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, d.picture);
      glUniform1i(Impl::U(d.copy, "uSrc"), 0);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(clear.size() * sizeof(float)), clear.data(),
                   GL_STREAM_DRAW);
      glDrawArrays(GL_TRIANGLES, 0, GLsizei(clear.size() / 2));
    }
    d.pictureInTexture = false;
  } else {
    // The scene is on the screen: the picture is copied out where the frost reads it, all
    // around the clear middle, in at most four rectangles (each copy costs a round trip of its
    // own, so a few large ones beat many small ones). The hole grows from the middle cell
    // while its edges stay clear of frost.
    auto frostedIn = [&](int cx0, int cy0, int cx1, int cy1) {
      for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx)
          if ((*cells)[std::size_t(cy * kFrostCells + cx)] > threshold) return true;
      return false;
    };
    int hx0 = kFrostCells / 2, hx1 = hx0, hy0 = kFrostCells / 2, hy1 = hy0;
    const bool hole = !frostedIn(hx0, hy0, hx1, hy1);
    for (bool grew = hole; grew;) {
      grew = false;
      if (hx0 > 0 && !frostedIn(hx0 - 1, hy0, hx0 - 1, hy1)) --hx0, grew = true;
      if (hx1 < kFrostCells - 1 && !frostedIn(hx1 + 1, hy0, hx1 + 1, hy1)) ++hx1, grew = true;
      if (hy0 > 0 && !frostedIn(hx0, hy0 - 1, hx1, hy0 - 1)) --hy0, grew = true;
      if (hy1 < kFrostCells - 1 && !frostedIn(hx0, hy1 + 1, hx1, hy1 + 1)) ++hy1, grew = true;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.pictureFbo);
    auto copy = [&](int x0, int y0, int x1, int y1) {
      if (x1 > x0 && y1 > y0)
        glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    };
    // The hole in pixels, shrunk by the bent reads' reach.
    const int ix0 = hole ? left(hx0) + reach : w, ix1 = hole ? left(hx1 + 1) - reach : 0;
    const int iy0 = hole ? bottom(hy1) + reach : h, iy1 = hole ? bottom(hy0 - 1) - reach : 0;
    if (ix1 <= ix0 || iy1 <= iy0) {
      copy(0, 0, w, h);
    } else {
      copy(0, iy1, w, h);      // above the hole
      copy(0, 0, w, iy0);      // below it
      copy(0, iy0, ix0, iy1);  // left of it
      copy(ix1, iy0, w, iy1);  // right of it
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  glUseProgram(d.frost);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, d.picture);
  glUniform1i(Impl::U(d.frost, "uSrc"), 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, blend);
  glUniform1i(Impl::U(d.frost, "uBlend"), 1);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, bump);
  glUniform1i(Impl::U(d.frost, "uBump"), 2);
  glActiveTexture(GL_TEXTURE0);
  glUniform1f(Impl::U(d.frost, "uAmount"), amount);
  glUniform1f(Impl::U(d.frost, "uEdge"), m.GetFloat("_EdgeSharpness", 1));
  glUniform1f(Impl::U(d.frost, "uSee"),
              std::clamp(m.GetFloat("_SeeThroughness", 0.2f), 0.0f, 1.0f));
  glUniform1f(Impl::U(d.frost, "uDistortion"), distortion);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(quads.size() * sizeof(float)), quads.data(),
               GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(quads.size() / 2));
  glBindVertexArray(0);
}

// ---------------------------------------------------------------------------------------

void GlRenderer::SetBatching(bool on) {
  impl_->batching = on;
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
