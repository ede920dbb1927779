// The renderer's draw calls, each counted with the triangles it draws, for the frame's figures
// (GlRenderer::Stats): every scene pass draws through these instead of calling glDraw* itself.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>

namespace sb::gl {

struct DrawCount {
  int calls = 0;
  int64_t triangles = 0;
};

// Triangles of the bound vertex array's 32-bit indices [first, first + count), `instances`
// times (1: a plain draw, more: one instanced call).
inline void DrawIndexed(DrawCount& n, GLsizei first, GLsizei count, GLsizei instances = 1) {
  if (count <= 0 || instances <= 0) return;
  const void* offset = reinterpret_cast<const void*>(std::size_t(first) * sizeof(uint32_t));
  if (instances == 1)
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, offset);
  else
    glDrawElementsInstanced(GL_TRIANGLES, count, GL_UNSIGNED_INT, offset, instances);
  ++n.calls;
  n.triangles += int64_t(count / 3) * instances;
}

// Vertices [0, vertices) of the bound vertex array as `mode` (triangles or points).
inline void DrawArrays(DrawCount& n, GLenum mode, GLsizei vertices) {
  if (vertices <= 0) return;
  glDrawArrays(mode, 0, vertices);
  ++n.calls;
  if (mode == GL_TRIANGLES) n.triangles += vertices / 3;
}

}  // namespace sb::gl
