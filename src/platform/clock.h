// A world's clock: game and real time, the fixed step, the time scale and the frame count.
#pragma once

#include <cstdint>

namespace sb {

class World;

class Clock {
 public:
  // During a fixed step deltaTime() is the fixed step, as components expect.
  float deltaTime() const {
    return inFixedStep_ ? static_cast<float>(fixedDeltaTime_) : deltaTime_;
  }
  float unscaledDeltaTime() const { return unscaledDeltaTime_; }
  double time() const { return time_; }
  double unscaledTime() const { return unscaledTime_; }
  double fixedTime() const { return fixedTime_; }
  float timeScale() const { return timeScale_; }
  float fixedDeltaTime() const { return static_cast<float>(fixedDeltaTime_); }
  float maximumDeltaTime() const { return maximumDeltaTime_; }
  int64_t frameCount() const { return frameCount_; }
  int64_t fixedStepCount() const { return fixedStepCount_; }
  int targetFrameRate() const { return targetFrameRate_; }
  bool inFixedStep() const { return inFixedStep_; }

  void SetTimeScale(float s) { timeScale_ = s < 0 ? 0 : s; }
  void SetTargetFrameRate(int fps) { targetFrameRate_ = fps; }
  void SetFixedDeltaTime(double dt) { fixedDeltaTime_ = dt > 1e-4 ? dt : 1e-4; }

 private:
  friend class World;
  float deltaTime_ = 0, unscaledDeltaTime_ = 0;
  double time_ = 0, unscaledTime_ = 0, fixedTime_ = 0, accumulator_ = 0;
  float timeScale_ = 1, maximumDeltaTime_ = 1.0f / 3.0f;
  double fixedDeltaTime_ = 0.02;
  int64_t frameCount_ = 0, fixedStepCount_ = 0;
  int targetFrameRate_ = -1;
  bool inFixedStep_ = false;
};

}  // namespace sb
