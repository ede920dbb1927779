// Makes the player's component types known to scene and template data.
#pragma once

namespace sb {

class TypeRegistry;

// FirstPersonController (with its look, bob and landing-dip settings), PlayerSEtup,
// PlayerAnimator, PlayerMove, Health, FirstAidKit, Item, UseObjects, Weapon,
// DecalPool, HeldView and the explosive marker Explode, each with its public fields.
void RegisterPlayerTypes(TypeRegistry& types);

}  // namespace sb
