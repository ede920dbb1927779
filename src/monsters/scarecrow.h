// The scarecrow: it picks one player three seconds after it starts and creeps toward that player
// along the navigation mesh, but only while no player's view volume (ScarecrowVision) holds it.
#pragma once

#include <cstdint>
#include <vector>

#include "monsters/hunting.h"
#include "platform/core.h"
#include "platform/navigation.h"

namespace sb {

// The valley stands behind the menu long before any match, so the spawn delay starts when the
// first avatar appears in this client's world (looked for four times a second), not when the
// scarecrow itself starts: begun at scene load, it would pick from nobody and stay idle for the
// whole match. Its victim is drawn alike on every client of a room (from the avatars in view-id
// order, with a draw of its own seeded by the room and its view id), so that a client that
// becomes master hunts the same player; the draw leaves the world's random sequence alone.
// The master client alone steers it (walk, freeze, blows); every client counts its own lookers
// and picks its own victim, so that a client that becomes master carries on from its own copy.
// Its blow is the ordinary ApplyDamage remote call on the victim's avatar, as every monster's
// blow is: a blow that changed only the master's copy of the victim's Health would never bring
// the victim down on the victim's own client.
// Its hunt (HuntState: the one victim as `target`, empty once gone or killed; within
// attackDistance, included, it strikes) is the hunting monsters' own, and so is its blow, without
// an attack animation.
class Scarecrow : public Component, public HuntState {
 public:
  Ref<NavMeshAgent> nav;
  bool canMove = false;
  std::vector<Ref<GameObject>> players;  // the avatars found when the spawn delay ended
  int32_t howManyAreLookingAtMe = 0;     // views that hold it now; never below 0

  // Puts the players' view volumes (msg::kLayerViews) in touch with the monsters' layer alone.
  void Awake() override;
  // Takes `nav`.
  void Start() override;
  // On every client, starts the spawn delay once an avatar is there; then the decision step,
  // which does nothing unless this client decides (the master).
  void Update() override;

  // A walking frame: nothing to see or hear.
  void Walk() {}
  // One blow at the target, on the deciding client.
  void Attack();
  // A view took it in: it may not move.
  virtual void DontMove();
  // A view let it go: one look fewer; with none left it may move again.
  virtual void Move();

  // Seconds from start until it may move and picks its victim.
  static constexpr int kSpawnDelay = 3;
  static constexpr float kLookForPlayers = 0.25f;
  bool spawnDelayStarted() const { return delayStarted_; }

 private:
  Sequence SpawnDelay();
  void Decide();
  // The avatars tagged "Player", in view-id order, and the draw that picks among them.
  std::vector<GameObject*> Avatars() const;
  uint64_t Seed() const;
  bool delayStarted_ = false;
  float lookForPlayers_ = 0;
};

}  // namespace sb
