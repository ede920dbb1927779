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

MergeBuffer::~MergeBuffer() {
  if (vao_) glDeleteVertexArrays(1, &vao_);
  for (GLuint b : {vbo_, ibo_})
    if (b) glDeleteBuffers(1, &b);
}

void MergeBuffer::Clear() {
  vertices_.clear();
  indices_.clear();
}

std::size_t MergeBuffer::Add(const std::vector<float>& vertices,
                             const std::vector<uint32_t>& indices, const float model[16],
                             const float normal[9]) {
  constexpr std::size_t kFloats = 11;
  const std::size_t start = indices_.size();
  const auto base = uint32_t(vertices_.size() / kFloats);
  for (std::size_t v = 0; v + kFloats <= vertices.size(); v += kFloats) {
    const float* p = &vertices[v];
    const float* n = p + 3;
    const float* m = model;
    vertices_.insert(vertices_.end(), {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
                                       m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                                       m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]});
    const float* r = normal;
    vertices_.insert(vertices_.end(), {r[0] * n[0] + r[3] * n[1] + r[6] * n[2],
                                       r[1] * n[0] + r[4] * n[1] + r[7] * n[2],
                                       r[2] * n[0] + r[5] * n[1] + r[8] * n[2]});
    vertices_.insert(vertices_.end(), p + 6, p + kFloats);  // colour, emission
  }
  for (uint32_t i : indices) indices_.push_back(base + i);
  return start;
}

void MergeBuffer::Upload() {
  if (!vao_) {
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glGenBuffers(1, &ibo_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    PointMeshAttributes(vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  }
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices_.size() * sizeof(float)), vertices_.data(),
               GL_STREAM_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices_.size() * sizeof(uint32_t)),
               indices_.data(), GL_STREAM_DRAW);
  glBindVertexArray(0);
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
