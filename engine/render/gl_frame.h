// Private to the GL renderer's files: the GL objects it keeps (Impl) and what the passes of one
// frame share (Frame). Each pass is a file of its own (gl_*_pass.cpp); they read and write only
// these two and the GL state the pass contract in gl_renderer.h describes.
#pragma once

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/render/batching.h"
#include "engine/render/gl_draw_count.h"
#include "engine/render/gl_image_shader.h"
#include "engine/render/gl_instancing.h"
#include "engine/render/gl_math.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/gl_world_text.h"

namespace sb {

namespace gl {

constexpr int kMaxPixelLights = 8, kVertexLights = 4;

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

struct GpuTexture {
  std::weak_ptr<const Texture> owner;
  uint64_t version = 0;
  int limit = 0;
  GLuint id = 0;
  // The largest alpha over each of the alpha grid's cells and its one-texel border, rows from
  // the top (gl_image_shader.h).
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

// Blending for the translucent passes, without depth writes; EndBlended restores the
// state every pass starts from.
inline void BeginBlended() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_FALSE);
}
inline void EndBlended() {
  glBindVertexArray(0);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

// The fog's uniforms of the particle and text programs.
inline void SetFog(GLuint prog, const RenderSettings& rs, Vec3 camPos) {
  glUniform3f(glGetUniformLocation(prog, "uCamPos"), camPos.x, camPos.y, camPos.z);
  glUniform3f(glGetUniformLocation(prog, "uFogColor"), rs.fogColor.r, rs.fogColor.g, rs.fogColor.b);
  glUniform2f(glGetUniformLocation(prog, "uFog"), rs.fogStartDistance, rs.fogEndDistance);
  glUniform1i(glGetUniformLocation(prog, "uFogOn"), rs.fog ? 1 : 0);
}

// The world bounding sphere of a mesh under a transform.
inline void WorldBounds(const Transform& t, const GpuMesh& g, Vec3& centre, float& radius) {
  const Vec3 s = t.lossyScale();
  centre = t.position() + t.rotation() * Scale(g.centre, s);
  radius = g.radius * std::max({std::abs(s.x), std::abs(s.y), std::abs(s.z)});
}

// The square of light space the sun's shadow map covers.
struct ShadowSquare {
  Mat4 lightView;
  Vec3 centre;  // in light space
  float radius = 0;
  float texel = 0;  // one shadow-map texel, in metres
};

}  // namespace gl

struct GlRenderer::Frame {
  World* world = nullptr;
  RenderSettings* settings = nullptr;
  Camera* camera = nullptr;
  int width = 1, height = 1;
  Vec3 camPos;
  gl::Mat4 viewProj;
  float fogStart = 0, fogEnd = 0;  // fog off reads as fog beyond everything
  // The brightest directional light.
  const Light* sun = nullptr;
  Vec3 sunDir{0.3f, -1, 0.4f};
  Color sunColor{0, 0, 0, 1};
  // The sun's shadow map, when it casts shadows this frame.
  bool shadows = false;
  gl::Mat4 lightViewProj, shadowMatrix;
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
    gl::GpuMesh* mesh;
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
  std::map<uint32_t, gl::LitProgram> lit;
  GLuint shadow = 0, shadowInstanced = 0, outline = 0, sky = 0, particles = 0, copy = 0, text = 0;
  // The full-screen materials Blit draws, by their shader's name.
  std::map<std::string, std::unique_ptr<gl::ImageShader>, std::less<>> imageShaders;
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
  float imageCover = 0;           // the share of the screen an image shader drew over last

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
  gl::InstanceBuffer instances;                // the pass's, when it batches
  gl::MergeBuffer merged;                      // the pass's merged small meshes
  render::StateTable<gl::LitState> litStates;  // the opaque pass's

  std::unordered_map<const Mesh*, gl::GpuMesh> meshes;
  int textureLimit = 0;  // the quality setting: each step halves the uploaded resolution
  std::unordered_map<const Texture*, gl::GpuTexture> textures;

  static GLint U(GLuint prog, const char* name) { return glGetUniformLocation(prog, name); }

  gl::LitProgram& Lit(const gl::LitVariant& v);
  gl::GpuMesh& Upload(const MeshRef& mesh);
  // The texture's GL name after uploading it if needed; `cells` (if given) gets its alpha
  // grid (gl_image_shader.h). A missing or malformed texture reads as white.
  GLuint TextureId(const TextureRef& t, const gl::CellAlpha** cells = nullptr);
  void Collect();
  void EnsureMsaa(int w, int h, int samples);
  void EnsurePicture(int w, int h);
  void EnsureDepthCopy(int w, int h);
  void EnsureShadowMap(int size, bool soft);

  // The programs' vertex arrays and the white texture (gl_resources.cpp).
  void MakeParticleBuffers();
  void MakeTextBuffers();
  void MakeSkyDome();
  void MakeCellBuffers();
  void MakeWhiteTexture();

  // Frame helpers of the passes: the frame's lights and draw lists (gl_begin_frame.cpp), the
  // lit draws and their batches (gl_lit_draws.cpp).
  void CollectLights(Frame& f);
  void CollectDraws(Frame& f);
  void PickLights(Frame& f, const Frame::Draw& dr);
  void SetLitFrame(gl::LitProgram& p, const Frame& f);
  gl::LitState StateOf(Frame& f, const Frame::Draw& dr);
  gl::LitProgram& UseState(Frame& f, const gl::LitState& s);
  void DrawLit(Frame& f, const Frame::Draw& dr);
  // The draws in batches (batching.h): one call for each set of equal states and ranges.
  void DrawLitBatched(Frame& f, const std::vector<Frame::Draw>& draws);
  // The shadow pass's parts (gl_shadow_pass.cpp): the square around the view out to `far`,
  // the frame's shadow matrices and parameters for it, and the meshes that cast into it.
  static gl::ShadowSquare FitShadowSquare(const Frame& f, float far, int size);
  static void SetShadowFrame(Frame& f, const gl::ShadowSquare& q, float far, bool soft);
  std::vector<MeshRenderer*> ShadowCasters(const Frame& f, const gl::ShadowSquare& q);
  // The shadow casters' depth, batched like the lit draws.
  void DrawCasters(const std::vector<MeshRenderer*>& casters, GLint uModel);
  // The item of a draw of `g` by `owner` (batching.h).
  static render::DrawItem Item(uint32_t state, gl::GpuMesh& g, MeshRenderer* owner, GLsizei first,
                               GLsizei count, float distance);
  // Sends the transforms of the plan's instanced batches' members to `instances` and the
  // meshes of its merged batches to `merged`; returns where each batch's instances (or merged
  // indices) start. The owner and mesh of item i are owners[i] and meshes[i].
  std::vector<std::size_t> AddBatchData(const render::BatchPlan& plan,
                                        const std::vector<MeshRenderer*>& owners,
                                        const std::vector<gl::GpuMesh*>& meshes);
  GLuint InstancedVao(gl::GpuMesh& g);
  struct Pick {
    float weight;
    int index;
  };
  std::vector<Pick> picks;  // reused by PickLights
  std::vector<int> pixelPick, vertexPick;
};

}  // namespace sb
