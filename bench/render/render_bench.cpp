// Client frame cost at 1280x720 offscreen (Mesa llvmpipe): a valley of 300 firs, 3000 snow
// particles, the game's fog and dusk light (a sun with soft shadows, a sky, faceted snow) and
// four point lights, with and without the menu panel and the frost pass; and the shipped
// valley as a player sees it at the start point. Each prints the frame's draw calls and
// triangles beside its time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "engine/window/window.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "tests/support/valley_start.h"

namespace sb {
namespace {

// Each frame is waited for, as a display waits for it, unless --no-wait asks to time only the
// submission (the offscreen swap itself waits for nothing).
bool waitForFrames = true;
// Read once, when Dusk sets up the shared scene, so it has to be set before the first benchmark
// runs. main does so while it reads the flags.
bool sunShadows = true;

// The game's look: its fog and ambient light, the dusk sky, a sun with soft shadows, the
// terrain receiving but not casting them.
void Dusk(World& w, Light& sun, MeshRenderer& terrain) {
  RenderSettings& rs = RenderSettings::Of(w);
  rs.fogStartDistance = 12;
  rs.fogEndDistance = 95;
  rs.fogColor = {0.38f, 0.41f, 0.55f, 1};
  rs.ambientLight = {0.30f, 0.34f, 0.50f, 1};
  rs.skyColor = {0.14f, 0.18f, 0.36f, 1};
  rs.ambientGroundColor = {0.26f, 0.27f, 0.38f, 1};
  sun.shadows = sunShadows ? LightShadows::Soft : LightShadows::None;
  sun.shadowStrength = 0.85f;
  terrain.castShadows = false;
}

// Draws the source image into the destination through its material. Run enables or disables the
// component, so the scene need not be rebuilt to compare frames with and without it.
class Frost : public ImageEffect {
 public:
  Material material{"Hidden/Frost"};
  void OnRenderImage(RenderImage& s, RenderImage& d) override { Graphics::Blit(s, d, &material); }
};

// The scene the benchmarks share, built entirely in the constructor. If no window opens, world,
// frost and menu stay null, so a user must test window before touching the others.
struct Bench {
  std::unique_ptr<World> world;  // outlives the window, which detaches from it
  std::unique_ptr<ClientWindow> window;
  Frost* frost = nullptr;
  GameObject* menu = nullptr;

