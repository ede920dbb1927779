// The propane tank held on the local player's first-person view: "Fire1" throws it.
#pragma once

#include <string>

#include "platform/core.h"

namespace sb {

// Shown (and so running) only on the owner's screen while a propane tank is held. A throw
// creates the thrown tank through the network at the camera, so every client gets a copy that
// goes off by itself five seconds later, pushes this client's copy along the view, hides the
// held tank and empties the hands on every client.
class Explosive : public Component {
 public:
  float throwForce = 0;
  Ref<GameObject> myPropaneObject;  // not used
  std::string propaneThrowable;     // the template the network creates

  void Update() override;
  void Fire();
};

}  // namespace sb
