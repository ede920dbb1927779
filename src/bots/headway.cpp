#include "bots/headway.h"

#include <algorithm>

namespace sb::bots {

void Headway::Roamed(Vec3 at) {
  const float dx = at.x - mark_.x, dz = at.z - mark_.z;
  if (!marked_ || dx * dx + dz * dz >= settings_.roam * settings_.roam) {
    mark_ = at;
    marked_ = true;
    stillFor_ = 0;
  }
}

void Headway::Toward(uint64_t goal, Vec3 at, float distance, float dt) {
  if (!watching_ || goal != goal_) {
    watching_ = true;
    goal_ = goal;
    best_ = distance;
    // The time spent near one spot carries over: a new goal is no headway by itself.
    stalledFor_ = stillFor_;
  } else if (distance <= best_ - settings_.gain) {
    best_ = distance;
    stalledFor_ = 0;
  } else {
    stalledFor_ += dt;
  }
  Roamed(at);
  stillFor_ += dt;
  stalledFor_ = std::max(stalledFor_, stillFor_);
}

void Headway::Away(Vec3 at, float dt) {
  stalledFor_ += dt;
  Roamed(at);
  stillFor_ += dt;
  stalledFor_ = std::max(stalledFor_, stillFor_);
}

void Headway::Reset() {
  watching_ = false;
  stalledFor_ = 0;
  marked_ = false;
  stillFor_ = 0;
}

}  // namespace sb::bots
