/*
 * Adds wind to particle systems on enable and subtracts the saved `added_` on disable, even if
 * `wind` changed in between.
 */
#include "world/wind_zone.h"

namespace sb {

void WindZone::OnEnable() {
  added_ = wind;
  for (ParticleSystem* ps : world().FindObjectsOfType<ParticleSystem>()) {
    ps->wind = ps->wind + added_;
    pushed_.emplace_back(ps);
  }
}

void WindZone::OnDisable() {
  for (const Ref<ParticleSystem>& ref : pushed_)
    if (ParticleSystem* ps = ref.get()) ps->wind = ps->wind - added_;
  pushed_.clear();
}

}  // namespace sb
