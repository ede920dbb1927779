// The shadow pass: the sun's view square around the camera and the casters' depth in it.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/render/gl_frame.h"

namespace sb {

using gl::Mat4;

namespace {

constexpr float kTowardsSun = 200;  // casters this far beyond the sphere still cast into it

// The smallest sphere around the view out to the shadow distance (`far`): its size does not
// change as the camera turns, so neither does the size of a shadow-map texel. Light space
// turns with the sun only; the square's centre snaps to whole texels so that shadow edges stay
// put while the camera moves.
}  // namespace

gl::ShadowSquare GlRenderer::Impl::FitShadowSquare(const Frame& f, float far, int size) {
  const Camera& cam = *f.camera;
  const float near = std::min(cam.nearClipPlane, far * 0.5f);
  const float tanV = std::tan(cam.fieldOfView * kDeg2Rad * 0.5f);
  const float tanH = tanV * float(f.width) / float(f.height);
  const float k2 = tanV * tanV + tanH * tanH;
  const float along = std::min((far + near) * (1 + k2) * 0.5f, far);
  gl::ShadowSquare q;
  q.radius = std::sqrt((far - along) * (far - along) + far * far * k2);
  const Vec3 centre = f.camPos + f.camera->transform().forward() * along;
  const Vec3 up = std::abs(f.sunDir.y) > 0.99f ? Vec3::Forward() : Vec3::Up();
  q.lightView = gl::View({}, Quat::LookRotation(f.sunDir, up));
  q.centre = q.lightView.TransformPoint(centre);
  q.texel = 2 * q.radius / float(size);
  q.centre.x = std::floor(q.centre.x / q.texel) * q.texel;
  q.centre.y = std::floor(q.centre.y / q.texel) * q.texel;
  return q;
}

// The sun's matrices and the lit shaders' shadow parameters for the square.
void GlRenderer::Impl::SetShadowFrame(Frame& f, const gl::ShadowSquare& q, float far, bool soft) {
  const Vec3& lc = q.centre;
  f.lightViewProj = gl::Ortho(lc.x - q.radius, lc.x + q.radius, lc.y - q.radius, lc.y + q.radius,
                              lc.z - q.radius - kTowardsSun, lc.z + q.radius) *
                    q.lightView;
  Mat4 bias;
  for (int i = 0; i < 3; ++i) bias.at(i, i) = 0.5f, bias.at(i, 3) = 0.5f;
  f.shadowMatrix = bias * f.lightViewProj;
  f.shadowParams[0] = q.texel * (soft ? 2.0f : 1.5f);
  f.shadowParams[1] = far * 0.8f;
  f.shadowParams[2] = 1.0f / (far * 0.2f);
  f.shadowParams[3] = std::clamp(f.sun->shadowStrength, 0.0f, 1.0f);
  f.shadowReach = far;
}

// The opaque meshes that cast shadows and whose bounds reach into the square's box.
std::vector<MeshRenderer*> GlRenderer::Impl::ShadowCasters(const Frame& f,
                                                           const gl::ShadowSquare& q) {
  std::vector<MeshRenderer*> casters;
  const Vec3& lc = q.centre;
  for (MeshRenderer* r : f.world->FindObjectsOfType<MeshRenderer>()) {
    if (!r->enabled() || !r->castShadows || !r->mesh || r->mesh->positions.empty()) continue;
    if (r->material && r->material->color.a < 0.999f) continue;
    gl::GpuMesh& g = Upload(r->mesh);
    Vec3 c;
    float rad;
    gl::WorldBounds(r->transform(), g, c, rad);
    const Vec3 l = q.lightView.TransformPoint(c);
    if (std::abs(l.x - lc.x) > q.radius + rad || std::abs(l.y - lc.y) > q.radius + rad ||
        l.z - rad > lc.z + q.radius || l.z + rad < lc.z - q.radius - kTowardsSun)
      continue;
    casters.push_back(r);
  }
  return casters;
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
  const float far = std::min(q.shadowDistance, f.camera->farClipPlane);
  const gl::ShadowSquare square = Impl::FitShadowSquare(f, far, size);
  Impl::SetShadowFrame(f, square, far, soft);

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
  const std::vector<MeshRenderer*> casters = d.ShadowCasters(f, square);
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

}  // namespace sb
