/*
 * Swaps the cooling step of a player's ColdSystem as it crosses the zone's border; objects without
 * the player tag or that component are ignored.
 */
#include "world/gora.h"

#include "net/messages.h"
#include "world/cold_system.h"

namespace sb {

void Gora::SetStep(Collider& other, float step) {
  GameObject& o = other.gameObject();
  if (!o.CompareTag(msg::TagPlayer)) return;
  if (auto* cold = o.GetComponent<ColdSystem>()) cold->decreaseTemperature = step;
}

void Gora::OnTriggerEnter(Collider& other) {
  SetStep(other, kMountainStep);
}

void Gora::OnTriggerExit(Collider& other) {
  SetStep(other, kValleyStep);
}

}  // namespace sb
