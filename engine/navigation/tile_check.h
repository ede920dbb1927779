// Checking a Detour tile before Detour sees it: addTile and every later query trust the
// tile's counts and indices, so a tile read from a file must hold nothing they would follow
// out of bounds.
#pragma once

#include <DetourNavMesh.h>

#include <cstddef>
#include <string>

namespace sb::nav {

// True when `data` is a whole tile of the current Detour format for grid cell (x, y) of a
// mesh with `params`: the sections its header counts fill the data exactly, every vertex,
// neighbour, detail and tree index stays inside its section, and its numbers are finite.
// Otherwise false, with the first fault in `why`.
bool CheckTile(const unsigned char* data, std::size_t size, const dtNavMeshParams& params, int x,
               int y, std::string& why);

}  // namespace sb::nav
