// Weapon sway: the first-person weapons lag behind the look and settle back.
#pragma once

#include "platform/core.h"

namespace sb {

// Every frame the target of `gun` is `defaultPosition` moved by the look this frame ("Mouse X"
// and "Mouse Y" times the frame time times `moveAmount`), and the gun's local position goes
// `moveSpeed` times the frame time of the way there. With `reloadHint` the overlay shows
// "Press 'R' to reload" at (10, 10), 150 x 30; the avatar's template turns that off, since
// this game refills weapons from ammunition, not from a key.
class swayc : public Component {
 public:
  float moveAmount = 1;
  float moveSpeed = 2;
  Ref<Transform> gun;  // set in the scene
  float moveOnX = 0;
  float moveOnY = 0;
  Vec3 defaultPosition;  // set in the scene
  Vec3 newGunPosition;
  bool reloadHint = true;

  void Update() override;
  void OnGUI() override;
};

}  // namespace sb
