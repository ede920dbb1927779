// The opaque pass: opaque meshes nearest first, lit, shadowed and fogged, writing depth.
#include "engine/render/gl_frame.h"

namespace sb {

using gl::Mat4;

void GlRenderer::OpaquePass(Frame& f) {
  if (impl_->batching)
    impl_->DrawLitBatched(f, f.opaque);
  else
    for (const Frame::Draw& dr : f.opaque) impl_->DrawLit(f, dr);
  stats_.meshesDrawn += int(f.opaque.size());
  glDisable(GL_CULL_FACE);
  glBindVertexArray(0);
}

}  // namespace sb
