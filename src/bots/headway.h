// Whether a bot gets anywhere with what it is after. A path can look open and not be: a trunk
// beside a cabin the navigation mesh goes round too closely, a monster standing between it and
// an item that it keeps fleeing and coming back to, a doorway it cannot get through. A person
// notices after a while that they are getting nowhere and tries something else; this is that
// noticing, in game time.
#pragma once

#include <cstdint>

#include "platform/math.h"

namespace sb::bots {

class Headway {
 public:
  struct Settings {
    float patience = 20.0f;  // seconds of game time without headway before it is stalled
    float gain = 1.0f;       // metres nearer the goal that count as headway
    float roam = 4.0f;       // metres from where it stood that count as having moved on
  };
  Headway() = default;
  explicit Headway(Settings s) : settings_(s) {}

  // One frame spent on `goal` (an item's id or a place's key) from `at`, `distance` metres from
  // it. A goal other than the last watched starts the watch again. Headway is coming `gain`
  // nearer than ever before on this goal; a frame without it counts towards stalling, and so
  // does a frame that leaves the bot within `roam` of where the watch last saw it move on, even
  // while its goals change (it turns from one thing to another and back, and gets nowhere).
  void Toward(uint64_t goal, Vec3 at, float distance, float dt);
  // A frame that takes the bot away from its goal and counts against it (fleeing).
  void Away(Vec3 at, float dt);
  // The goal was reached or given up: the watch starts again from scratch.
  void Reset();

  bool stalled() const { return stalledFor_ >= settings_.patience; }
  float stalledFor() const { return stalledFor_; }
  uint64_t goal() const { return goal_; }

 private:
  void Roamed(Vec3 at);
  Settings settings_;
  bool watching_ = false;
  uint64_t goal_ = 0;
  float best_ = 0;
  float stalledFor_ = 0;  // without coming nearer the watched goal
  bool marked_ = false;
  Vec3 mark_{};         // where it last moved on from
  float stillFor_ = 0;  // near the mark, whatever the goal
};

}  // namespace sb::bots
