// Steps several worlds (and other tickers, such as a room server) in lockstep at a fixed frame
// time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core.h"

namespace sb {

class Harness {
 public:
  struct Options {
    int worlds = 1;
    uint64_t seed = 1;
    double frameTime = 0.02;
    std::shared_ptr<const Content> content;
    // Log lines are captured for assertions; echoed to stderr only when SB_ECHO_LOG is set.
    bool echoLog = false;
  };

  explicit Harness(Options options);

  World& world(std::size_t i) { return *worlds_.at(i); }
  std::size_t size() const { return worlds_.size(); }
  // Another world with the next seed; its preferences may be given (default: memory only).
  World& AddWorld(std::shared_ptr<Preferences> prefs = nullptr);
  // Called once per frame, before the worlds step, with the frame time.
  void AddTicker(std::function<void(double)> tick) { tickers_.push_back(std::move(tick)); }

  void Step(int frames = 1);
  void RunFor(double seconds);
  // Steps until `done` holds or `maxSeconds` have passed; true when it held.
  bool RunUntil(const std::function<bool()>& done, double maxSeconds);

  double frameTime() const { return options_.frameTime; }
  double elapsed() const { return elapsed_; }

 private:
  Options options_;
  std::vector<std::unique_ptr<World>> worlds_;
  std::vector<std::function<void(double)>> tickers_;
  double elapsed_ = 0;
};

}  // namespace sb
