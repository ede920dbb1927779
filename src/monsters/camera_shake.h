// The trauma-based camera shake: a receiver on the local player's camera and the one-shot
// sources placed in the scene; monsters and explosions add stress through the same fall-off.
#pragma once

#include "platform/core.h"
#include "platform/math.h"

namespace sb {

// Stress a source at distance `d` gives: `peak` x (1 - c^2), c = d / range clamped to 0..1.
float StressAt(float peak, float d, float range);

// Smooth 2D gradient (Perlin) noise in 0..1; the same point gives the same value everywhere.
float PerlinNoise(float x, float y);

// Keeps one trauma value in 0..1 that drains by 1 per second and offsets its object's local
// position and rotation by noise scaled by trauma^TraumaExponent. Each frame only the change
// of the offset is applied, so whatever else moves or turns the object stays in effect and the
// object ends exactly where it would be without shake once trauma is gone. A rotation or a
// position axis that someone else wrote since the last frame (the look control writes the
// camera's rotation afresh every frame, the head bob its height) is taken as written without
// shake, and the offset goes on top of it, so such writers neither cancel the shake nor make it
// drift. Runs after the frame's updates, so that it comes after those writers.
class StressReceiver : public Component {
 public:
  float _trauma = 0;
  Vec3 _lastPosition{};
  Vec3 _lastRotation{};  // Euler degrees
  float TraumaExponent = 1;
  Vec3 MaximumAngularShake{5, 5, 5};
  Vec3 MaximumTranslationShake{0.75f, 0.75f, 0.75f};

  // Adds `Stress` (negative lowers it) and keeps trauma within 0..1.
  void InduceStress(float Stress);
  void LateUpdate() override;

 private:
  // The pose this component left the object in, to tell whether someone wrote it since.
  Vec3 leftPosition_{};
  Quat leftRotation_{};
  bool left_ = false;
};

// A one-shot source in the scene: `Delay` seconds after it starts, plays the particle effects
// of its object and its active children and gives every active StressReceiver within `Range`
// (at most, the range included) the fall-off stress.
class TraumaInducer : public Component {
 public:
  float Delay = 1;
  float MaximumStress = 0.6f;
  float Range = 45;

  void Start() override;
  void PlayParticles();

 private:
  Sequence GoOff();
};

}  // namespace sb
