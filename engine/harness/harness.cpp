// The lockstep driver used by simulation tests and headless runs.
#include "engine/harness/harness.h"

#include <cmath>
#include <cstdlib>

namespace sb {

// Runs several worlds frame by frame on one shared clock: the constructor creates them, and RunFor
// and RunUntil both advance through Step, where tickers run before the worlds and elapsed_ grows
// last.
Harness::Harness(Options options) : options_(std::move(options)) {
  if (std::getenv("SB_ECHO_LOG")) options_.echoLog = true;
  for (int i = 0; i < options_.worlds; ++i) AddWorld();
}

World& Harness::AddWorld(std::shared_ptr<Preferences> prefs) {
  WorldOptions o;
  o.name = "client " + std::to_string(worlds_.size() + 1);
  // Seed 1 gives the worlds 1000003, 1000004 and so on, so they differ yet repeat from run to run.
  o.seed = options_.seed * 1000003ull + worlds_.size();
  o.content = options_.content;
  o.prefs = std::move(prefs);
  o.echoLog = options_.echoLog;
  o.captureLog = true;
  worlds_.push_back(std::make_unique<World>(std::move(o)));
  return *worlds_.back();
}

void Harness::Step(int frames) {
  for (int f = 0; f < frames; ++f) {
    for (auto& t : tickers_) t(options_.frameTime);
    for (auto& w : worlds_) w->Step(options_.frameTime);
    elapsed_ += options_.frameTime;
  }
}

void Harness::RunFor(double seconds) {
  Step(static_cast<int>(std::llround(seconds / options_.frameTime)));
}

bool Harness::RunUntil(const std::function<bool()>& done, double maxSeconds) {
  double until = elapsed_ + maxSeconds;
  while (!done()) {
    // The margin absorbs rounding from adding up frame times; without it an extra frame could run.
    if (elapsed_ >= until - 1e-9) return false;
    Step();
  }
  return true;
}

}  // namespace sb
