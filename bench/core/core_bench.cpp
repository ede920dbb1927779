// Per-frame cost of the runtime: 10,000 components across 1,000 objects.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/core.h"

namespace sb {
namespace {

// Builds a world of plain tickers, or one where a waiting sequence replaces the first component of
// each object, and times repeated calls to World::Step. Populate fills the world, Frame takes one
// untimed step so that start-up work stays out of the figure, and the benchmark's loop then steps
// the same world again and again.
struct Ticker : Component {
  float t = 0;
  void FixedUpdate() override { t += 0.5f; }
  void Update() override { t += world().time().deltaTime(); }
  void LateUpdate() override { t *= 0.999f; }
};

struct Waiter : Component {
  int n = 0;
  Sequence Loop() {
    for (;;) {
      // At 0.01 s a frame the wait ends about every 50 frames, so the benchmark mostly measures
      // sequences that are waiting.
      co_await WaitSeconds{0.5};
      ++n;
    }
  }
  void Start() override { StartSequence(Loop()); }
};

constexpr int kObjects = 1000;
constexpr int kPerObject = 10;

void Populate(World& w, bool withSequences) {
  for (int i = 0; i < kObjects; ++i) {
    GameObject& o = w.CreateObject("o" + std::to_string(i));
    for (int c = 0; c < kPerObject; ++c) {
      if (withSequences && c == 0)
        o.AddComponent<Waiter>();
      else
        o.AddComponent<Ticker>();
    }
  }
}

void Frame(benchmark::State& state, bool withSequences) {
  World w({.echoLog = false});
  Populate(w, withSequences);
  w.Step(0.01);  // starts everything
  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) w.Step(0.01);  // a 100 fps frame: a fixed step every other frame
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
  // A frame of 1 ms, spread over 10,000 components, reads as 100 ns.
  state.counters["ns_per_component_frame"] =
      ns / (static_cast<double>(state.iterations()) * kObjects * kPerObject);
}

void BM_Frame10kComponents(benchmark::State& s) {
  Frame(s, false);
}
void BM_Frame10kComponentsWithSequences(benchmark::State& s) {
  Frame(s, true);
}
BENCHMARK(BM_Frame10kComponents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame10kComponentsWithSequences)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sb

BENCHMARK_MAIN();
