// The valley's ambient sounds: now and then a random sound at a random place, the same sound at
// the same place for everyone.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio.h"
#include "platform/core.h"

namespace sb {

// On a scene object with its own NetworkIdentity, through which RpcPlayAmbient travels. Every
// frame on the master client alone: while `cooldown` is above 0 it runs down; otherwise the
// master draws a place (x in [-500, 500), y in [-100, 100), z in [-500, 500), whole metres, in
// that order), sets `cooldown` to `playRate` plus a whole number in [-5, 5), draws a clip index
// in [0, ambients.size()) and sends RpcPlayAmbient(place, index) to everyone, itself included.
// So the first sound plays on the master's first frame, and a `playRate` of 5 or less can give
// a cooldown at or below 0: the next sound then follows on the next frame.
//
// RpcPlayAmbient on every client moves `_as`'s object to the place and plays that clip from its
// start, cutting off what played. The index comes from the network: one outside `ambients`
// plays nothing and is logged (the first time only), whoever sent it. An empty list is a
// set-up error: the master logs it once and sends nothing.
class AmbientSystem : public Component {
 public:
  Ref<AudioSource> _as;                // moved to where the sound plays; set in the scene
  std::vector<AudioClipRef> ambients;  // set in the scene
  float playRate = 0;                  // seconds; set in the scene
  float cooldown = 0;

  // The box the places are drawn from, whole metres, upper bounds excluded.
  static constexpr int kHalfWidth = 500, kHalfHeight = 100;
  static constexpr int kJitter = 5;  // the cooldown is playRate + [-5, 5)

  // One draw of the master's: the place, the next cooldown and the clip index, in that order
  // from `rng`.
  struct Choice {
    Vec3 pos;
    float cooldown = 0;
    int32_t id = 0;
  };
  Choice Choose(Random& rng) const;

  void Awake() override;
  void Update() override;
  void RpcPlayAmbient(Vec3 pos, int32_t id);

 private:
  bool IsMaster() const;
  bool warnedIndex_ = false;
  bool warnedEmpty_ = false;
};

}  // namespace sb
