// The warm zone around a fire: a player inside it warms up instead of cooling.
#pragma once

#include "platform/core.h"
#include "platform/physics.h"

namespace sb {

// On an object with a trigger collider around the fire. A collider tagged "Player" that enters
// sets `fireNearby` of the ColdSystem on its object; leaving clears it, also while that player
// is still inside another fire's zone (zones are not counted).
class Campfire : public Component {
 public:
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;

 private:
  static void SetNearby(Collider& other, bool nearby);
};

}  // namespace sb
