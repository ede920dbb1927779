// What avatars cost per frame: walking owners (movement, physics, animation) and mirrors.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "content/player_content.h"
#include "net/game_hub.h"
#include "platform/input.h"
#include "platform/physics.h"
#include "player/player_setup.h"

namespace sb {
namespace {

// Times one World::Step with a number of player objects in the world, either walking under
// scripted input or with their setup component disabled as mirrors. The content is made once, on
// first use, and handed to the world of every run. Frame builds the scene, spawns and places the
// avatars, runs 50 untimed steps and then times one step per iteration.
std::shared_ptr<Content> Shared() {
  static std::shared_ptr<Content> c = PlayerContent();
  return c;
}

// `n` avatars on flat ground; as owners they walk in circles, as mirrors only animate.
void Frame(benchmark::State& state, bool mirrors) {
  World w(WorldOptions{.name = "bench", .seed = 5, .content = Shared(), .echoLog = false});
  Physics::Install(w);
  ScriptedInput input;
  Input::Of(w).AddSource(&input);
  GameObject& ground = w.CreateObject("Ground");
  ground.transform().SetPosition({0, -0.5f, 0});
  ground.AddComponent<BoxCollider>().size = {400, 1, 400};
  w.CreateObject("GameStartPoint").transform().SetPosition({0, 0.95f, 0});
  w.SetInstance(&w.CreateObject("GameHub").AddComponent<GameHub>());
  const int n = static_cast<int>(state.range(0));
  std::vector<GameObject*> avatars;
  for (int i = 0; i < n; ++i) {
    GameObject* a = w.Instantiate("Player");
    avatars.push_back(a);
  }
  // The avatars get one step as spawned before they are moved and, for mirrors, disabled.
  w.Step(0.02);
  for (int i = 0; i < n; ++i) {
    // Rows of eight, 3 m apart: avatar 10 stands at x = 6, z = 3.
    avatars[i]->transform().SetPosition({(i % 8) * 3.0f, 0.95f, (i / 8) * 3.0f});
    if (mirrors) avatars[i]->GetComponent<PlayerSEtup>()->Disable();
  }
  input.SetAxis("Vertical", 1);
  // The constant turn bends the walk into a circle, so long runs stay on the 400 m ground.
  input.SetAxis("Mouse X", 0.5f);
  for (int i = 0; i < 50; ++i) w.Step(0.02);
  for (auto _ : state) w.Step(0.02);
  state.counters["avatars"] = n;
  // kIsRate divides by the elapsed time, so 100 iterations with 8 avatars count as 800 avatar
  // frames.
  state.counters["avatar_frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}

void BM_OwnersWalking(benchmark::State& s) {
  Frame(s, false);
}
void BM_Mirrors(benchmark::State& s) {
  Frame(s, true);
}
BENCHMARK(BM_OwnersWalking)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mirrors)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sb

BENCHMARK_MAIN();
