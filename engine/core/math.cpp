// Quaternion helpers behind the platform's math types.
#include <algorithm>
#include <cmath>

#include "platform/math.h"

namespace sb {

namespace {
// Builds, reads back and blends rotations held as quaternions, with degrees at the interface and
// radians inside. Euler composes three AngleAxis turns; EulerAngles undoes them through matrix
// entries and folds each angle into 0 to 360 with Wrap360, so -90 comes back as 270. LookRotation
// goes from axes through a matrix to a quaternion.
float Wrap360(float a) {
  a = std::fmod(a, 360.0f);
  if (a < 0) a += 360.0f;
  if (a >= 360.0f) a -= 360.0f;
  return a;
}
}  // namespace

Quat Quat::AngleAxis(float degrees, Vec3 axis) {
  Vec3 n = axis.Normalized();
  float h = degrees * kDeg2Rad * 0.5f;
  float s = std::sin(h);
  return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

// The rightmost factor acts first: roll, then pitch, then yaw. EulerAngles relies on this order,
// so the two must change together.
Quat Quat::Euler(float pitch, float yaw, float roll) {
  return (AngleAxis(yaw, Vec3::Up()) * AngleAxis(pitch, Vec3::Right()) *
          AngleAxis(roll, Vec3::Forward()))
      .Normalized();
}

Quat Quat::Normalized() const {
  float l = std::sqrt(x * x + y * y + z * z + w * w);
  // A length near zero holds no direction to scale up, so it counts as no rotation.
  if (l < 1e-9f) return Identity();
  return {x / l, y / l, z / l, w / l};
}

Vec3 Quat::EulerAngles() const {
  Quat q = Normalized();
  float m00 = 1 - 2 * (q.y * q.y + q.z * q.z);
  float m02 = 2 * (q.x * q.z + q.w * q.y);
  float m10 = 2 * (q.x * q.y + q.w * q.z);
  float m11 = 1 - 2 * (q.x * q.x + q.z * q.z);
  float m12 = 2 * (q.y * q.z - q.w * q.x);
  float m20 = 2 * (q.x * q.z - q.w * q.y);
  float m22 = 1 - 2 * (q.x * q.x + q.y * q.y);
  // Rounding can push the sine slightly past 1, where asin would give NaN.
  float sx = std::clamp(-m12, -1.0f, 1.0f);
  float pitch = std::asin(sx);
  float yaw, roll;
  if (std::fabs(sx) < 0.9999f) {
    yaw = std::atan2(m02, m22);
    roll = std::atan2(m10, m11);
  } else {  // looking straight up or down: fold roll into yaw
    yaw = std::atan2(-m20, m00);
    roll = 0;
  }
  return {Wrap360(pitch * kRad2Deg), Wrap360(yaw * kRad2Deg), Wrap360(roll * kRad2Deg)};
}

Quat Quat::LookRotation(Vec3 forward, Vec3 up) {
  Vec3 z = forward.Normalized();
  if (z.SqrLength() < 1e-12f) return Identity();
  Vec3 x = Cross(up, z);
  // An up parallel to z gives a zero cross product, so another axis stands in for it.
  if (x.SqrLength() < 1e-12f) x = Cross(std::fabs(z.y) < 0.9f ? Vec3::Up() : Vec3::Right(), z);
  x = x.Normalized();
  Vec3 y = Cross(z, x);
  // Columns x, y, z form the rotation matrix.
  float m00 = x.x, m01 = y.x, m02 = z.x;
  float m10 = x.y, m11 = y.y, m12 = z.y;
  float m20 = x.z, m21 = y.z, m22 = z.z;
  float tr = m00 + m11 + m22;
  Quat q;
  // Each branch divides by a component that is well away from zero. For the identity matrix the
  // trace is 3, s is 4 and w becomes 1.
  if (tr > 0) {
    float s = std::sqrt(tr + 1.0f) * 2;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return q.Normalized();
}

float Angle(const Quat& a, const Quat& b) {
  // q and -q are the same rotation, so the sign of the dot product is dropped.
  float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
  return 2.0f * std::acos(std::min(d, 1.0f)) * kRad2Deg;
}

Quat Slerp(const Quat& a, const Quat& b0, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  Quat b = b0;
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // Negating one end keeps its rotation but makes the blend take the shorter way round.
  if (d < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  // For nearly equal rotations sin(th) approaches zero, so a straight blend replaces the division
  // by it.
  if (d > 0.9995f) {
    return Quat{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                a.w + (b.w - a.w) * t}
        .Normalized();
  }
  float th = std::acos(d);
  float s = std::sin(th);
  float wa = std::sin((1 - t) * th) / s, wb = std::sin(t * th) / s;
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

}  // namespace sb
