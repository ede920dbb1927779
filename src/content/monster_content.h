// The monsters of the playing field: their templates, animator controllers, sounds and rigs as
// data compiled into the program, and their places in the valley.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/core.h"
#include "platform/data.h"

namespace sb {

// A hunting kind's data: its template name (which also names its sounds, "<name>Step0" and the
// like, and its spawn point "MonsterSpawns/<name>"), and the compiled-in files of its template
// and its animator controller (a kind may share another kind's).
struct MonsterKind {
  std::string_view name;
  std::string_view templateFile;
  std::string_view controllerFile;
};

// The hunting kinds, in the order their scene view ids are given. A new kind is one row here
// (with its two files in the embed list), beside its behaviour in the monsters library.
inline constexpr std::array kMonsterKinds{
    MonsterKind{"SmallMutant", "small_mutant.json", "small_mutant_animator.json"},
    MonsterKind{"RinoMonster", "rino_monster.json", "rino_animator.json"},
    MonsterKind{"SxiEyes", "sxi_eyes.json", "sxi_eyes_animator.json"},
    MonsterKind{"Vladimir", "vladimir.json", "vladimir_animator.json"},
};

// The kinds' template names, in kMonsterKinds order.
inline constexpr auto kMonsterTemplates = [] {
  std::array<std::string_view, kMonsterKinds.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kMonsterKinds[i].name;
  return names;
}();
// The scene view ids of the valley's monsters: kMonsterViewIds + the kind's index above.
inline constexpr int kMonsterViewIds = 300;

// The data files compiled into the program ("sxi_eyes.json", "sxi_eyes_animator.json", ...).
std::string_view MonsterContentFile(std::string_view name);

// Every component type the monsters' data names: the monsters' own and their rig.
void RegisterMonsterContentTypes(TypeRegistry& types);

// Each kind's animator controller ("SmallMutantAnimator", "RinoMonsterAnimator", "SxiEyesAnimator",
// "VladimirAnimator") and the sounds "<Kind>Step0".."<Kind>Step2", "<Kind>Attack",
// "<Kind>Death", "<Kind>Hit". Throws naming the file when a controller is broken.
void AddMonsterAssets(Assets& assets);

// Adds the kinds' templates. Throws naming the place when a template does
// not fit the types.
void AddMonsterTemplates(Content& content, std::shared_ptr<const TypeRegistry> types,
                         std::shared_ptr<const Assets> assets);

// Builds one monster of each kind into the main scene, every client alike: each stands under
// its spawn point "MonsterSpawns/<Kind>" (which puts it on the ground) with its view id, a kind
// that does not stay dead (the small mutant) comes back there, every kind is given the children
// of "Waypoints" to patrol (the rhino does), and the ending's list (GameManager.mutants) names
// the kinds that stay dead. A world without the
// spawn points gets none. Returns the monsters built, in kMonsterTemplates order.
std::vector<GameObject*> PlaceMonsters(World& world);

}  // namespace sb
