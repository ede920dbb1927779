// The hazards' assets and network templates: the player's view volume that finds the scarecrow,
// the flare and its launcher, the thrown propane tank and the explosion, as data compiled into
// the program.
#pragma once

#include <memory>
#include <string_view>

#include "platform/core.h"
#include "platform/data.h"

namespace sb {

// The data files compiled into the program ("flarebullet.json", ...).
std::string_view HazardContentFile(std::string_view name);

// The local templates besides the network's ("flarebullet", "propaneThrowable"): the
// launcher's own flare, its muzzle flash and the explosion effect.
inline constexpr std::string_view LauncherFlareTemplate = "LauncherFlare";
inline constexpr std::string_view MuzzleFlashTemplate = "FlareMuzzle";
inline constexpr std::string_view ExplosionTemplate = "Explosion";

// The collision mesh "ViewVolume" (a player's view: a pyramid from the eye, 60 degrees high and
// 92 wide, 60 m deep), the meshes "Flare", "FlareLauncher", "FlareRound", the sounds
// "FlareBurning", "FlareReload", "FlarePickup", "Explosion" and the launcher's clips "Shoot",
// "Reload" and "noAmmo" (assets "LauncherShoot", "LauncherReload", "LauncherNoAmmo").
void AddHazardAssets(Assets& assets);

// Adds "flarebullet", "propaneThrowable" and the local templates above. Throws naming the place
// when a template does not fit the types.
void AddHazardTemplates(Content& content, std::shared_ptr<const TypeRegistry> types,
                        std::shared_ptr<const Assets> assets);

}  // namespace sb
