// What a bot knows of the match: only what its player could see on the screen. Positions of
// the objects in its line of sight, who of them lies down, its own health and what it holds,
// the item under the crosshair, and the notification line. Nothing here writes to the world.
#pragma once

#include <string>
#include <vector>

#include "bots/steering.h"
#include "platform/core.h"
#include "platform/math.h"

namespace sb::bots {

// Item kinds a bot cares about.
inline constexpr int kFirstAidKit = 3;
inline constexpr int kWheel = 5;
inline constexpr int kKey = 6;
inline constexpr int kGasoline = 10;
bool IsFirearm(int kind);  // pistol, shotgun, rifle
bool IsCarPart(int kind);  // wheel, gasoline

struct SeenItem {
  Ref<GameObject> object;
  int kind = 0;
  Vec3 position;
  float distance = 0;
};

struct SeenAvatar {
  Ref<GameObject> object;
  Vec3 position;
  bool down = false;  // lies on the ground, as its body shows
  float distance = 0;
};

// Something with a health that is not a player: what a bot shoots when it comes for it.
struct SeenThreat {
  Ref<GameObject> object;
  Vec3 aimPoint;  // the middle of its body
  float distance = 0;
};

struct Sight {
  bool playing = false;  // the local avatar exists, is active and is this client's
  Ref<GameObject> avatar;
  Pose pose;
  float health = 0;
  bool down = false;
  int heldKind = -1;  // -1: empty hands
  Ref<GameObject> held;
  Ref<GameObject> underCrosshair;  // the item the label in the middle of the screen names
  std::string notification;        // the message line's text while it shows
  bool carSeen = false;
  Vec3 car;
  float lookSensitivity = 2.0f;
  std::vector<SeenItem> items;      // nearest first
  std::vector<SeenAvatar> mates;    // nearest first
  std::vector<SeenThreat> threats;  // nearest first
};

struct SightSettings {
  float range = 80.0f;  // metres a bot sees in the snow
  // The broken car, a landmark of the valley every player knows.
  std::string carName = "Car";
};

// Looks at `world` from the local player's eyes.
Sight Look(World& world, const SightSettings& settings = {});

// Whether nothing but `target` (or its own parts) stands between `from` and `to`.
bool InLineOfSight(World& world, Vec3 from, Vec3 to, const GameObject* self,
                   const GameObject* target);

}  // namespace sb::bots
