/*
 * Damages the local player's avatar when it enters the volume and, in repeat mode, remembers it so
 * that the per-frame update can hit it again until it leaves.
 */
#include "monsters/damage_trigger.h"

#include "net/messages.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "player/health.h"

namespace sb {

namespace {
bool OwnAvatar(const GameObject& o) {
  if (!o.CompareTag(msg::TagPlayer)) return false;
  NetworkIdentity* pv = o.GetComponent<NetworkIdentity>();
  return pv && pv->IsMine();
}
}  // namespace

void DamageTrigger::Hit(GameObject& avatar) {
  if (Health* h = avatar.GetComponent<Health>()) h->ApplyDamage(damage);
}

void DamageTrigger::OnTriggerEnter(Collider& other) {
  GameObject& o = other.gameObject();
  if (!OwnAvatar(o)) return;
  if (damageEverySecond) {
    ourPlayer = &o;
    timer = damageTimer;
  }
  Hit(o);
}

void DamageTrigger::Update() {
  GameObject* avatar = ourPlayer.get();
  if (!avatar) return;
  if (timer > 0) {
    timer -= world().time().deltaTime();
    // The frame that uses up the timer still returns; the hit lands on the next one, so the real
    // interval is slightly longer than damageTimer.
    return;
  }
  timer = damageTimer;
  Hit(*avatar);
}

void DamageTrigger::OnTriggerExit(Collider& other) {
  GameObject& o = other.gameObject();
  if (!o.CompareTag(msg::TagPlayer) || !damageEverySecond) return;
  if (ourPlayer && ourPlayer.get() == &o) ourPlayer.reset();
}

}  // namespace sb
