// Batched draws of the GL renderer. Instanced: each instance's transform in a buffer that the
// instanced program variants (INSTANCED 1) read as vertex attributes, and the vertex arrays that
// bind a mesh's vertices beside them (GL ES 3.0 and WebGL2 have instancing but no base
// instance, so each batch points the attributes at its own instances before its call). Merged:
// small meshes copied into one, each moved to where it stands, drawn with no transform.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sb::gl {

// Where the instanced programs read an instance's model matrix (a mat4: four locations) and
// normal matrix (a mat3: three), after the mesh's position, normal, colour and emission (0-3).
inline constexpr GLuint kInstanceModelLocation = 4;
inline constexpr GLuint kInstanceNormalLocation = 8;
inline constexpr int kInstanceFloats = 16 + 9;

// Points attributes 0-3 of the bound vertex array at an uploaded mesh's interleaved vertices:
// position (3 floats), normal (3), colour (4), emission (1).
void PointMeshAttributes(GLuint vertexBuffer);

// A vertex array over a mesh's vertex and index buffers with the instance attributes enabled
// (stepping once per instance). The caller deletes it.
GLuint MakeInstancedVertexArray(GLuint vertexBuffer, GLuint indexBuffer);

// One pass's instances: added while the pass plans its batches, sent in one upload, then
// pointed at batch by batch. Needs a current GL context for its whole life.
// Vertices a mesh may have to be merged: copying it costs less than a call of its own (the
// parts of a rig, the items).
inline constexpr std::size_t kMergeVertices = 300;

// One pass's merged meshes: added while the pass plans its batches, sent in one upload, then
// drawn range by range with an identity transform. Needs a current GL context for its life.
class MergeBuffer {
 public:
  MergeBuffer() = default;
  ~MergeBuffer();
  MergeBuffer(const MergeBuffer&) = delete;
  MergeBuffer& operator=(const MergeBuffer&) = delete;

  void Clear();
  // Appends a mesh (`vertices` in the layout of PointMeshAttributes, `indices` into them),
  // positions moved by `model` and normals turned by `normal` (column-major); returns where its
  // indices start.
  std::size_t Add(const std::vector<float>& vertices, const std::vector<uint32_t>& indices,
                  const float model[16], const float normal[9]);
  // Sends what was added since Clear to the GL buffers.
  void Upload();
  // Binds the vertex array that draws it.
  void Bind() const { glBindVertexArray(vao_); }

 private:
  GLuint vao_ = 0, vbo_ = 0, ibo_ = 0;
  std::vector<float> vertices_;
  std::vector<uint32_t> indices_;
};

class InstanceBuffer {
 public:
  InstanceBuffer() = default;
  ~InstanceBuffer();
  InstanceBuffer(const InstanceBuffer&) = delete;
  InstanceBuffer& operator=(const InstanceBuffer&) = delete;

  void Clear() { data_.clear(); }
  // Appends an instance (column-major matrices); returns its index.
  std::size_t Add(const float model[16], const float normal[9]);
  std::size_t size() const { return data_.size() / kInstanceFloats; }
  // Sends the instances added since Clear to the GL buffer.
  void Upload();
  // Points the instance attributes of the bound vertex array at the instances from `first` on.
  void Point(std::size_t first) const;

 private:
  GLuint buffer_ = 0;
  std::vector<float> data_;
};

}  // namespace sb::gl
