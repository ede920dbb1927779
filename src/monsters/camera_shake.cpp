/*
 * Turns stress into camera shake. A source waits, measures its distance to each receiver and hands
 * over stress that falls off with that distance; the receiver sums it into a trauma value, and its
 * late update scales time-driven noise by that trauma to shift the object's local pose. The
 * receiver remembers the offset it last added and the pose it left behind, so that each frame
 * swaps the old offset for a new one instead of piling them up.
 */
#include "monsters/camera_shake.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/render.h"

namespace sb {

float StressAt(float peak, float d, float range) {
  // A range of 0 or less counts as out of reach, which also avoids dividing by zero. With peak
  // 0.6, range 45 and d 22.5, c is 0.5 and the stress 0.45.
  float c = range > 0 ? std::clamp(d / range, 0.0f, 1.0f) : 1.0f;
  return peak * (1 - c * c);
}

namespace {
// Ken Perlin's reference permutation, repeated.
constexpr std::array<uint8_t, 256> kPermutation = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103,
    30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,
    197, 62,  94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174,
    20,  125, 136, 171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231,
    83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143,
    54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196,
    135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124,
    123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,
    182, 189, 28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101,
    155, 167, 43,  172, 9,   129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185,
    112, 104, 218, 246, 97,  228, 251, 34,  242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,
    51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176,
    115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243,
    141, 128, 195, 78,  66,  215, 61,  156, 180};

int Perm(int i) {
  // The mask wraps every index into the table, negative ones too (-1 gives 255), so callers may
  // add cell coordinates without reducing them first.
  return kPermutation[static_cast<std::size_t>(i & 255)];
}
float Fade(float t) {
  // Runs from 0 to 1 with zero slope and curvature at both ends, so neighbouring noise cells join
  // without a visible kink.
  return t * t * t * (t * (t * 6 - 15) + 10);
}
float Grad(int hash, float x, float y) {
  switch (hash & 7) {
    case 0:
      return x + y;
    case 1:
      return -x + y;
    case 2:
      return x - y;
    case 3:
      return -x - y;
    case 4:
      return x;
    case 5:
      return -x;
    case 6:
      return y;
    default:
      return -y;
  }
}

bool Same(Quat a, Quat b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
}  // namespace

float PerlinNoise(float x, float y) {
  float fx = std::floor(x), fy = std::floor(y);
  int xi = static_cast<int>(fx), yi = static_cast<int>(fy);
  float dx = x - fx, dy = y - fy;
  float u = Fade(dx), v = Fade(dy);
  int aa = Perm(Perm(xi) + yi), ab = Perm(Perm(xi) + yi + 1);
  int ba = Perm(Perm(xi + 1) + yi), bb = Perm(Perm(xi + 1) + yi + 1);
  // Each corner's gradient takes the offset measured from that corner, hence the dx - 1 and dy -
  // 1; u blends along x, then v blends the two results along y.
  float x1 = Grad(aa, dx, dy) + (Grad(ba, dx - 1, dy) - Grad(aa, dx, dy)) * u;
  float x2 = Grad(ab, dx, dy - 1) + (Grad(bb, dx - 1, dy - 1) - Grad(ab, dx, dy - 1)) * u;
  float n = x1 + (x2 - x1) * v;  // within about -1..1
  return std::clamp(n * 0.5f + 0.5f, 0.0f, 1.0f);
}

void StressReceiver::InduceStress(float Stress) {
  _trauma = std::clamp(_trauma + Stress, 0.0f, 1.0f);
}

void StressReceiver::LateUpdate() {
  Transform& t = transform();
  // Someone else wrote the pose since this component left it: what they wrote holds no shake.
  // Position axes count one by one (the head bob writes the height alone).
  if (left_) {
    Vec3 p = t.localPosition();
    // Forgetting the old offset on a rewritten axis keeps the step below from subtracting a shake
    // that the new value never contained.
    if (p.x != leftPosition_.x) _lastPosition.x = 0;
    if (p.y != leftPosition_.y) _lastPosition.y = 0;
    if (p.z != leftPosition_.z) _lastPosition.z = 0;
    if (!Same(t.localRotation(), leftRotation_)) _lastRotation = {};
  }
  // The exponent has to be above 0: pow(0, 0) is 1, so the shake would go on without trauma.
  // Exponent 2 turns trauma 0.5 into 0.25.
  float s = std::pow(_trauma, TraumaExponent);
  if (s > 0) {
    Vec3 p0 = _lastPosition, r0 = _lastRotation;
    // Time crosses 25 noise cells per second, 0.04 s each. Every axis reads its own row of the
    // noise, so the six move independently.
    float k = static_cast<float>(world().time().time()) * 25;
    auto n = [&](int channel) { return 2 * PerlinNoise(static_cast<float>(channel), k) - 1; };
    const Vec3& mt = MaximumTranslationShake;
    const Vec3& ma = MaximumAngularShake;
    _lastPosition = Vec3{mt.x * n(0), mt.y * n(1), mt.z * n(2)} * s;
    _lastRotation = Vec3{ma.x * n(3), ma.y * n(4), ma.z * n(5)} * s;
    // Only the difference is added: an old offset of 0.2 and a new one of 0.5 move the axis by
    // 0.3.
    t.SetLocalPosition(t.localPosition() + _lastPosition - p0);
    t.SetLocalEulerAngles(t.localEulerAngles() + _lastRotation - r0);
    _trauma = std::clamp(_trauma - world().time().deltaTime(), 0.0f, 1.0f);
  } else if (!(_lastPosition == Vec3{}) || !(_lastRotation == Vec3{})) {
    // Takes out the last offset once trauma is gone; with both offsets cleared, later frames skip
    // this branch.
    t.SetLocalPosition(t.localPosition() - _lastPosition);
    t.SetLocalEulerAngles(t.localEulerAngles() - _lastRotation);
    _lastPosition = {};
    _lastRotation = {};
  }
  // Read back after writing, so that rounding in the setters or the Euler conversion is not
  // mistaken for another writer next frame.
  leftPosition_ = t.localPosition();
  leftRotation_ = t.localRotation();
  left_ = true;
}

void TraumaInducer::Start() {
  StartSequence(GoOff());
}

Sequence TraumaInducer::GoOff() {
  co_await WaitSeconds{Delay};
  PlayParticles();
  Vec3 here = transform().position();
  for (StressReceiver* r : world().FindObjectsOfType<StressReceiver>()) {
    float d = Distance(here, r->transform().position());
    if (d <= Range) r->InduceStress(StressAt(MaximumStress, d, Range));
  }
}

void TraumaInducer::PlayParticles() {
  for (ParticleSystem* p : gameObject().GetComponentsInChildren<ParticleSystem>()) p->Play();
}

}  // namespace sb