  Bench() {
    // The final 0 keeps a driver already set in the environment. The call has to come before the
    // window is opened, as SDL reads the variable when its video starts.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::string error;
    window = ClientWindow::Open({.width = 1280, .height = 720, .hidden = true}, error);
    if (!window) return;
    world = std::make_unique<World>(WorldOptions{.name = "bench", .echoLog = false});
    window->Attach(*world);
    World& w = *world;
    procedural::TerrainOptions t{.cells = 96, .cellSize = 6, .height = 45};
    // One material serves the terrain and all the firs, and the firs also share one mesh.
    auto lit = std::make_shared<Material>("Lit");
    auto add = [&](MeshRef mesh, Vec3 at) -> MeshRenderer& {
      auto& r = w.CreateObject("m").AddComponent<MeshRenderer>();
      r.mesh = std::move(mesh);
      r.material = lit;
      r.transform().SetPosition(at);
      return r;
    };
    MeshRenderer& terrain = add(std::make_shared<Mesh>(procedural::Terrain(t)), {});
    auto tree = std::make_shared<const Mesh>(procedural::Tree(8, 1));
    // A fixed seed puts the firs in the same places on each run, so frame times can be compared.
    Random rng(3);
    for (int i = 0; i < 300; ++i) {
      float x = rng.Range(-250.0f, 250.0f), z = rng.Range(-250.0f, 250.0f);
      // The height is asked for with the same options t that generated the terrain mesh, so a
      // change to t moves the firs along with the ground.
      add(tree, {x, procedural::TerrainHeight(t, x, z), z});
    }
    GameObject& cam = w.CreateObject("Camera");
    cam.SetTag("MainCamera");
    cam.AddComponent<Camera>().farClipPlane = 600;
    cam.transform().SetPosition({0, procedural::TerrainHeight(t, 0, 0) + 2, -10});
    frost = &cam.AddComponent<Frost>();
    auto frostImage = std::make_shared<Texture>(procedural::FrostTexture(256, 1));
    frost->material.SetTexture("_BlendTex", frostImage);
    // The normals are derived from the same image as the blend texture, so the bumps match the
    // frost pattern.
    frost->material.SetTexture("_BumpMap",
                               std::make_shared<Texture>(procedural::FrostNormals(*frostImage)));
    frost->material.SetFloat("_BlendAmount", 0.5f);
    GameObject& sun = w.CreateObject("Sun");
    Light& sunLight = sun.AddComponent<Light>();
    sunLight.type = LightType::Directional;
    sun.transform().SetEulerAngles({45, 30, 0});
    Dusk(w, sunLight, terrain);
    for (int i = 0; i < 4; ++i) {
      GameObject& l = w.CreateObject("Fire");
      // The four lights stand in a row at x = -9, -3, 3 and 9.
      l.transform().SetPosition({i * 6.0f - 9, procedural::TerrainHeight(t, 0, 0) + 1, 5});
      l.AddComponent<Light>().range = 10;
    }
    auto& snow = w.CreateObject("Snow").AddComponent<ParticleSystem>();
    snow.shape = ParticleShape::Box;
    snow.shapeRadius = 18;
    snow.maxParticles = 3000;
    // At 3000 a second with a life of 5 s, the cap of 3000 particles is what limits the count.
    snow.emissionRate = 3000;
    snow.startLifetime = 5;
    snow.Play();
    // 60 steps are 1.2 s, enough to emit 3000 particles and too short for the first of them to
    // reach the end of its 5 s life.
    for (int i = 0; i < 60; ++i) w.Step(0.02);  // fill the snow
    menu = &w.CreateObject("Canvas");
    menu->AddComponent<Canvas>();
    auto& panel = w.CreateObject("Panel", menu).AddComponent<Panel>();
    panel.rect = {400, 130, 480, 470};
    for (int i = 0; i < 6; ++i) {
      auto& b = w.CreateObject("Button", &panel.gameObject()).AddComponent<Button>();
      // Buttons 56 high at steps of 70 leave gaps of 14. The last runs from 390 to 446, inside the
      // panel's height of 470.
      b.rect = {90, 40 + 70.0f * i, 300, 56};
      auto& label = w.CreateObject("Text", &b.gameObject()).AddComponent<Text>();
      label.text = "Button " + std::to_string(i);
      label.alignment = TextAlign::Center;
    }
  }
};

// Built on the first call and kept until the program ends, so the benchmarks run on one world
// whose simulation carries on from one to the next. Run calls this before its timed loop, which
// keeps the building out of the figures.
Bench& Shared() {
  static Bench b;
  return b;
}

// The shipped valley, from where a player starts, in the window the other benchmarks use.
struct ShippedValley {
  std::unique_ptr<World> world;
  ShippedValley() {
    world = std::make_unique<World>(WorldOptions{
        .name = "valley", .content = GameContent(), .headless = false, .echoLog = false});
    test::ValleyAtStart(*world);
  }
};

ShippedValley& Valley() {
  static ShippedValley v;
  return v;
}

// The draw calls and triangles of the frame last drawn.
void CountDraws(benchmark::State& state, ClientWindow& window) {
  const GlRenderer::Stats& st = window.renderer().stats();
  state.counters["draws"] = st.drawCalls;
  state.counters["triangles"] = double(st.triangles);
  state.counters["shadow_casters"] = st.shadowCasters;
}

// Times frames of `world` in `window`: a few frames first (the first frames of a new shader
// path compile it), then one a benchmark iteration; the rate as "fps" and the last frame's
// draws.
void TimeFrames(benchmark::State& state, ClientWindow& window, World& world) {
  auto frame = [&] {
    world.Step(0.01);
    window.Present(world);
    if (waitForFrames) window.renderer().Finish();
  };
  for (int i = 0; i < 5; ++i) frame();
  window.renderer().Finish();
  for (auto _ : state) frame();
  window.renderer().Finish();
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  CountDraws(state, window);
}

void Run(benchmark::State& state, bool ui, bool frost) {
  Bench& b = Shared();
  if (!b.window) {
    state.SkipWithError("no offscreen GL");
    return;
  }
  b.menu->SetActive(ui);
  b.frost->SetEnabled(frost);
  TimeFrames(state, *b.window, *b.world);
}

void BM_FrameValley(benchmark::State& s) {
  Run(s, false, false);
}
void BM_FrameValleyWithMenu(benchmark::State& s) {
  Run(s, true, false);
}
void BM_FrameValleyWithFrost(benchmark::State& s) {
  Run(s, false, true);
}
void BM_FrameShippedValleyAtStart(benchmark::State& state) {
  Bench& b = Shared();
  if (!b.window) {
    state.SkipWithError("no offscreen GL");
    return;
  }
  World& w = *Valley().world;
  b.window->Detach(*b.world);
  b.window->Attach(w);
  TimeFrames(state, *b.window, w);
  b.window->Detach(w);
  b.window->Attach(*b.world);
}
BENCHMARK(BM_FrameValley)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2);
BENCHMARK(BM_FrameValleyWithMenu)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2);
BENCHMARK(BM_FrameValleyWithFrost)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2);
BENCHMARK(BM_FrameShippedValleyAtStart)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2);

const char* kUsage =
    R"(sb_render_bench: frame times of the client's renderer, offscreen at 1280x720, with
each frame's draw calls ("draws"), triangles and shadow casters. Run with LP_NUM_THREADS=1 for
Mesa's software renderer on one thread.

  --no-wait     time only the submission of each frame, not its drawing (what a timing
                without a wait on the offscreen driver sees)
  --no-shadows  the sun casts no shadows (the frame without the shadow pass)
  --help      this text, then the benchmark library's own flags
)";

}  // namespace
}  // namespace sb

int main(int argc, char** argv) {
  // Collects the arguments meant for the benchmark library. The two flags handled here are left
  // out, because ReportUnrecognizedArguments would reject them.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--no-wait") == 0) {
      sb::waitForFrames = false;
      continue;
    }
    if (i > 0 && std::strcmp(argv[i], "--no-shadows") == 0) {
      sb::sunShadows = false;
      continue;
    }
    // The flag is kept in rest as well, so that Initialize sees it and prints the library's help.
    if (i > 0 && std::strcmp(argv[i], "--help") == 0) std::cout << sb::kUsage << "\n";
    rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  // Initialize removes the flags it knows and lowers n, so whatever is left after the program name
  // is unknown and ends the run with 1.
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
