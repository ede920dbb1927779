// Baking a tiled navigation mesh with Recast, and its on-disk cache.
#pragma once

#include <DetourNavMesh.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/navigation.h"

namespace sb::nav {

// World-space triangles, three indices each, and the box the bake keeps to (the scene's
// NavMeshBounds) when `bounded`.
struct BakeInput {
  std::vector<float> verts;
  std::vector<int> tris;
  bool bounded = false;
  float bmin[3] = {}, bmax[3] = {};
  std::size_t triangleCount() const { return tris.size() / 3; }
};

struct BakedTile {
  int x = 0, y = 0;
  std::vector<unsigned char> data;  // Detour tile data
};

struct BakedMesh {
  dtNavMeshParams params{};
  std::vector<BakedTile> tiles;
  int polygons = 0;
};

void CollectGeometry(World& world, const NavigationSettings& s, BakeInput& out);
uint64_t HashInput(const BakeInput& in, const NavigationSettings& s);
bool BuildTiles(const BakeInput& in, const NavigationSettings& s, BakedMesh& out, Log& log);

// The cache file is replaced atomically; a load checks everything it reads.
bool SaveCache(const std::filesystem::path& file, uint64_t hash, const BakedMesh& mesh,
               std::string& error);
bool LoadCache(const std::filesystem::path& file, uint64_t hash, BakedMesh& mesh,
               std::string& error);

// A Detour mesh holding copies of the tiles; nullptr (and `error`) when Detour refuses them.
dtNavMesh* MakeNavMesh(const BakedMesh& mesh, std::string& error);

}  // namespace sb::nav
