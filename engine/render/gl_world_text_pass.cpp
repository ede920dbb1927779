// The world text pass: TextMesh glyphs, depth-tested against the scene, blended and fogged.
#include <vector>

#include "engine/render/gl_frame.h"

namespace sb {

using gl::Mat4;

void GlRenderer::WorldTextPass(Frame& f) {
  Impl& d = *impl_;
  std::vector<float> data;
  for (TextMesh* t : f.world->FindObjectsOfType<TextMesh>())
    if (t->enabled() && !t->text.empty() && d.glyphs.Ensure()) d.glyphs.Append(*t, data);
  if (data.empty()) return;
  gl::BeginBlended();
  glUseProgram(d.text);
  glUniformMatrix4fv(Impl::U(d.text, "uViewProj"), 1, GL_FALSE, f.viewProj.m);
  gl::SetFog(d.text, *f.settings, f.camPos);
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
  gl::EndBlended();
}

}  // namespace sb
