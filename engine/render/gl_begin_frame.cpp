// The frame's start: the camera, the scene's framebuffer and its clear, the lights and the
// sorted draw lists every later pass reads.
#include <algorithm>
#include <cmath>

#include "engine/render/gl_frame.h"

namespace sb {

using gl::Mat4;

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
  // an image shader (the frost) covers much of the screen, the scene goes to the picture texture
  // instead, which the shader then reads directly (the parts it leaves clear are copied to the
  // screen): cheaper than copying most of the screen out for it. The cover is last frame's,
  // since the effect sets its amount only once the scene is drawn; a wrong guess costs one copy.
  f.samples = SampleCount(rs.quality.antiAliasing);
  if (f.samples > 0) {
    d.EnsureMsaa(f.width, f.height, f.samples);
    f.target = d.msaaFbo;
  } else if (rs.quality.softParticles || (!f.effects.empty() && d.imageCover > 0.35f)) {
    // Soft particles read the scene's depth, which only a framebuffer of ours hands over.
    d.EnsurePicture(f.width, f.height);
    f.target = d.pictureFbo;
  }
  d.imageCover = 0;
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
  f.pixelLights = std::clamp(f.settings->quality.pixelLightCount, 0, gl::kMaxPixelLights);
}

// Visible meshes: opaque ones nearest first (what they hide is then not shaded), translucent
// ones farthest first (each blends over what lies behind it).
void GlRenderer::Impl::CollectDraws(Frame& f) {
  const Frustum frustum(f.viewProj);
  for (MeshRenderer* r : f.world->FindObjectsOfType<MeshRenderer>()) {
    if (!r->enabled() || !r->mesh || r->mesh->positions.empty()) continue;
    gl::GpuMesh& g = Upload(r->mesh);
    if (g.count == 0) continue;
    Frame::Draw whole{r, &g, {}, 0, 0, 0, g.count};
    gl::WorldBounds(r->transform(), g, whole.centre, whole.radius);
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
    for (const gl::MeshChunk& c : g.chunks) {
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

}  // namespace sb
