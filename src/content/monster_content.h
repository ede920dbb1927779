// The monsters of the playing field: their templates, animator controllers, sounds and rigs as
// data compiled into the program, and their places in the valley.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "platform/core.h"
#include "platform/data.h"

namespace sb {

// The four hunting kinds, by template name, in the order their scene view ids are given.
inline constexpr std::array<std::string_view, 4> kMonsterTemplates{"SmallMutant", "RinoMonster",
                                                                   "SxiEyes", "Vladimir"};
// The scene view ids of the valley's monsters: kMonsterViewIds + the kind's index above.
inline constexpr int kMonsterViewIds = 300;

// The data files compiled into the program ("sxi_eyes.json", "sxi_eyes_animator.json", ...).
std::string_view MonsterContentFile(std::string_view name);

// Every component type the monsters' data names: the monsters' own and their rig.
void RegisterMonsterContentTypes(TypeRegistry& types);

// The animator controllers "SmallMutantAnimator", "RinoMonsterAnimator", "SxiEyesAnimator",
// "VladimirAnimator" and the sounds "<Kind>Step0".."<Kind>Step2", "<Kind>Attack",
// "<Kind>Death", "<Kind>Hit". Throws naming the file when a controller is broken.
void AddMonsterAssets(Assets& assets);

// Adds the templates named in kMonsterTemplates. Throws naming the place when a template does
// not fit the types.
void AddMonsterTemplates(Content& content, std::shared_ptr<const TypeRegistry> types,
                         std::shared_ptr<const Assets> assets);

// Builds one monster of each kind into the main scene, every client alike: each stands under
// its spawn point "MonsterSpawns/<Kind>" (which puts it on the ground) with its view id, the
// small mutant comes back there, the rhino patrols the children of "Waypoints", and the
// ending's list (GameManager.mutants) names the three kinds that stay dead. A world without the
// spawn points gets none. Returns the monsters built, in kMonsterTemplates order.
std::vector<GameObject*> PlaceMonsters(World& world);

}  // namespace sb
