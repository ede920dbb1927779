// The snowbound valley behind the main menu: terrain, firs, rocks, cabins, the broken car, a
// campfire with its light, flames and crackle, falling snow and the wind. Procedural stand-ins
// built in code until the main scene carries them as data.
#pragma once

#include <cstdint>

#include "platform/core.h"

namespace sb {

// Builds the valley into `w` after the main scene's own objects: the lobby's "Lobby Camera"
// then circles the campfire, and the snow follows whichever camera shows the valley. The same
// seed places the same trees and rocks.
void BuildValley(World& w, uint64_t seed);

}  // namespace sb
