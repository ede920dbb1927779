// What the shipped valley costs a world: parsing it and making its assets (once a process),
// building it into a world, a frame of it standing still, and its navigation mesh baked
// afresh and loaded from the cache. Medians of several runs; the machine's load moves them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "content/content.h"
#include "platform/navigation.h"
#include "platform/physics.h"

namespace {

using namespace sb;
using Steady = std::chrono::steady_clock;

double Ms(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const int runs = 5;
  const auto cache = std::filesystem::temp_directory_path() /
                     ("snowbound-valley-bench-" + std::to_string(::getpid()));
  std::vector<double> parse, build, frame, bake, load;
  int tiles = 0, polygons = 0;
  std::size_t triangles = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Steady::now();
    Content::SceneBuilder field = PlayingField();
    auto t1 = Steady::now();
    parse.push_back(Ms(t0, t1));

    World w(WorldOptions{.name = "bench", .headless = true});
    Physics::Install(w);
    NavigationSettings ns;
    ns.cacheDir = cache;
    Navigation::Install(w, ns);
    auto t2 = Steady::now();
    field(w);
    w.Step(0.02);
    auto t3 = Steady::now();
    build.push_back(Ms(t2, t3));

    const int frames = 500;
    auto t4 = Steady::now();
    for (int f = 0; f < frames; ++f) w.Step(0.02);
    frame.push_back(Ms(t4, Steady::now()) / frames);

    std::filesystem::remove_all(cache);
    if (!Navigation::Bake(w)) return std::fprintf(stderr, "the valley does not bake\n"), 1;
    NavMeshBakeReport fresh = Navigation::lastBake(w);
    bake.push_back(fresh.seconds * 1000);
    tiles = fresh.tiles, polygons = fresh.polygons, triangles = fresh.triangles;
    if (!Navigation::Bake(w) || !Navigation::lastBake(w).fromCache)
      return std::fprintf(stderr, "the bake was not cached\n"), 1;
    load.push_back(Navigation::lastBake(w).seconds * 1000);
  }
  std::filesystem::remove_all(cache);
  std::printf("valley, medians of %d runs:\n", runs);
  std::printf("  parse the scene and make its assets  %8.1f ms (once a process)\n", Median(parse));
  std::printf("  build it into a world                %8.1f ms\n", Median(build));
  std::printf("  one frame of it, nobody moving       %8.3f ms\n", Median(frame));
  std::printf(
      "  bake the navigation mesh             %8.1f ms (%d tiles, %d polygons, from %zu "
      "triangles)\n",
      Median(bake), tiles, polygons, triangles);
  std::printf("  load the bake from the cache         %8.1f ms\n", Median(load));
  return 0;
}
