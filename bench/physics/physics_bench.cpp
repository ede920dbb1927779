// Physics and navigation cost per fixed step on a 1 km valley, and the navigation bake time.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/navigation.h"
#include "platform/physics.h"

namespace {

using namespace sb;
using Steady = std::chrono::steady_clock;

// Builds a rolling valley with boxes standing in it, then prints how long a navigation bake takes,
// how long a second bake against the same cache directory takes, and what a fixed step costs with
// different movers present. MakeWorld installs physics and navigation and has BuildValley fill the
// world, and MicrosPerStep lets that world settle before timing it. The Circler and Roamer
// components supply the load from inside each step. main bakes the full world first, so the second
// world can find its result in the shared cache.
constexpr float kSize = 1000.0f;
// 500 quads a side need 501 vertices a side and give 500 * 500 * 2 = 500000 triangles.
constexpr int kGrid = 500;  // quads per side: 2 m each
constexpr int kProps = 300;
constexpr int kCapsules = 8;
constexpr int kAgents = 20;

// The product of a sine and a cosine keeps the ground between -3 and 3 m. Both the mesh vertices
// and the objects placed on it take their height from here, so a change moves them together.
float Height(float x, float z) {
  return 3.0f * std::sin(x / 40.0f) * std::cos(z / 55.0f);
}

// A capsule that walks a circle under gravity, as a player's movement would.
class Circler : public Component {
 public:
  // Walking direction in radians. At 0.3 rad/s a full turn takes about 21 s, and at 4 m/s the
  // circle has a radius of about 13 m.
  float phase = 0;
  float vy = 0;
  void FixedUpdate() override {
    auto* cc = GetComponent<CharacterController>();
    float dt = world().time().deltaTime();
    phase += dt * 0.3f;
    // On the ground a steady -2 m/s keeps the capsule pressed down when the slope falls away. In
    // the air gravity adds up: one 0.02 s step takes -2 to about -2.196.
    vy = cc->isGrounded() ? -2.0f : vy - 9.81f * dt;
    Vec3 v{4 * std::cos(phase), vy, 4 * std::sin(phase)};
    cc->Move(v * dt);
    Physics::SphereCast(world(), transform().position(), cc->radius, {0, -1, 0}, nullptr,
                        cc->height / 2);
  }
};

// An agent that walks to a new random spot whenever it arrives or gets stuck.
class Roamer : public Component {
 public:
  // Seconds left for the current trip. It starts at 0, so the first Update picks a destination at
  // once.
  float timer = 0;
  void Update() override {
    auto* nav = GetComponent<NavMeshAgent>();
    timer -= world().time().deltaTime();
    // The trip goes on only while time is left and the goal is over 1 m away. At 3.5 m/s an agent
    // covers at most 70 m in its 20 s, so a corner target some 85 m off can be replaced before it
    // is reached.
    if (timer > 0 && nav->remainingDistance() > 1.0f) return;
    timer = 20;
    Vec3 p = transform().position();
    nav->SetDestination({p.x + world().random().Range(-60.0f, 60.0f), 0,
                         p.z + world().random().Range(-60.0f, 60.0f)});
  }
};

void BuildValley(World& w, bool capsules, bool agents) {
  auto mesh = std::make_shared<CollisionMesh>();
  const float step = kSize / kGrid;
  for (int z = 0; z <= kGrid; ++z)
    for (int x = 0; x <= kGrid; ++x) {
      float px = -kSize / 2 + x * step, pz = -kSize / 2 + z * step;
      mesh->vertices.push_back({px, Height(px, pz), pz});
    }
  // One fewer than the vertex rows and columns, so that c and d exist. The last quad has a =
  // 250498 and d = 251000, the last of the 251001 vertices.
  for (int z = 0; z < kGrid; ++z)
    for (int x = 0; x < kGrid; ++x) {
      // A row holds 501 vertices, so the first quad is a = 0, b = 1, c = 501, d = 502. Both
      // triangles wind the same way, which gives them normals along +y.
      uint32_t a = uint32_t(z * (kGrid + 1) + x), b = a + 1, c = a + kGrid + 1, d = c + 1;
      mesh->triangles.insert(mesh->triangles.end(), {a, c, b, b, c, d});
    }
  auto& terrain = w.CreateObject("terrain");
  terrain.AddComponent<MeshCollider>().sharedMesh = mesh;

  // The boxes take their random numbers before any mover exists, so the two flags do not change
  // how many numbers are drawn for them.
  Random& r = w.random();
  for (int i = 0; i < kProps; ++i) {
    auto& prop = w.CreateObject("prop");
    float x = r.Range(-450.0f, 450.0f), z = r.Range(-450.0f, 450.0f);
    Vec3 size{r.Range(1.0f, 5.0f), r.Range(1.0f, 6.0f), r.Range(1.0f, 5.0f)};
    // The centre goes up by half the height less 0.3 m, which sinks the base so that it does not
    // hang over a slope. A 4 m box is centred 1.7 m above the ground.
    prop.transform().SetPosition({x, Height(x, z) + size.y / 2 - 0.3f, z});
    prop.transform().SetRotation(Quat::Euler(0, r.Range(0.0f, 360.0f), 0));
    prop.AddComponent<BoxCollider>().size = size;
  }
  for (int i = 0; capsules && i < kCapsules; ++i) {
    auto& c = w.CreateObject("player");
    float x = -20.0f + 5.0f * i, z = 10.0f;
    c.transform().SetPosition({x, Height(x, z) + 1.5f, z});
    c.SetTag("Player");
    c.AddComponent<CharacterController>();
    c.AddComponent<Circler>().phase = float(i);
  }
  for (int i = 0; agents && i < kAgents; ++i) {
    auto& m = w.CreateObject("monster");
    float x = -50.0f + 5.0f * i, z = -30.0f;
    m.transform().SetPosition({x, Height(x, z), z});
    // As a child object the trigger travels with its agent. With agents 5 m apart and a 15 m
    // radius, neighbouring spheres overlap from the start.
    auto& vision = w.CreateObject("vision", &m);
    auto& trigger = vision.AddComponent<SphereCollider>();
    trigger.radius = 15;
    trigger.isTrigger = true;
    m.AddComponent<NavMeshAgent>().speed = 3.5f;
    m.AddComponent<Roamer>();
  }
}

std::unique_ptr<World> MakeWorld(const std::filesystem::path& cache, bool capsules, bool agents) {
  WorldOptions o;
  o.echoLog = false;
  o.captureLog = true;
  auto w = std::make_unique<World>(o);
  Physics::Install(*w);
  NavigationSettings s;
  s.cacheDir = cache;
  Navigation::Install(*w, s);
  w->Build([&] { BuildValley(*w, capsules, agents); });
  return w;
}

// Needs steps to be at least 1, which main ensures. The 50 settling steps are one simulated second
// and stay outside the measured time.
double MicrosPerStep(World& w, int steps) {
  for (int i = 0; i < 50; ++i) w.Step(0.02);  // settle: landings, first paths
  auto t0 = Steady::now();
  for (int i = 0; i < steps; ++i) w.Step(0.02);
  return std::chrono::duration<double, std::micro>(Steady::now() - t0).count() / steps;
}

}  // namespace

