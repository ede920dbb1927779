// What a monster's Health reaches in its behaviour: the animation entry point and the kind's rules
// for a hit and a death.
#pragma once

#include <string>

#include "platform/core.h"

namespace sb {

// The hunting monsters (SmallMutant, RinoMonster, SxiEyes, Vladimir) derive from this, so that
// Health can pause, stop and animate them without knowing their kinds: what a monster's Health
// asks of its behaviour, and the kind's two rules for how it takes a hit and its death.
class MonsterBehaviour : public Component {
 public:
  virtual void AnimPlay(std::string state) = 0;
  // Killed, it stays down and counts for the ending; otherwise it comes back when its body
  // vanishes (at its Health's respawn point).
  virtual bool StaysDead() const { return true; }
  // Hit, it plays "Got_Hit" and stands still through the reaction.
  virtual bool PausedByHit() const { return true; }
};

}  // namespace sb
