#include "player/health.h"

#include <algorithm>

#include "platform/network.h"
#include "player/first_person_controller.h"

namespace sb {

void Health::Awake() {
  HandleMessage("ApplyDamage", &Health::ApplyDamage);
}

void Health::ApplyDamage(int32_t damage) {
  if (gotHit && !gotHit->isPlaying() && damage >= 1) gotHit->Play();
  health -= static_cast<float>(damage);
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  if (!pv || !pv->IsMine()) return;
  if (auto* fpc = GetComponent<FirstPersonController>(); fpc && fpc->enabled()) fpc->AdrenalineUp();
  health = std::clamp(health, 0.0f, maxHealth);
}

}  // namespace sb
