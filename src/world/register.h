// Makes the world's component types known to scene and template data, and adds the assets they
// name.
#pragma once

namespace sb {

class Assets;
class TypeRegistry;

// ColdSystem (also an owner-only script type), FrostEffect, Campfire, BlizzardSystem, WindZone,
// FollowListener and AmbientSystem, each with its public fields.
void RegisterWorldTypes(TypeRegistry& types);

// The frost overlay's "Frost" image and "FrostNormals" map, the blizzard's "BlizzardWind" and
// the valley's distant sounds "AmbientHowl", "AmbientCrack", "AmbientCaw", "AmbientRumble",
// "AmbientCreak" and "AmbientHoot", all made procedurally.
void AddWorldAssets(Assets& assets);

}  // namespace sb