int main(int argc, char** argv) {
  int steps = argc > 1 ? std::atoi(argv[1]) : 1000;
  // atoi gives 0 for text that is not a number, so such an argument also ends up as 1000 steps.
  if (steps < 1) steps = 1000;
  auto cache =
      std::filesystem::temp_directory_path() / ("sb-physics-bench-" + std::to_string(::getpid()));
  // A directory left by an earlier process with the same id could turn the first bake into a cache
  // load.
  std::filesystem::remove_all(cache);

  auto world = MakeWorld(cache, true, true);
  auto t0 = Steady::now();
  bool baked = Navigation::Bake(*world);
  double bake = std::chrono::duration<double>(Steady::now() - t0).count();
  NavMeshBakeReport report = Navigation::lastBake(*world);
  if (!baked) {
    std::fprintf(stderr, "the bake failed\n");
    return 1;
  }
  auto again = MakeWorld(cache, false, false);
  t0 = Steady::now();
  Navigation::Bake(*again);
  double load = std::chrono::duration<double>(Steady::now() - t0).count();
  bool fromCache = Navigation::lastBake(*again).fromCache;

  std::printf("valley %.0f m x %.0f m: %zu input triangles, %d props, %d capsules, %d agents\n",
              kSize, kSize, report.triangles, kProps, kCapsules, kAgents);
  std::printf("navigation bake: %.3f s (%d tiles, %d polygons); %s: %.3f s\n", bake, report.tiles,
              report.polygons, fromCache ? "reload from cache" : "rebake (cache missed!)", load);

  double full = MicrosPerStep(*world, steps);
  double still = MicrosPerStep(*again, steps);
  // Each smaller world is freed before the next is built, so it holds no memory while the next is
  // timed. The full world stays for the agent count below.
  again.reset();
  auto capsulesOnly = MakeWorld(cache, true, false);
  double capsules = MicrosPerStep(*capsulesOnly, steps);
  capsulesOnly.reset();
  auto agentsOnly = MakeWorld(cache, false, true);
  double agents = MicrosPerStep(*agentsOnly, steps);
  int onMesh = 0;
  for (NavMeshAgent* a : world->FindObjectsOfType<NavMeshAgent>()) onMesh += a->isOnNavMesh();
  std::printf("per fixed step of 0.02 s, mean of %d steps:\n", steps);
  std::printf("  %.1f us  physics + navigation + the movers' own code (%d/%d agents on the mesh)\n",
              full, onMesh, kAgents);
  std::printf("  %.1f us  the %d capsules alone (each a move and a ground sphere cast)\n", capsules,
              kCapsules);
  std::printf("  %.1f us  the %d agents alone (each with a trigger sphere of 15 m radius)\n",
              agents, kAgents);
  std::printf("  %.1f us  the same valley with nothing moving\n", still);
  std::filesystem::remove_all(cache);
  return 0;
}
