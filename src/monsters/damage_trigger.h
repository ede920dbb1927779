// A trigger volume that hurts the local player: once on entry and, in repeat mode, every
// `damageTimer` seconds while that player stays inside.
#pragma once

#include <cstdint>

#include "platform/core.h"

namespace sb {

// Each client judges only its own player: the zone reacts to a collider tagged "Player" whose
// object's network identity this client owns, and applies the damage to that object's Health
// directly; nothing is sent. The charging RinoMonster carries one, switched on while it runs.
class DamageTrigger : public Component {
 public:
  int damage = 50;
  bool damageEverySecond = false;  // repeat mode; the interval is damageTimer
  float damageTimer = 0.5f;
  Ref<GameObject> ourPlayer;  // the local avatar while inside a zone in repeat mode
  float timer = 0;

  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;
  void Update() override;

 private:
  void Hit(GameObject& avatar);
};

}  // namespace sb
