// Instanced draws: the instance buffer and the vertex arrays that read it.
#include "engine/render/gl_instancing.h"

#include <algorithm>

namespace sb::gl {

void PointMeshAttributes(GLuint vertexBuffer) {
  constexpr int kFloats = 11;
  const GLsizei stride = kFloats * sizeof(float);
  const int sizes[] = {3, 3, 4, 1};
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
  std::size_t offset = 0;
  for (GLuint a = 0; a < 4; ++a) {
    glEnableVertexAttribArray(a);
    glVertexAttribPointer(a, sizes[a], GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offset * sizeof(float)));
    offset += std::size_t(sizes[a]);
  }
}

GLuint MakeInstancedVertexArray(GLuint vertexBuffer, GLuint indexBuffer) {
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  PointMeshAttributes(vertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
  for (GLuint a = kInstanceModelLocation; a < kInstanceNormalLocation + 3; ++a) {
    glEnableVertexAttribArray(a);
    glVertexAttribDivisor(a, 1);
  }
  glBindVertexArray(0);
  return vao;
}

InstanceBuffer::~InstanceBuffer() {
  if (buffer_) glDeleteBuffers(1, &buffer_);
}

std::size_t InstanceBuffer::Add(const float model[16], const float normal[9]) {
  const std::size_t index = size();
  data_.insert(data_.end(), model, model + 16);
  data_.insert(data_.end(), normal, normal + 9);
  return index;
}

void InstanceBuffer::Upload() {
  if (!buffer_) glGenBuffers(1, &buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(std::max<std::size_t>(data_.size(), 1) * sizeof(float)),
               data_.empty() ? nullptr : data_.data(), GL_STREAM_DRAW);
}

void InstanceBuffer::Point(std::size_t first) const {
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  const GLsizei stride = kInstanceFloats * sizeof(float);
  const std::size_t base = first * kInstanceFloats * sizeof(float);
  for (GLuint c = 0; c < 4; ++c)  // the model matrix's columns
    glVertexAttribPointer(kInstanceModelLocation + c, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(base + c * 4 * sizeof(float)));
  for (GLuint c = 0; c < 3; ++c)  // the normal matrix's
    glVertexAttribPointer(kInstanceNormalLocation + c, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(base + (16 + c * 3) * sizeof(float)));
}

}  // namespace sb::gl
