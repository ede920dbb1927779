// What a bot knows of the match: only what its player could see on the screen. Positions of
// the objects in its line of sight, who of them lies down, its own health and what it holds,
// the item under the crosshair, and the notification line. Nothing here writes to the world.
#pragma once

#include <string>
#include <vector>

#include "bots/steering.h"
#include "platform/core.h"
#include "platform/math.h"
#include "platform/physics.h"

namespace sb::bots {

// Item kinds a bot cares about.
inline constexpr int kFirstAidKit = 3;
inline constexpr int kWheel = 5;
inline constexpr int kKey = 6;
inline constexpr int kGasoline = 10;
inline constexpr int kFlareGun = 11;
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
  int viewId = 0;  // the same on every client
  Vec3 position;
  bool down = false;  // lies on the ground, as its body shows
  float distance = 0;
};

// Something with a health that is not a player: what a bot shoots when it comes for it; and the
// scarecrow ("Enemy", without a health), which no shot stops but which strikes whoever it creeps
// up on: a bot keeps away from it.
struct SeenThreat {
  Ref<GameObject> object;
  Vec3 aimPoint;  // the middle of its body
  float distance = 0;
  bool shootable = true;  // it has a health that shots take down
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
  int wheelsOnCar = 0;  // wheel models fitted on the car
  // The locked cabin's door: where one stands before it, and whether its panel stands open.
  bool doorSeen = false;
  Vec3 doorStep;
  bool doorOpen = false;
  // The flag on the mountain's top, where the flare gun is fired.
  bool flarePointSeen = false;
  Vec3 flarePoint;
  // Each building's doorway: a step before it, and just inside, where what lies on the floor
  // comes into view.
  struct Doorway {
    Vec3 front, inside;
    Vec3 mouth;  // just before the doorway
    Ref<Transform> building;
    Vec3 halfSize;  // of its floor, in its own space
    // Whether `p` lies within its walls.
    bool Holds(Vec3 p) const;
    // How far along its back-to-front axis (+ towards the doorway) `p` lies.
    float Depth(Vec3 p) const;
    // How far to the side of the line through the doorway `p` lies.
    float Across(Vec3 p) const;
    // Whether `p` lies in the lane between the step before the doorway and the doorway.
    bool InApproach(Vec3 p) const;
  };
  std::vector<Doorway> buildings;
  float lookSensitivity = 2.0f;
  std::vector<SeenItem> items;      // nearest first
  std::vector<SeenAvatar> mates;    // nearest first
  std::vector<SeenThreat> threats;  // nearest first
};

struct SightSettings {
  float range = 80.0f;  // metres a bot sees in the snow
  // Landmarks of the valley every player knows: the broken car, the locked cabin's door, the
  // flag on the mountain and the buildings (each with its doorway on its front, +Z).
  std::string carName = "Car";
  std::string doorName = "LockedCabin/Door";
  std::string doorStepName = "LockedCabin/DoorTrigger";
  std::string flarePointName = "FlarePoint";
  std::vector<std::string> buildingNames = {"Cabin", "Shed", "LockedCabin"};
  // Only the bot's own body and hands (a cheap look between looks around).
  bool poseOnly = false;
};

// Looks at `world` from the local player's eyes.
Sight Look(World& world, const SightSettings& settings = {});

// Whether nothing but `target` (or its own parts) stands between `from` and `to`; only colliders
// on `layers` can stand there.
bool InLineOfSight(World& world, Vec3 from, Vec3 to, const GameObject* self,
                   const GameObject* target, uint32_t layers = kDefaultRaycastLayers);

}  // namespace sb::bots
