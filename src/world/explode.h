// The explosive marker on propane tanks: a shot on a tank that lies in the world sets it off.
#pragma once

#include "net/messages.h"
#include "platform/core.h"

namespace sb {

// For now it only counts the explosions announced to it; the blast, its sound and its damage
// come with the throwable explosives.
class Explode : public Component {
 public:
  int explosions = 0;

  void Awake() override { HandleMessage(msg::BoomExplode, &Explode::BoomExplode); }
  void BoomExplode() { ++explosions; }
};

}  // namespace sb
