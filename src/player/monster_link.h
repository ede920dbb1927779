// The one face a hunting monster shows outside the monsters library: Health, the match's
// progress and the content's spawns reach every kind through it (its animation, its rules for a
// hit and a death), and the hunting core (monsters/hunter.h) implements it for all of them.
#pragma once

#include <string>

#include "platform/core.h"

namespace sb {

// Hunter (monsters/hunter.h), the core of every hunting kind (SmallMutant, RinoMonster, SxiEyes,
// Vladimir), derives from this, so that Health can pause, stop and animate them without knowing
// their kinds: what a monster's Health asks of its behaviour, and the kind's two rules for how it
// takes a hit and its death.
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
