// Makes the hazards' component types known to scene and template data: flares, the launcher and
// its rounds, the propane tanks' explosion, the held tank's throw and the push it gives.
#pragma once

namespace sb {

class TypeRegistry;

// flarebullet, Flaregun, flareround, Explode, Explosive and ImpactReceiver with their public
// fields, and the clip-based "ClipAnimation" (its clips asset names) when nothing named it yet.
void RegisterHazardTypes(TypeRegistry& types);

}  // namespace sb
