// How monsters perceive players and players the scarecrow: trigger volumes, no sight or
// hearing. Every client runs these on its own copies; only the master client's steer anything.
#pragma once

#include <vector>

#include "platform/core.h"
#include "platform/ui.h"

namespace sb {

class Hunter;
class SmallMutant;
class RinoMonster;
class SxiEyes;
class Vladimir;

// A monster's sense of which players are near: the avatars standing in its trigger volume, in
// order of entry, one entry per entering "Player" collider (the same avatar may stand in it
// twice). It gives a served monster without a target a random living player on entry, moves a
// monster off a player who walked out, and answers which listed player is nearest. Entries may
// name avatars that are gone (their player left) or dead; a random draw removes those.
//
// The monster it serves: the four described kinds by their own fields, any other kind (a Hunter
// of its own) by `monster`, so that a new kind needs nothing here. Each set one is served, in the
// order mutant, rino, six, vlad, monster.
class TriggerVision : public Component {
 public:
  Ref<SmallMutant> mutant;
  Ref<RinoMonster> rino;
  Ref<SxiEyes> six;
  Ref<Vladimir> vlad;
  Ref<Hunter> monster;
  std::vector<Ref<GameObject>> enemiesInside;

  // On the perception layer (msg::kLayerPerception), makes that layer touch the avatars' layer
  // (msg::kLayerPlayers) alone.
  void Awake() override;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;

  // Every served monster without a target gets its own draw; one with a target keeps it, so a
  // newcomer never steals a monster's attention.
  void NewEnemy();
  // Drops the entries that are gone or not living (Health at 0 or below), then draws one of
  // the rest; nullptr when none is left.
  GameObject* nextEnemy();
  // A "Player" collider of `g` left: removes its first entry, and a served monster that hunted
  // `g` gets a fresh draw (or no target). Nothing happens when `g` is not listed.
  void RemoveObjectFromList(GameObject& g);
  // The listed avatar nearest to this volume's own object (straight 3D distance); among equal
  // distances the one listed first. Gone entries are skipped, health is not looked at, the list
  // is not changed. nullptr when nothing is listed.
  Transform* nearest() const;

 private:
  template <class F>
  void ForEachTarget(F&& f);
};

// One player's view: while the scarecrow's own collider (tagged "Enemy", carrying Scarecrow on
// that very object) is inside, that player looks at it. One view counts at most once.
class ScarecrowVision : public Component {
 public:
  Ref<GameObject> scarecrow;

  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;
};

// Shows "ExCanvas/ExclamationText" below its object while anything enters its volume and hides
// it when anything leaves (no tag test, no counting).
class EnemyFind : public Component {
 public:
  Ref<Text> exclamation;

  void Awake() override;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;
};

}  // namespace sb
