// The game's scenes and templates, built from the data files compiled into the program.
#pragma once

#include <memory>

#include "net/messages.h"
#include "platform/core.h"
#include "platform/data.h"

namespace sb {

// Every component type the game's data may name.
std::shared_ptr<TypeRegistry> GameTypes();
// The shared assets the data names: the microphone button's images, the join, leave and
// notification sounds, the avatar's and the valley's meshes, colliders and sounds.
std::shared_ptr<Assets> GameAssets();

// Scene 0 (start-up), scene 1 (the playing field, "valley.json", then the lobby and the game
// hub, "main_scene.json"), the lobby rows and the avatar. Headless worlds, tests
// and the window all play the same valley.
std::shared_ptr<Content> GameContent();

// The playing field alone ("valley.json", the part of scene 1 that is not the lobby or the
// hub), for worlds that play without the menu: it brings the ground, the start point, the
// items and all the rest a match stands on.
Content::SceneBuilder PlayingField();

// A data file compiled into the program ("main_scene.json").
std::string_view ContentFile(std::string_view name);

}  // namespace sb
