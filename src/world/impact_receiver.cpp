/*
 * Collects pushes into one velocity, moves the character by it each frame and lets it decay toward
 * zero.
 */
#include "world/impact_receiver.h"

#include <algorithm>
#include <cmath>

namespace sb {

void ImpactReceiver::Start() {
  character = GetComponent<CharacterController>();
}

void ImpactReceiver::AddImpact(Vec3 dir, float force) {
  float length = dir.Length();
  if (!(length > 0)) return;
  dir = dir * (1 / length);
  // Downward pushes are mirrored upward.
  if (dir.y < 0) dir.y = -dir.y;
  impact = impact + dir * (force / mass);
}

void ImpactReceiver::Update() {
  float dt = world().time().deltaTime();
  if (impact.Length() > 0.2f)
    if (CharacterController* c = character.get()) c->Move(impact * dt);
  // A 0.02 s frame removes a tenth of the velocity; from 0.2 s on, all of it.
  impact = Lerp(impact, Vec3{}, std::clamp(5 * dt, 0.0f, 1.0f));
}

}  // namespace sb
