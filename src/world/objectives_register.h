// Makes the escape objectives and the world utilities known to scene and template data, and
// adds the assets and the built-in template they use.
#pragma once

#include <memory>

namespace sb {

class Assets;
class TypeRegistry;
struct Content;

// CarParts, Door, EscapePlace, FlareGun, ShootFlareHere, NoteSay, Gora, Compass, ConeCollider,
// CameraRotate, ThirdPersonCamera, SwingObject, swayc, Flashlight_PRO, InCheck, ColliderTest,
// THC6_ctrl, IgnoreUiRaycastWhenInactive and DebugAidsSwitch, each with its public fields;
// swayc and Flashlight_PRO also as owner-only scripts of the avatar.
void RegisterObjectiveTypes(TypeRegistry& types);

// The locked door's controller "CabinDoor" (the bool "unlocked" swings the child "Door" open),
// the unit cone "ConeCollider", the compass strip "CompassStrip", the crow "Crow" and the
// flashlight's click "FlashlightClick".
void AddObjectiveAssets(Assets& assets);

// The built-in template "Prefab/ConeCollider": an object drawing the unit cone.
void AddObjectiveTemplates(Content& content, std::shared_ptr<const Assets> assets);

}  // namespace sb
