/*
 * Turns input into the player's look, walk, jump and camera motion, with the rules themselves in
 * sb::movement. Update turns the view and latches a jump press; FixedUpdate later uses that latch,
 * moves the capsule and bobs the camera. Both work on the movement state this component inherits,
 * so m_MoveDir and the grounded flag carry over between frames and physics steps. Start must find
 * the camera and capsule first, because the bob and look begin from the camera's pose at that
 * moment.
 */
#include "player/first_person_controller.h"

#include <algorithm>
#include <cmath>

#include "net/messages.h"
#include "platform/input.h"
#include "platform/network.h"

namespace sb {

// Finds the first key at or after t and eases from the key before it. Between (0, 0) and (0.5, 1),
// t = 0.125 gives u = 0.25 and s = 0.15625, so the result is 0.15625.
float AnimationCurve::Evaluate(float t) const {
  if (keys.empty()) return 0;
  if (t <= keys.front().first) return keys.front().second;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    auto [t1, v1] = keys[i];
    if (t <= t1) {
      auto [t0, v0] = keys[i - 1];
      float u = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0f;
      float s = u * u * (3.0f - 2.0f * u);  // Hermite with flat tangents
      return v0 + (v1 - v0) * s;
    }
  }
  return keys.back().second;
}

// ---------------------------------------------------------------------------------------

void MouseLook::Init(Transform& character, Transform& camera) {
  // LookRotation builds on these targets and writes them out whole, so without this the first look
  // would snap away from the placed pose.
  m_CharacterTargetRot = character.localRotation();
  m_CameraTargetRot = camera.localRotation();
}

void MouseLook::LookRotation(World& world, Transform& character, Transform& camera) {
  Input& input = Input::Of(world);
  float yRot = input.GetAxis("Mouse X") * XSensitivity;
  float xRot = input.GetAxis("Mouse Y") * YSensitivity;
  // Mouse movement adds to the targets, not to the current rotations, so smoothing delays a turn
  // without losing part of it.
  m_CharacterTargetRot = m_CharacterTargetRot * Quat::Euler(0, yRot, 0);
  m_CameraTargetRot = m_CameraTargetRot * Quat::Euler(-xRot, 0, 0);
  if (clampVerticalRotation) m_CameraTargetRot = ClampRotationAroundXAxis(m_CameraTargetRot);
  if (smooth) {
    // The share of the remaining turn made this frame: smoothTime 5 at 0.02 s gives 0.1, so a
    // larger smoothTime follows faster.
    float t = smoothTime * world.time().deltaTime();
    character.SetLocalRotation(Slerp(character.localRotation(), m_CharacterTargetRot, t));
    camera.SetLocalRotation(Slerp(camera.localRotation(), m_CameraTargetRot, t));
  } else {
    character.SetLocalRotation(m_CharacterTargetRot);
    camera.SetLocalRotation(m_CameraTargetRot);
  }
  UpdateCursorLock(world);
}

void MouseLook::SetCursorLock(World& world, bool value) {
  lockCursor = value;
  // Releases the cursor here because UpdateCursorLock does nothing once lockCursor is false.
  // Turning the lock on takes effect at the next UpdateCursorLock.
  if (!lockCursor) Input::Of(world).SetCursorLock(false, true);
}

void MouseLook::UpdateCursorLock(World& world) {
  if (!lockCursor) return;
  Input& input = Input::Of(world);
  // Releasing Escape frees the cursor until mouse button 0 is released; between these events the
  // last choice is applied again on each call.
  if (input.GetKeyUp(KeyCode::Escape))
    m_cursorIsLocked = false;
  else if (input.GetMouseButtonUp(0))
    m_cursorIsLocked = true;
  input.SetCursorLock(m_cursorIsLocked, !m_cursorIsLocked);
}

Quat MouseLook::ClampRotationAroundXAxis(Quat q) const {
  // Dividing by w turns x into the tangent of half the pitch. A pitch of 120 degrees gives x =
  // 1.732, is clamped to 90, and goes back as x = tan 45 = 1.
  q.x /= q.w;
  q.y /= q.w;
  q.z /= q.w;
  q.w = 1.0f;
  float angleX = 2.0f * kRad2Deg * std::atan(q.x);
  angleX = std::clamp(angleX, MinimumX, MaximumX);
  q.x = std::tan(0.5f * kDeg2Rad * angleX);
  return q;
}

