// The valley's ground and the box around it, apart from the rest of the valley so that the
// room server's policy can name the box without the scene's headers.
#pragma once

#include "platform/render.h"

namespace sb {

// The shape of the valley's ground; the "Terrain" mesh and collider are made from it.
inline constexpr procedural::TerrainOptions kValleyTerrain{.cells = 125,
                                                           .cellSize = 8,
                                                           .height = 60,
                                                           .seed = 11,
                                                           .peakX = 60,
                                                           .peakZ = 230,
                                                           .peakHeight = 80,
                                                           .peakRadius = 160};

// The box that holds the valley's ground and whatever stands, walks or is put down on it: the
// ground's width, and from its lowest to its highest point as TerrainHeight makes them (the
// floor less 0.75 m of roughness; up to 1.4 times the rise above the floor, the same roughness
// and the mountain's height), with room below for what sinks into it and above for trees,
// roofs and jumps. The room server keeps positions that players send inside it.
struct ValleyExtent {
  Vec3 min, max;
};
constexpr ValleyExtent ExtentOf(const procedural::TerrainOptions& t) {
  const float half = t.cells * t.cellSize * 0.5f + 2;
  return {{-half, t.valleyFloor - 0.75f - 5, -half},
          {half, t.valleyFloor + 1.4f * t.height + 0.75f + t.peakHeight + 20, half}};
}
inline constexpr ValleyExtent kValleyExtent = ExtentOf(kValleyTerrain);

}  // namespace sb
