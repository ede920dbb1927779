// The hats and facial objects players can wear, as procedural meshes placed on the head bone.
#pragma once

#include "platform/data.h"

namespace sb {

// Adds the meshes "HatBeanie", "HatTopHat", "HatTrapper", "HatCowboy", "HatCrown", "HatViking",
// "FaceGlasses", "FaceGoggles", "FaceMask", "FaceMoustache", "FaceClownNose", "FaceScarf".
// Each sits in the head joint's space of the avatar rig: the head's box spans y 0.02 to 0.28,
// x and z -0.12 to 0.12, and faces +z.
void AddCosmeticMeshes(Assets& assets);

}  // namespace sb
