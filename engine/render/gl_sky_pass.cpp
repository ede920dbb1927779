// The sky pass: the sky's gradient and the sun's glow on a dome at the far plane.
#include "engine/render/gl_frame.h"

namespace sb {

using gl::Mat4;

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

}  // namespace sb
