// What the game's calls claim, as numbers the room server checks them by: the weapons' damage,
// reach and fire rate by the item kind held, the monsters' blows, the first-aid kit's reach, the
// car's parts and place, the flare point, and which ending needs what. The numbers are the
// shipped content's own (player.json, the monsters' templates, valley.json); a test holds each
// of them to the content, so a change there that is not made here fails. The server turns them
// into its rules through UseGamePolicy (apps/game-policy); clients never read this table.
#pragma once

#include <array>
#include <cstdint>

#include "net/messages.h"
#include "platform/math.h"

namespace sb::msg::claims {

// A firearm, by the item kind whose held model fires it: each hit of a round is one ApplyDamage
// of minDamage..maxDamage (the template's maxDamage is exclusive, this one is not) on what the
// ray from the shooter's eyes met within `reach` metres; a round every `roundSeconds` at most.
struct Weapon {
  int32_t held;
  int32_t minDamage;
  int32_t maxDamage;
  float reach;
  float roundSeconds;
  int hitsPerRound;
};
// Pistol, shotgun (eight pellets a round) and rifle; the flare gun deals no damage (its round is
// a networked flare).
inline constexpr std::array<Weapon, 3> kWeapons{{
    {0, 10, 20, 25.0f, 0.3f, 1},
    {1, 6, 12, 15.0f, 0.9f, 8},
    {2, 30, 45, 60.0f, 1.2f, 1},
}};

// A monster's blow, sent by the master on the victim's avatar: the damage of its kind
// (attackDamage, truncated) within its reach (attackDistance) of a monster's scene object.
struct Blow {
  int32_t damage;
  float reach;
};
// SmallMutant, RinoMonster, SxiEyes, Vladimir (in the order of the monsters' template list) and
// the scarecrow.
inline constexpr std::array<Blow, 5> kBlows{{
    {8, 1.6f},
    {25, 2.6f},
    {20, 2.0f},
    {40, 4.0f},
    {25, 1.6f},
}};

// Healing: the first-aid kit's holder plays "Saving" on its avatar, and every player within
// `kHealReach` of it heals itself (the heal is ApplyDamage(kHealingAmount), which the game
// applies where it is decided and never sends).
inline constexpr int32_t kItemFirstAidKit = 3;
inline constexpr std::string_view kHealAnimation = "Saving";
inline constexpr float kHealReach = 5.0f;

// The car: each RpcSyncWheels(false) is a wheel, RpcSyncWheels(true) the gasoline, brought by
// the player carrying it into the car's trigger (a box of 4.2 x 6.4 m on the ground around
// `kCarPlace`, turned; `kCarReach` is its half diagonal). Ending 0 (1) needs all of them.
inline constexpr Vec3 kCarPlace{14, 0, -151};
inline constexpr float kCarReach = 3.83f;
inline constexpr int kWheelsNeeded = 3;
inline constexpr int kGasolineNeeded = 1;

// The flare point: ending 2 (3) when the flare gun's carrier stands in its sphere.
inline constexpr Vec3 kFlarePlace{60, 0, 226};
inline constexpr float kFlareReach = 5.0f;

// How far positions may lag behind what a client saw when it sent a call: the avatars' and
// monsters' synced positions arrive 10 times a second and are shown interpolated, so the
// shooter saw its target, and the server sees both, up to this long ago. Every reach gains
// what the fastest mover (a sprinting player, 6 m/s) covers in it at both ends, and the
// tallest body's height above its root (Vladimir's, 4 m).
inline constexpr float kLagSeconds = 0.75f;
inline constexpr float kFastestSpeed = 6.0f;
inline constexpr float kTallestBody = 4.0f;
inline constexpr float kReachSlack = 2 * kFastestSpeed * kLagSeconds + kTallestBody;

}  // namespace sb::msg::claims
