// Column-major 4x4 matrices for the GL renderer: model, view and projection transforms.
#pragma once

#include <cmath>

#include "platform/math.h"

namespace sb::gl {

// Builds the matrices that carry a point from a mesh's space through the world and the camera to
// clip space, and can invert a matrix. Vectors are columns, so a product applies its right-hand
// factor first: Perspective(...) * View(...) views, then projects. RotationInto supplies the 3x3
// rotation that Model, NormalMatrix and View build on, and it expects a unit quaternion, as
// nothing here normalizes one. A default matrix is the identity, and the builders write only the
// entries that differ from it.
struct Mat4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Columns lie one after another: at(1, 3), the y translation, is m[13]. Indices are not checked.
  float& at(int row, int col) { return m[col * 4 + row]; }
  float at(int row, int col) const { return m[col * 4 + row]; }
  Mat4 operator*(const Mat4& o) const {
    // Sums go into a separate matrix because both operands are read until the last entry is done.
    Mat4 r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        float s = 0;
        for (int k = 0; k < 4; ++k) s += at(i, k) * o.at(k, j);
        r.at(i, j) = s;
      }
    return r;
  }
  // Takes w as 1 and ignores the bottom row, with no divide by w. That suits Model, View and
  // Ortho, but not a Perspective product.
  Vec3 TransformPoint(Vec3 p) const {
    return {at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3),
            at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3),
            at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3)};
  }
};

// Fills r as [row][column]. A quarter turn about Y, q = (0, 0.7071, 0, 0.7071), gives r[0][2] = 1
// and r[2][2] = 0, so +Z turns to +X.
inline void RotationInto(const Quat& q, float r[3][3]) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  r[0][0] = 1 - 2 * (y * y + z * z);
  r[0][1] = 2 * (x * y - z * w);
  r[0][2] = 2 * (x * z + y * w);
  r[1][0] = 2 * (x * y + z * w);
  r[1][1] = 1 - 2 * (x * x + z * z);
  r[1][2] = 2 * (y * z - x * w);
  r[2][0] = 2 * (x * z - y * w);
  r[2][1] = 2 * (y * z + x * w);
  r[2][2] = 1 - 2 * (x * x + y * y);
}

inline Mat4 Model(Vec3 p, const Quat& q, Vec3 s) {
  float r[3][3];
  RotationInto(q, r);
  Mat4 m;
  const float sc[3] = {s.x, s.y, s.z};
  // Each scale factor multiplies a whole column, so scaling happens along the mesh's own axes
  // before the rotation.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.at(i, j) = r[i][j] * sc[j];
  m.at(0, 3) = p.x;
  m.at(1, 3) = p.y;
  m.at(2, 3) = p.z;
  return m;
}

// The normal matrix of Model(p, q, s), column-major 3x3: rotation times inverse scale.
inline void NormalMatrix(const Quat& q, Vec3 s, float out[9]) {
  float r[3][3];
  RotationInto(q, r);
  // A zero scale yields 0 instead of a division by zero. Other scales change a normal's length: a
  // scale of 2 halves that component.
  const float inv[3] = {s.x != 0 ? 1 / s.x : 0, s.y != 0 ? 1 / s.y : 0, s.z != 0 ? 1 / s.z : 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[j * 3 + i] = r[i][j] * inv[j];
}

// World to camera: the inverse of the camera's rigid pose (scale ignored).
inline Mat4 View(Vec3 p, const Quat& q) {
  float r[3][3];
  RotationInto(q, r);
  Mat4 m;
  // A rotation's inverse is its transpose, hence the swapped indices.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.at(i, j) = r[j][i];
  // The translation is the negated position in camera axes, which puts the camera at the origin.
  // Unrotated at z = -10, it gives +10, so the world's origin lies 10 ahead.
  for (int i = 0; i < 3; ++i) m.at(i, 3) = -(r[0][i] * p.x + r[1][i] * p.y + r[2][i] * p.z);
  return m;
}

// Left-handed: camera space +Z goes into the screen and maps to NDC depth -1..1.
inline Mat4 Perspective(float fovY, float aspect, float n, float f) {
  Mat4 m;
  // fovY is the full vertical angle in degrees: 90 gives t = 1, and a narrower angle gives a
  // larger t.
  const float t = 1.0f / std::tan(fovY * kDeg2Rad * 0.5f);
  m.at(0, 0) = t / aspect;
  m.at(1, 1) = t;
  // With n = 1 and f = 3 these two entries are 2 and -3: z = 1 gives -1 / 1 = -1, z = 3 gives 3 /
  // 3 = 1. n and f must differ.
  m.at(2, 2) = (f + n) / (f - n);
  m.at(2, 3) = -2 * f * n / (f - n);
  // Copies z into w for the perspective divide; the identity's 1 in the corner must be cleared
  // too, or w would be z + 1.
  m.at(3, 2) = 1;
  m.at(3, 3) = 0;
  return m;
}

// Left-handed orthographic box [l, r] x [b, t] x [n, f] to NDC.
inline Mat4 Ortho(float l, float r, float b, float t, float n, float f) {
  Mat4 m;
  // For l = 2 and r = 6 the scale is 0.5 and the offset -2, so 2 maps to -1 and 6 to 1. The two
  // sides of each pair must differ.
  m.at(0, 0) = 2 / (r - l);
  m.at(1, 1) = 2 / (t - b);
  m.at(2, 2) = 2 / (f - n);
  m.at(0, 3) = -(r + l) / (r - l);
  m.at(1, 3) = -(t + b) / (t - b);
  m.at(2, 3) = -(f + n) / (f - n);
  return m;
}

// The inverse of a 4x4 matrix by cofactors; the identity when it has none.
inline Mat4 Inverse(const Mat4& a) {
  // Indexing the flat array is enough, since the inverse of a transpose is the transpose of the
  // inverse.
  const float* m = a.m;
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
           m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
            m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
           m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Reuses the cofactors just found, so inv must still be undivided here.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  Mat4 r;
  // r is still the identity here. The limit applies to the determinant, which falls with the cube
  // of a uniform scale: 0.001 gives 1e-9 and is still inverted.
  if (std::abs(det) < 1e-20f) return r;
  for (int i = 0; i < 16; ++i) r.m[i] = inv[i] / det;
  return r;
}

}  // namespace sb::gl
