// The transparent pass: translucent meshes farthest first, blended, without depth writes.
#include "engine/render/gl_frame.h"

namespace sb {

using gl::Mat4;

void GlRenderer::TransparentPass(Frame& f) {
  if (f.transparent.empty()) return;
  gl::BeginBlended();
  for (const Frame::Draw& dr : f.transparent) impl_->DrawLit(f, dr);
  stats_.meshesDrawn += int(f.transparent.size());
  glDisable(GL_CULL_FACE);
  gl::EndBlended();
}

}  // namespace sb
