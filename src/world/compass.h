// A sliding compass strip: it moves sideways with the heading of what it follows.
#pragma once

#include "platform/core.h"

namespace sb {

// Once started, the strip stands at `startPosition` while `target` faces world forward (+Z)
// and slides by the heading times `numberOfPixelsNorthToNorth` / 360 along X: a full turn is
// that many units, a quarter turn to the right (towards +X) a quarter of them to +X, a quarter
// turn to the left as far to -X. The heading is the angle (0 to 180 degrees) between the
// target's forward and world forward, positive when the target faces +X or straight ahead or
// back. On a screen element (a Graphic on the same object) the position is the element's rect
// corner in canvas units; elsewhere it is the object's world position. Without a target the
// strip stays where it is.
class Compass : public Component {
 public:
  float numberOfPixelsNorthToNorth = 0;  // set in the scene
  Ref<GameObject> target;                // set in the scene
  Vec3 startPosition;
  float rationAngleToPixel = 0;

  void Start() override;
  void Update() override;

  // The signed heading in degrees of a forward direction, as the strip reads it.
  static float Heading(Vec3 forward);

 private:
  Vec3 Position() const;
  void SetPosition(Vec3 p);
};

}  // namespace sb
