// The outline pass: the rims of meshes with an enabled Outline, drawn from the inside of a blown-up
// shell.
#include "engine/render/gl_frame.h"

namespace sb {

using gl::Mat4;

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

}  // namespace sb
