// The one damage and healing entry of players and monsters, ApplyDamage(int), with the local
// player's downing, bleeding, revival and death, and the first-aid kit that heals.
#pragma once

#include <array>
#include <string>

#include "net/outcome.h"
#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/core.h"
#include "platform/navigation.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace sb {

class MonsterBehaviour;
class UseObjects;

// Positive amounts hurt, negative ones heal; -100 (`msg::kHealingAmount`) is the healing call
// that also stops bleeding and revives. Every copy subtracts; only the owner reacts (down,
// bleeding, death).
//
// The owner of an avatar also publishes its current health as the player property "Health"
// (hundredths, at most ten times a second while it changes), and other clients' copies take
// that value when it arrives: healing, cold and fall damage happen on the owner alone, so a
// revived player would otherwise stay dead on everyone else's copy. A reloaded page's avatar,
// which the room kept (`NetworkIdentity::restored`), starts from those properties: as hurt as
// it was, down when it was down, watching the others when its player had died.
class Health : public Component, public NetworkCallbacks, public DownState {
 public:
  float maxHealth = 100;
  float health = 100;
  bool downNeedsPickup = false;
  // A monster that has been killed (or a player waiting for help) counts as down at the end.
  bool IsDown() const override { return downNeedsPickup; }
  Ref<AudioSource> gotHit;
  bool deathAnimation = false;
  Ref<Transform> respawnPoint;
  Ref<NavMeshAgent> nav;
  // A monster's behaviour, whatever its kind (the data names it by kind: "mutant", "rino", "six",
  // "vlad"); empty on players. Its kind's rules say how it takes a hit and its death.
  Ref<MonsterBehaviour> monster;
  Ref<Image> bloodVisual;
  bool bleeding = false;
  Ref<Animator> _anim;
  Ref<UseObjects> use;
  float downTimer = 0;

  void Awake() override;
  void Start() override;
  void LateUpdate() override;

  void ApplyDamage(int32_t damage);
  void Down();
  void Recover();
  void Dead();
  // Bound to the monsters' animations.
  void BodyDisappear();
  void GotHitOn();
  void GotHitOff();

  // Publishing the owner's value to the other copies.
  void OnPlayerPropertiesUpdate(const Player& target, const Properties& changed) override;
  static constexpr std::string_view kHealthProperty = "Health";
  // Set (true) by the owner when its player died, so that a reloaded page that takes the slot
  // back watches the others instead of lying down again to be revived.
  static constexpr std::string_view kDeadProperty = "Dead";

 private:
  void TakeKeptHealth();
  // On a mirror: once its owner says the player died, the copy goes where the owner's went (the
  // parking place, inactive). The owner parks its avatar and deactivates it in the same frame, so
  // no position update follows; without this the body stayed solid where the player died, in a
  // doorway perhaps, and the monsters kept striking it. True when it did.
  bool ParkIfDead(const Properties& properties);
  bool Owned() const;
  // Whether this is the local player's own Health: only that one holds the blood overlay (taken
  // at start), and only it goes down, bleeds and warns; any other owned carrier is a monster.
  bool LocalPlayersOwn() const { return static_cast<bool>(bloodVisual); }
  // The owner's reactions after the subtraction: the local player's to `damage` (healing,
  // bleeding, the hit, going down); a monster's at 0 health or below (its death announced, its
  // behaviour off and, where its kind stays dead, marked down, its agent off).
  void PlayerTakes(int32_t damage);
  void MonsterTakes();
  void Publish();
  // Armed on going down: 60, 45, 30, 15 and 6 seconds left.
  std::array<bool, 5> warnings_{};
  float publishCooldown_ = 0;
  int32_t published_ = INT32_MIN;
};

// The held first-aid kit: "Fire1" plays "Saving" on the user's avatar, whose end heals every
// player within 5 m of it (the avatar animator's HealingDone). Active only while held.
class FirstAidKit : public Component {
 public:
  void Update() override;
  void UseAidKit();
};

}  // namespace sb
