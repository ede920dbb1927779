// OpenGL ES 3.0 renderer: the frame as a sequence of passes over the world's components.
#include "engine/render/gl_renderer.h"

#include <epoxy/gl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "engine/render/gl_math.h"
#include "engine/render/gl_shaders.h"
#include "engine/render/gl_world_text.h"

namespace sb {

using gl::Mat4;

// GL objects that outlive a frame: programs, uploaded meshes and textures, framebuffers.
struct GlRenderer::Impl {
  GLuint lit = 0, particles = 0, copy = 0, frost = 0, text = 0;
  GLuint quadVao = 0, particleVao = 0, particleVbo = 0, textVao = 0, textVbo = 0;
  GLuint fbo = 0, fboColor = 0, fboDepth = 0;
  int fboW = 0, fboH = 0;
  GLuint msaaFbo = 0, msaaColor = 0, msaaDepth = 0;
  int msaaW = 0, msaaH = 0, msaaSamples = 0;
  GLuint whiteTexture = 0;
  gl::GlyphAtlas glyphs;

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

  static GLint U(GLuint prog, const char* name) { return glGetUniformLocation(prog, name); }

  GpuMesh& Upload(const MeshRef& mesh);
  GLuint TextureId(const TextureRef& t);
  void Collect();
  void EnsureMsaa(int w, int h, int samples);
  void EnsureFbo(int w, int h);
};

struct GlRenderer::Frame {
  World* world = nullptr;
  RenderSettings* settings = nullptr;
  Camera* camera = nullptr;
  int width = 1, height = 1;
  Vec3 camPos;
  Mat4 viewProj;
  // The brightest directional light.
  bool hasSun = false;
  Vec3 sunDir{0.3f, -1, 0.4f};
  Color sunColor{0, 0, 0, 1};
  // The nearest point and spot lights, packed as the lit shader reads them.
  int lightCount = 0;
  float lightPos[32] = {}, lightColor[32] = {}, lightDir[32] = {};
  std::vector<ImageEffect*> effects;
  int samples = 0;         // multisampling of the scene, 0 off
  bool offscreen = false;  // the scene goes to the picture texture, for effects or resolving
  std::vector<MeshRenderer*> opaque, outlined, transparent;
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

}  // namespace

// ---------------------------------------------------------------------------------------
// Resources

GlRenderer::Impl::GpuMesh& GlRenderer::Impl::Upload(const MeshRef& mesh) {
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

GLuint GlRenderer::Impl::TextureId(const TextureRef& t) {
  if (!t || t->width <= 0 || t->height <= 0 ||
      t->rgba.size() < std::size_t(t->width) * std::size_t(t->height) * 4)
    return whiteTexture;
  GpuTexture& g = textures[t.get()];
  if (g.id && g.version == t->version && g.limit == textureLimit && !g.owner.expired()) return g.id;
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
void GlRenderer::Impl::Collect() {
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

void GlRenderer::Impl::EnsureFbo(int w, int h) {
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

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.lit = gl::Program(gl::kLitVs, gl::kLitFs);
  d.particles = gl::Program(gl::kParticleVs, gl::kParticleFs);
  d.copy = gl::Program(gl::kQuadVs, gl::kCopyFs);
  d.frost = gl::Program(gl::kQuadVs, gl::kFrostFs);
  d.text = gl::Program(gl::kTextVs, gl::kTextFs);
  glGenVertexArrays(1, &d.quadVao);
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
  for (GLuint v : {d.quadVao, d.particleVao, d.textVao}) glDeleteVertexArrays(1, &v);
  for (GLuint b : {d.particleVbo, d.textVbo}) glDeleteBuffers(1, &b);
  for (GLuint p : {d.lit, d.particles, d.copy, d.frost, d.text}) glDeleteProgram(p);
}

// ---------------------------------------------------------------------------------------
// The frame

void GlRenderer::Render(World& world, int width, int height) {
  stats_ = {};
  impl_->Collect();
  Frame frame;
  if (BeginFrame(world, width, height, frame)) {
    OpaquePass(frame);
    OutlinePass(frame);
    TransparentPass(frame);
    ParticlePass(frame);
    WorldTextPass(frame);
    ImageEffectPass(frame);
  }
  glDisable(GL_DEPTH_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glUseProgram(0);
}

bool GlRenderer::BeginFrame(World& world, int width, int height, Frame& f) {
  Impl& d = *impl_;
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
  // Multisampled, the scene is drawn into its own buffer and resolved into the picture texture.
  f.samples = SampleCount(rs.quality.antiAliasing);
  f.offscreen = !f.effects.empty() || f.samples > 0;
  if (f.offscreen) d.EnsureFbo(f.width, f.height);
  if (f.samples > 0) d.EnsureMsaa(f.width, f.height, f.samples);
  glBindFramebuffer(GL_FRAMEBUFFER, f.samples > 0 ? d.msaaFbo : (f.offscreen ? d.fbo : 0));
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

  // Lights: the brightest directional light is the sun; then the nearest point and spot
  // lights, as many as the quality setting allows (at most 8).
  struct Local {
    float dist;
    Light* light;
  };
  std::vector<Local> locals;
  float sunBest = -1;
  for (Light* l : world.FindObjectsOfType<Light>()) {
    if (!l->enabled() || l->intensity <= 0) continue;
    if (l->type == LightType::Directional) {
      if (l->intensity > sunBest) {
        sunBest = l->intensity;
        f.hasSun = true;
        f.sunDir = l->transform().forward();
        f.sunColor = {l->color.r * l->intensity, l->color.g * l->intensity,
                      l->color.b * l->intensity};
      }
    } else {
      locals.push_back({Distance(l->transform().position(), f.camPos), l});
    }
  }
  std::sort(locals.begin(), locals.end(),
            [](const Local& a, const Local& b) { return a.dist < b.dist; });
  const int maxLights = std::clamp(rs.quality.pixelLightCount, 0, 8);
  f.lightCount = std::min<int>(maxLights, int(locals.size()));
  for (int i = 0; i < f.lightCount; ++i) {
    const Light* l = locals[i].light;
    const Vec3 p = l->transform().position(), fw = l->transform().forward();
    const float k = l->intensity;
    float* lp = &f.lightPos[i * 4];
    float* lc = &f.lightColor[i * 4];
    float* ld = &f.lightDir[i * 4];
    lp[0] = p.x, lp[1] = p.y, lp[2] = p.z, lp[3] = std::max(l->range, 0.01f);
    lc[0] = l->color.r * k, lc[1] = l->color.g * k, lc[2] = l->color.b * k;
    lc[3] = l->type == LightType::Spot ? 2.0f : 1.0f;
    ld[0] = fw.x, ld[1] = fw.y, ld[2] = fw.z;
    ld[3] = std::cos(std::clamp(l->spotAngle, 1.0f, 179.0f) * 0.5f * kDeg2Rad);
  }
  stats_.lightsUsed = f.lightCount + (f.hasSun ? 1 : 0);

  for (MeshRenderer* r : world.FindObjectsOfType<MeshRenderer>()) {
    if (!r->enabled() || !r->mesh || r->mesh->positions.empty()) continue;
    const Material* mat = r->material.get();
    if (mat && mat->color.a < 0.999f) {
      f.transparent.push_back(r);
      continue;
    }
    f.opaque.push_back(r);
    if (auto* o = r->GetComponent<Outline>(); o && o->enabled()) f.outlined.push_back(r);
  }
  std::sort(f.transparent.begin(), f.transparent.end(), [&](MeshRenderer* a, MeshRenderer* b) {
    return Distance(a->transform().position(), f.camPos) >
           Distance(b->transform().position(), f.camPos);
  });

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  return true;
}

namespace {

// The lit program's per-frame uniforms.
void SetLitFrame(GLuint prog, const RenderSettings& rs, const Mat4& viewProj, Vec3 camPos,
                 Vec3 sunDir, Color sunColor, int lightCount, const float* lp, const float* lc,
                 const float* ld) {
  glUseProgram(prog);
  glUniformMatrix4fv(glGetUniformLocation(prog, "uViewProj"), 1, GL_FALSE, viewProj.m);
  glUniform3f(glGetUniformLocation(prog, "uAmbient"), rs.ambientLight.r, rs.ambientLight.g,
              rs.ambientLight.b);
  const Vec3 sd = sunDir.Normalized();
  glUniform3f(glGetUniformLocation(prog, "uSunDir"), sd.x, sd.y, sd.z);
  glUniform3f(glGetUniformLocation(prog, "uSunColor"), sunColor.r, sunColor.g, sunColor.b);
  SetFog(prog, rs, camPos);
  glUniform1i(glGetUniformLocation(prog, "uLightCount"), lightCount);
  glUniform4fv(glGetUniformLocation(prog, "uLightPos"), 8, lp);
  glUniform4fv(glGetUniformLocation(prog, "uLightColor"), 8, lc);
  glUniform4fv(glGetUniformLocation(prog, "uLightDir"), 8, ld);
}

// One mesh through the lit program: `inflate` blows it up away from its centre (outlines).
void DrawMesh(GLuint prog, GLuint vao, GLsizei count, const MeshRenderer& r, Color color,
              bool unlit, float inflate) {
  const Transform& t = r.transform();
  const Vec3 s = t.lossyScale();
  const Mat4 m = gl::Model(t.position(), t.rotation(), s);
  float nm[9];
  gl::NormalMatrix(t.rotation(), s, nm);
  glUniformMatrix4fv(glGetUniformLocation(prog, "uModel"), 1, GL_FALSE, m.m);
  glUniformMatrix3fv(glGetUniformLocation(prog, "uNormalMat"), 1, GL_FALSE, nm);
  glUniform4f(glGetUniformLocation(prog, "uColor"), color.r, color.g, color.b, color.a);
  glUniform1i(glGetUniformLocation(prog, "uUnlit"), unlit ? 1 : 0);
  glUniform1f(glGetUniformLocation(prog, "uInflate"), inflate);
  glUniform1i(glGetUniformLocation(prog, "uVertexColors"), inflate != 0 ? 0 : 1);
  if (inflate != 0) {
    const Vec3 c = (r.mesh->BoundsMin() + r.mesh->BoundsMax()) * 0.5f;
    glUniform3f(glGetUniformLocation(prog, "uCentre"), c.x, c.y, c.z);
  }
  glBindVertexArray(vao);
  glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
}

bool IsUnlit(const Material* m) {
  return m && m->shader() == "Unlit";
}

}  // namespace

void GlRenderer::OpaquePass(Frame& f) {
  Impl& d = *impl_;
  SetLitFrame(d.lit, *f.settings, f.viewProj, f.camPos, f.sunDir, f.sunColor, f.lightCount,
              f.lightPos, f.lightColor, f.lightDir);
  for (MeshRenderer* r : f.opaque) {
    const Material* mat = r->material.get();
    auto& g = d.Upload(r->mesh);
    DrawMesh(d.lit, g.vao, g.count, *r, mat ? mat->color : Color::White(), IsUnlit(mat), 0);
    ++stats_.meshesDrawn;
  }
  glBindVertexArray(0);
}

void GlRenderer::OutlinePass(Frame& f) {
  if (f.outlined.empty()) return;
  Impl& d = *impl_;
  glUseProgram(d.lit);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glCullFace(GL_FRONT);
  for (MeshRenderer* r : f.outlined) {
    const Outline* o = r->GetComponent<Outline>();
    auto& g = d.Upload(r->mesh);
    DrawMesh(d.lit, g.vao, g.count, *r, o->color, true, o->width);
  }
  glDisable(GL_CULL_FACE);
  glBindVertexArray(0);
}

void GlRenderer::TransparentPass(Frame& f) {
  if (f.transparent.empty()) return;
  Impl& d = *impl_;
  glUseProgram(d.lit);
  BeginBlended();
  for (MeshRenderer* r : f.transparent) {
    auto& g = d.Upload(r->mesh);
    DrawMesh(d.lit, g.vao, g.count, *r, r->material->color, IsUnlit(r->material.get()), 0);
    ++stats_.meshesDrawn;
  }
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
      BeginBlended();
      glUseProgram(d.particles);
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
    glDrawArrays(GL_POINTS, 0, GLsizei(data.size() / 8));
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
  glDrawArrays(GL_TRIANGLES, 0, vertices);
  stats_.textGlyphs = vertices / 6;
  EndBlended();
}

void GlRenderer::ImageEffectPass(Frame& f) {
  Impl& d = *impl_;
  if (f.samples > 0) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.msaaFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.fbo);
    glBlitFramebuffer(0, 0, f.width, f.height, 0, 0, f.width, f.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, d.fbo);
  }
  if (!f.offscreen) return;
  // The camera's picture goes through each pass in turn; the last one lands on screen.
  RenderImage source{f.width, f.height, d.fboColor, this};
  RenderImage screen{f.width, f.height, 0, this};
  for (ImageEffect* e : f.effects) {
    screen.blitSource = nullptr;
    e->OnRenderImage(source, screen);
    if (screen.blitSource == nullptr) Blit(source, screen, nullptr);  // a pass that drew nothing
  }
  if (f.effects.empty()) Blit(source, screen, nullptr);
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
  glUniform1i(Impl::U(prog, "uSrc"), 0);
  if (prog == d.frost) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, d.TextureId(material->GetTexture("_BlendTex")));
    glUniform1i(Impl::U(prog, "uBlend"), 1);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, d.TextureId(material->GetTexture("_BumpMap")));
    glUniform1i(Impl::U(prog, "uBump"), 2);
    glUniform1f(Impl::U(prog, "uAmount"),
                std::clamp(material->GetFloat("_BlendAmount"), 0.0f, 1.0f));
    glUniform1f(Impl::U(prog, "uEdge"), material->GetFloat("_EdgeSharpness", 1));
    glUniform1f(Impl::U(prog, "uSee"),
                std::clamp(material->GetFloat("_SeeThroughness", 0.2f), 0.0f, 1.0f));
    glUniform1f(Impl::U(prog, "uDistortion"), material->GetFloat("_Distortion", 0.1f));
    glActiveTexture(GL_TEXTURE0);
  }
  glBindVertexArray(d.quadVao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  ++stats_.passes;
}

// ---------------------------------------------------------------------------------------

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
