// The one damage and healing entry of players (and later monsters): ApplyDamage(int).
#pragma once

#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/core.h"

namespace sb {

// For now it keeps the running sum of damage on every copy and, on the owner's copy, bounds it
// and gives the movement controller its adrenaline boost; downing, bleeding, the blood overlay
// and death follow with the rest of the player's health.
class Health : public Component {
 public:
  float maxHealth = 100;
  float health = 100;
  bool downNeedsPickup = false;
  AudioSource* gotHit = nullptr;
  bool deathAnimation = false;
  Transform* respawnPoint = nullptr;
  bool bleeding = false;
  Animator* _anim = nullptr;
  float downTimer = 0;

  void Awake() override;
  void ApplyDamage(int32_t damage);
};

}  // namespace sb
