// What a monster's behaviour offers the damage interface: its animation entry point.
#pragma once

#include <string>

#include "platform/core.h"

namespace sb {

// The hunting monsters (SmallMutant, RinoMonster, SxiEyes, Vladimir) derive from this, so that
// Health can pause, stop and animate them without knowing their kinds.
class MonsterBehaviour : public Component {
 public:
  virtual void AnimPlay(std::string state) = 0;
};

}  // namespace sb
