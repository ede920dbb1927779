// The particle pass: particle systems as point sprites, blended and fogged; soft particles
// fade against a copy of the scene's depth.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/render/gl_frame.h"

namespace sb {

namespace {

// How far in front of the scene (metres) a soft particle starts to fade.
constexpr float kSoftParticleRange = 0.6f;

}  // namespace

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
      gl::BeginBlended();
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
      gl::SetFog(d.particles, *f.settings, f.camPos);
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
  if (begun) gl::EndBlended();
}

}  // namespace sb