// ---------------------------------------------------------------------------------------

void CurveControlledBob::Setup(Transform& camera, float bobBaseInterval) {
  m_BobBaseInterval = bobBaseInterval;
  m_OriginalCameraPosition = camera.localPosition();
  // The curve's last key time is the length of one bob cycle, 2 with the default keys.
  m_Time = Bobcurve.span();
}

Vec3 CurveControlledBob::DoHeadBob(float speed, float stepTime) {
  float xPos =
      m_OriginalCameraPosition.x + Bobcurve.Evaluate(m_CyclePositionX) * HorizontalBobRange;
  float yPos = m_OriginalCameraPosition.y + Bobcurve.Evaluate(m_CyclePositionY) * VerticalBobRange;
  // Phase follows distance covered: speed 10 for 0.02 s over an interval of 5 advances it by 0.04.
  // An interval of 0 holds the bob still instead of dividing by zero.
  float advance = m_BobBaseInterval > 0 ? speed * stepTime / m_BobBaseInterval : 0.0f;
  m_CyclePositionX += advance;
  m_CyclePositionY += advance * VerticaltoHorizontalRatio;
  // Subtracting the span keeps the overshoot, so 2.01 becomes 0.01 and the bob runs on without a
  // jerk.
  if (m_CyclePositionX > m_Time) m_CyclePositionX -= m_Time;
  if (m_CyclePositionY > m_Time) m_CyclePositionY -= m_Time;
  return {xPos, yPos, 0.0f};
}

// Resumes once per physics step, in time with UpdateCameraPosition, which subtracts the offset. A
// BobDuration of 0 skips both loops, so it never divides by zero.
Sequence LerpControlledBob::DoBobCycle(World& world) {
  float t = 0;
  while (t < BobDuration) {
    m_Offset = BobAmount * (t / BobDuration);
    t += world.time().fixedDeltaTime();
    co_await WaitFixedStep{};
  }
  t = 0;
  while (t < BobDuration) {
    m_Offset = BobAmount + (0.0f - BobAmount) * (t / BobDuration);
    t += world.time().fixedDeltaTime();
    co_await WaitFixedStep{};
  }
  // The last pass of the rise still leaves a small offset, which would otherwise keep the camera
  // slightly low.
  m_Offset = 0;
}

// ---------------------------------------------------------------------------------------

void FirstPersonController::Start() {
  m_CharacterController = GetComponent<CharacterController>();
  m_AudioSource = GetComponent<AudioSource>();
  m_Camera = Camera::main(world());
  if (!m_CharacterController || !m_Camera) {
    world().log().Error("FirstPersonController on '" + gameObject().name() + "': no " +
                        (m_CharacterController ? "main camera" : "character capsule"));
    SetEnabled(false);
    return;
  }
  m_OriginalCameraPosition = m_Camera->transform().localPosition();
  m_HeadBob.Setup(m_Camera->transform(), m_StepInterval);
  m_Jumping = false;
  m_MouseLook.Init(transform(), m_Camera->transform());
}

void FirstPersonController::Update() {
  CharacterController* capsule = m_CharacterController.get();
  Camera* camera = m_Camera.get();
  if (!capsule || !camera) return;  // taken out under the avatar
  // While frozen the view stays put, but the cursor lock still responds through the call in
  // FixedUpdate.
  if (!cantMove) m_MouseLook.LookRotation(world(), transform(), camera->transform());
  movement::FrameInput in;
  // A button press shows for one frame only, and a physics step could miss it, so it is read here
  // and kept in m_Jump until a grounded step.
  in.jumpPressed = Input::Of(world()).GetButtonDown("Jump");
  in.grounded = capsule->isGrounded();
  in.dt = world().time().deltaTime();
  // StartFrame detects a landing from the previous grounded flag, which EndFrame then overwrites,
  // so their order matters. Land sits between them so that adrenaline gained from the fall already
  // counts in EndFrame.
  movement::Landing landing = movement::StartFrame(*this, in);
  if (landing.landed) Land(landing);
  movement::EndFrame(*this, *this, in);
}

void FirstPersonController::Land(const movement::Landing& landing) {
  StartSequence(m_JumpBob.DoBobCycle(world()));
  // Health takes it; its hit reaction may freeze the player or add adrenaline at once.
  if (landing.fallDamage > 0) gameObject().Send(msg::ApplyDamage, landing.fallDamage);
  Play(m_LandSound);
}

