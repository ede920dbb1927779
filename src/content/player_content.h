// The "Player" avatar: its template, animator controllers, clips, sounds and meshes as data.
#pragma once

#include <memory>
#include <string_view>

#include "platform/core.h"
#include "platform/data.h"
#include "platform/render.h"

namespace sb {

// Builds the avatar's body rig (hips, spine, head, arms, legs) below its object when it wakes,
// so that the animator finds its bones.
class AvatarRig : public Component {
 public:
  Color color{0.55f, 0.3f, 0.22f, 1};
  // The rig's build: in the data 0 a player, 1 the six-eyed monster (the menu's SixEyes), 2 the
  // scarecrow.
  procedural::RigKind kind = procedural::RigKind::Avatar;
  void Awake() override;
};

// The data files compiled into the program ("player.json", "player_animator.json", ...).
std::string_view PlayerContentFile(std::string_view name);

// Every component type the avatar's data names: physics, network, sound, render, player types,
// the world's (body temperature, frost, weather), the animator, the voice playback and the rig.
void RegisterAvatarTypes(TypeRegistry& types);

// The avatar's shared assets: the controllers "PlayerAnimator" and "FirstPersonView", the sounds
// ("Footstep0".."Footstep3", "Jump", "Land", "Shot", "FlareShot"), the held-item meshes, the
// hats and facial objects, and the world's (the frost images, the blizzard's wind and the
// valley's sounds, AddWorldAssets).
// Throws when a controller document is broken.
void AddPlayerAssets(Assets& assets);

// Adds the "Player" template. Throws naming the place when the template does not fit the types.
void AddPlayerTemplate(Content& content, std::shared_ptr<const TypeRegistry> types,
                       std::shared_ptr<const Assets> assets);

// Types, assets and the template together, for programs and tests that need just the avatar.
std::shared_ptr<Content> PlayerContent();

}  // namespace sb
