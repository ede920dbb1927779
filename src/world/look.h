// Look and swing controllers: a camera turned by the mouse, a camera circling what it looks at,
// and an object that swings from side to side.
#pragma once

#include "platform/core.h"

namespace sb {

// Every frame adds (-"Mouse Y", "Mouse X", 0) to the object's local Euler angles: the mouse
// pitches and turns it, moving it up looks up.
class CameraRotate : public Component {
 public:
  float mouseX = 0;  // the pitch step (from "Mouse Y")
  float mouseY = 0;  // the yaw step (from "Mouse X")
  void Update() override;
};

// A camera `distance` behind what it looks at, turned about it by the mouse: "Mouse X" adds to
// the yaw `currentX`, "Mouse Y" to the pitch `currentY`, held within 0..50 degrees. After the
// frame's updates it stands at lookAt + Euler(currentY, currentX, 0) * (0, 0, -distance) and
// looks at `lookAt`. Without `lookAt` it stays.
class ThirdPersonCamera : public Component {
 public:
  static constexpr float Y_ANGLE_MIN = 0;
  static constexpr float Y_ANGLE_MAX = 50;
  Ref<Transform> lookAt;  // set in the scene
  Ref<Transform> camTransform;
  float distance = 5;
  float currentX = 0;
  float currentY = 45;
  float sensitivityX = 20;  // not used
  float sensitivityY = 20;  // not used

  void Start() override;
  void Update() override;
  void LateUpdate() override;
};

// Swings its object along world X between -max and +max: `count` rises by 10 degrees a second
// (back to 0 past 360) and x = max * sin(count), height and depth kept. A full swing is 36 s.
class SwingObject : public Component {
 public:
  float max = 15;
  float count = 0;
  void Update() override;
};

}  // namespace sb
