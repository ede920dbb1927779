// The propane tank's explosion: a thrown tank goes off five seconds after it was created, one
// lying in the world when a shot hits it; the blast hurts what this client owns within 7.5 m and
// shakes and pushes the local player within 100 m.
#pragma once

#include <string>

#include "net/messages.h"
#include "platform/core.h"

namespace sb {

// On every propane tank, lying (with an Item) or thrown (without). Each client explodes its own
// copy by itself: it damages only the Health objects it owns (so each is hurt by exactly one
// client, its owner), shakes and pushes only its own player, and removes its own copy. The
// thrower's copy of a thrown tank goes out of sight at once but is removed from the room a
// little later (`kThrownRemovalDelay`): its removal reaches the other clients, and must not take
// their copies before their own fuses have run.
class Explode : public Component {
 public:
  std::string explosiveParticle;  // template of the explosion effect, created on this client
  float explosionPower = 5;

  static constexpr float kFuse = 5;          // seconds from a thrown tank's creation
  static constexpr float kRadius = 7.5f;     // what the blast hurts
  static constexpr int32_t kDamage = 3333;   // to every Health it reaches, per collider
  static constexpr float kShakeRange = 100;  // who is pushed and shaken (strictly within)
  static constexpr float kMaximumStress = 0.5f;
  static constexpr float kEffectLife = 4;  // seconds before the effect is removed
  static constexpr float kThrownRemovalDelay = 3;

  void Awake() override;
  void Start() override;
  // The explosion on this client; also the handler of the remote call BoomExplode, which a shot
  // on a lying tank sends to every client. A copy goes off once.
  void BoomExplode();
  // The push and shake of the local player, by its distance from this tank.
  void ShakeShake();
  bool exploded() const { return exploded_; }

 private:
  Sequence Fuse();
  void Damage();
  void Remove();
  bool exploded_ = false;
};

}  // namespace sb
