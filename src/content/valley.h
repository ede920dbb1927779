// The snowbound valley behind the main menu: terrain, firs, rocks, cabins, the broken car, a
// campfire with its light, flames and crackle, falling snow and the wind. Procedural stand-ins
// built in code until the main scene carries them as data.
#pragma once

#include <cstdint>

#include "platform/core.h"
#include "platform/render.h"

namespace sb {

// The valley's ground; the "Terrain" mesh and its collider are made from it.
inline constexpr procedural::TerrainOptions kValleyTerrain{
    .cells = 96, .cellSize = 6, .height = 45, .seed = 11};

// The box that holds the valley's ground and whatever stands, walks or is put down on it: the
// ground's width, and from its lowest to its highest point as TerrainHeight makes them (the
// floor less 0.75 m of roughness, up to 1.4 times the rise above the floor plus the same
// roughness), with room below for what sinks into it and above for trees, roofs and jumps.
// The room server keeps positions that players send inside it.
struct ValleyExtent {
  Vec3 min, max;
};
constexpr ValleyExtent ExtentOf(const procedural::TerrainOptions& t) {
  const float half = t.cells * t.cellSize * 0.5f + 2;
  return {{-half, t.valleyFloor - 0.75f - 5, -half},
          {half, t.valleyFloor + 1.4f * t.height + 0.75f + 20, half}};
}
inline constexpr ValleyExtent kValleyExtent = ExtentOf(kValleyTerrain);

// Builds the valley into `w` after the main scene's own objects: the lobby's "Lobby Camera"
// then circles the campfire, and the snow follows whichever camera shows the valley. The same
// seed places the same trees and rocks.
void BuildValley(World& w, uint64_t seed);

}  // namespace sb
