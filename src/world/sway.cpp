/*
 * Moves the gun part of the way, frame by frame, towards a target that the mouse shifts.
 */
#include "world/sway.h"

#include "platform/input.h"
#include "platform/ui.h"

namespace sb {

void swayc::Update() {
  const Input& in = Input::Of(world());
  const float dt = world().time().deltaTime();
  moveOnX = in.GetAxis("Mouse X") * dt * moveAmount;
  moveOnY = in.GetAxis("Mouse Y") * dt * moveAmount;
  // With moveSpeed 2 and a 0.02 s frame, the gun covers 4% of the gap.
  newGunPosition = defaultPosition + Vec3{moveOnX, moveOnY, 0};
  if (Transform* g = gun.get())
    g->SetLocalPosition(Lerp(g->localPosition(), newGunPosition, moveSpeed * dt));
}

void swayc::OnGUI() {
  if (reloadHint) Gui::Of(world()).Label({10, 10, 150, 30}, "Press 'R' to reload");
}

}  // namespace sb
