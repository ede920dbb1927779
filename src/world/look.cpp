/*
 * Steers views with the mouse and swings an object along x. The orbit camera gathers angles in
 * Update and places itself in LateUpdate, after the target has moved.
 */
#include "world/look.h"

#include <algorithm>
#include <cmath>

#include "platform/input.h"

namespace sb {

void CameraRotate::Update() {
  const Input& in = Input::Of(world());
  mouseX = -in.GetAxis("Mouse Y");
  mouseY = in.GetAxis("Mouse X");
  transform().SetLocalEulerAngles(transform().localEulerAngles() + Vec3{mouseX, mouseY, 0});
}

void ThirdPersonCamera::Start() {
  camTransform = &transform();
}

void ThirdPersonCamera::Update() {
  const Input& in = Input::Of(world());
  currentX += in.GetAxis("Mouse X");
  currentY = std::clamp(currentY + in.GetAxis("Mouse Y"), Y_ANGLE_MIN, Y_ANGLE_MAX);
}

void ThirdPersonCamera::LateUpdate() {
  Transform* target = lookAt.get();
  Transform* cam = camTransform.get();
  if (!target || !cam) return;
  Vec3 at = target->position();
  // With both angles 0 the camera sits `distance` behind the target along world z.
  cam->SetPosition(at + Quat::Euler(currentY, currentX, 0) * Vec3{0, 0, -distance});
  cam->LookAt(at);
}

void SwingObject::Update() {
  count += 10 * world().time().deltaTime();
  // The angle gains 10 degrees a second, so one swing takes about 36 seconds.
  if (count > 360) count = 0;
  Vec3 p = transform().position();
  transform().SetPosition({max * std::sin(count * kDeg2Rad), p.y, p.z});
}

}  // namespace sb
