/*
 * Trigger events at the fire set or clear `fireNearby`, which ColdSystem reads each frame to
 * choose warming over cooling; other tags are ignored.
 */
#include "world/campfire.h"

#include "net/messages.h"
#include "world/cold_system.h"

namespace sb {

void Campfire::OnTriggerEnter(Collider& other) {
  SetNearby(other, true);
}

void Campfire::OnTriggerExit(Collider& other) {
  SetNearby(other, false);
}

void Campfire::SetNearby(Collider& other, bool nearby) {
  GameObject& body = other.gameObject();
  if (!body.CompareTag(msg::TagPlayer)) return;
  if (auto* cold = body.GetComponent<ColdSystem>()) cold->fireNearby = nearby;
}

}  // namespace sb
