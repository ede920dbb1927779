// What a game's remote calls claim, as settings the room server checks them by before relaying
// them (server_checks.cpp): who holds what, where the avatars and the world's creatures stand,
// who can still act, and what the room has been brought. The server knows no game: these rules
// name the game's calls, items and places, and a game fills them in (the snowbound game
// through UseGamePolicy). Off unless `on`.
//
// Facts come from what the server relays anyway: a player's avatar is its object of
// `avatarTemplate` at its last synced position; what it holds is the last `holdCall(kind)` on
// that avatar (-1: nothing), and what it let go of lately counts for `releaseSeconds` more
// (the game empties the hands before it says what the item was used for); a player can act
// while its property `stateProperty` is absent, not a whole number, or `ableState`; a
// creature stands where the master last synced its scene object (the master moves them all, so
// which creature is which matters not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/math.h"

namespace sb::server {

struct ClaimRules {
  bool on = false;
  std::string avatarTemplate;
  std::string holdCall;
  double releaseSeconds = 2;
  std::string stateProperty;
  int32_t ableState = 0;
  // Added to every reach: what positions may lag behind what the sender saw.
  float slack = 0;

  // Damage (`damageCall(amount)` on the target): positive amounts on one's own avatar always
  // pass (a fall); others come from a player who can act and holds a weapon that deals that
  // amount within its reach of the target, at most at its rate (`roundsBurst` rounds may
  // arrive together; the rounds fill from the player's join); or, from the master, as a creature's
  // blow within its reach. The healing amount only from the healer's holder within `healReach`;
  // other negative amounts never.
  std::string damageCall;
  struct Weapon {
    int32_t held = -1;
    int32_t minDamage = 0;
    int32_t maxDamage = 0;
    float reach = 0;
    float roundSeconds = 1;
    int hitsPerRound = 1;
  };
  std::vector<Weapon> weapons;
  double roundsBurst = 2;
  struct Blow {
    int32_t damage = 0;
    float reach = 0;
  };
  std::vector<Blow> blows;
  std::size_t maxCreatures = 256;
  int32_t healAmount = 0;
  int32_t healerHeld = -1;
  float healReach = 0;
  // `animCall(healAnimation)` heals around its sender: only from the healer's holder.
  std::string animCall;
  std::string healAnimation;

  // Parts brought to one place: `partCall(flag)` from the player carrying the part whose flag
  // it is, within `partReach` of `partPlace` (on the ground plane); each carried part counts
  // once.
  std::string partCall;
  struct Part {
    bool flag = false;
    int32_t held = -1;
    int needed = 0;
  };
  std::vector<Part> parts;
  Vec3 partPlace{};
  float partReach = 0;

  // Endings (`endCall(ending)`): before the room's first one each needs its state; after it,
  // the rest pass unchecked (every client sends what it saw and shows the first, and the
  // carrier may have walked on by the time a far copy saw it arrive).
  std::string endCall;
  struct Ending {
    enum class Needs { Parts, HolderAt, NobodyAble };
    int32_t first = 0, last = 0;  // the ending numbers it covers
    Needs needs = Needs::Parts;
  };
  std::vector<Ending> endings;
  // HolderAt: some player of the room holds `holderHeld` within `holderReach` of `holderPlace`.
  int32_t holderHeld = -1;
  Vec3 holderPlace{};
  float holderReach = 0;
  // NobodyAble: from the master, while no player of the room can act, or did so within
  // `ableGraceSeconds` (a revive that raced the master's count).
  double ableGraceSeconds = 1;
};

}  // namespace sb::server