void FirstPersonController::Play(const AudioClipRef& clip) {
  if (AudioSource* source = m_AudioSource.get()) {
    // Jump and landing sounds share one source, so the later one takes over its clip.
    source->clip = clip;
    source->Play();
  }
}

void FirstPersonController::FixedUpdate() {
  CharacterController* capsule = m_CharacterController.get();
  if (!capsule || !m_Camera) return;
  Input& input = Input::Of(world());
  movement::StepInput in;
  in.horizontal = input.GetAxis("Horizontal");
  in.vertical = input.GetAxis("Vertical");
  in.sprint = input.GetButton("Sprint");
  in.forward = transform().forward();
  in.right = transform().right();
  in.grounded = capsule->isGrounded();
  RaycastHit hit;
  // Sweeps the capsule's radius down half its height to find the slope underfoot. Triggers are
  // ignored so that a zone volume is not taken for ground; on a miss the normal stays unset and
  // the direction is not projected.
  if (Physics::SphereCast(world(), transform().position(), capsule->radius, Vec3{0, -1, 0}, &hit,
                          capsule->height / 2.0f, kAllLayers, QueryTriggerInteraction::Ignore))
    in.groundNormal = hit.normal;
  in.gravity = Physics::gravity(world());
  in.dt = world().time().fixedDeltaTime();

  movement::StepEvents ev = movement::PhysicsStep(*this, *this, in);
  // PhysicsStep lists a leg value only when it differs from the last one, which keeps steady
  // walking from sending a call every step.
  for (const movement::LegChange& change : ev.legs) SendAnimState(change);
  if (ev.jumped) Play(m_JumpSound);
  // m_MoveDir is a velocity, so 5 m/s over a 0.02 s step moves 0.1 m. The camera update comes
  // after this to use the resulting velocity.
  m_CollisionFlags = capsule->Move(m_MoveDir * in.dt);
  UpdateCameraPosition(ev.speed);
  m_MouseLook.UpdateCursorLock(world());
}

void FirstPersonController::SendAnimState(const movement::LegChange& change) {
  if (auto* pv = GetComponent<NetworkIdentity>())
    pv->Call(msg::AnimStateChanged, RpcTarget::All, static_cast<int32_t>(change.part),
             change.value);
  else
    world().log().Error("FirstPersonController on '" + gameObject().name() +
                        "': no network identity to send the animation state on");
}

void FirstPersonController::UpdateCameraPosition(float speed) {
  // With the bob off the camera is left alone, so the landing dip does not show either.
  if (!m_UseHeadBob) return;
  Transform& cam = m_Camera->transform();
  CharacterController& capsule = *m_CharacterController;
  float stride = m_IsWalking ? 1.0f : m_RunstepLenghten;
  Vec3 velocity = capsule.velocity();
  if (velocity.SqrLength() > 0 && capsule.isGrounded()) {
    // The measured speed and the wanted speed are added: 5 m/s of each with a stride of 1 drives
    // the bob at 10.
    Vec3 p =
        m_HeadBob.DoHeadBob(velocity.Length() + speed * stride, world().time().fixedDeltaTime());
    p.y -= m_JumpBob.Offset();
    cam.SetLocalPosition(p);
  } else {
    // Standing still or airborne, only the height returns to rest, less any dip. The sideways
    // offset and the cycle stay where they were, so the bob resumes from there.
    Vec3 p = cam.localPosition();
    p.y = m_OriginalCameraPosition.y - m_JumpBob.Offset();
    cam.SetLocalPosition(p);
  }
}

void FirstPersonController::OnControllerColliderHit(const ControllerColliderHit& hit) {
  Rigidbody* body = hit.collider ? hit.collider->attachedRigidbody() : nullptr;
  // These flags come from the last Move that returned. Contact with nothing but the ground gives
  // no push, so standing on a body does not shove it.
  if (m_CollisionFlags == CollisionFlags::Below) return;
  if (!body || body->isKinematic) return;
  // A tenth of the capsule's velocity becomes the impulse, 0.5 at 5 m/s; applied at the contact
  // point, it can also spin the body.
  body->AddForceAtPosition(m_CharacterController->velocity() * 0.1f, hit.point, ForceMode::Impulse);
}

}  // namespace sb
