#include "player/first_person_controller.h"

#include <algorithm>
#include <cmath>

#include "net/messages.h"
#include "platform/input.h"
#include "platform/network.h"

namespace sb {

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
  m_CharacterTargetRot = character.localRotation();
  m_CameraTargetRot = camera.localRotation();
}

void MouseLook::LookRotation(World& world, Transform& character, Transform& camera) {
  Input& input = Input::Of(world);
  float yRot = input.GetAxis("Mouse X") * XSensitivity;
  float xRot = input.GetAxis("Mouse Y") * YSensitivity;
  m_CharacterTargetRot = m_CharacterTargetRot * Quat::Euler(0, yRot, 0);
  m_CameraTargetRot = m_CameraTargetRot * Quat::Euler(-xRot, 0, 0);
  if (clampVerticalRotation) m_CameraTargetRot = ClampRotationAroundXAxis(m_CameraTargetRot);
  if (smooth) {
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
  if (!lockCursor) Input::Of(world).SetCursorLock(false, true);
}

void MouseLook::UpdateCursorLock(World& world) {
  if (!lockCursor) return;
  Input& input = Input::Of(world);
  if (input.GetKeyUp(KeyCode::Escape))
    m_cursorIsLocked = false;
  else if (input.GetMouseButtonUp(0))
    m_cursorIsLocked = true;
  input.SetCursorLock(m_cursorIsLocked, !m_cursorIsLocked);
}

Quat MouseLook::ClampRotationAroundXAxis(Quat q) const {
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
  m_Time = Bobcurve.span();
}

Vec3 CurveControlledBob::DoHeadBob(float speed, float stepTime) {
  float xPos =
      m_OriginalCameraPosition.x + Bobcurve.Evaluate(m_CyclePositionX) * HorizontalBobRange;
  float yPos = m_OriginalCameraPosition.y + Bobcurve.Evaluate(m_CyclePositionY) * VerticalBobRange;
  float advance = m_BobBaseInterval > 0 ? speed * stepTime / m_BobBaseInterval : 0.0f;
  m_CyclePositionX += advance;
  m_CyclePositionY += advance * VerticaltoHorizontalRatio;
  if (m_CyclePositionX > m_Time) m_CyclePositionX -= m_Time;
  if (m_CyclePositionY > m_Time) m_CyclePositionY -= m_Time;
  return {xPos, yPos, 0.0f};
}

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
  m_Offset = 0;
}

// ---------------------------------------------------------------------------------------

void FirstPersonController::AdrenalineUp() {
  stamina += 10.0f;
  adrenaline = 5.0f;
}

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
  float dt = world().time().deltaTime();
  if (!cantMove) m_MouseLook.LookRotation(world(), transform(), m_Camera->transform());
  if (!m_Jump && !cantMove) {
    if (stamina > 10.0f)
      m_Jump = Input::Of(world()).GetButtonDown("Jump");
    else
      m_Jump = false;
  }
  bool grounded = m_CharacterController->isGrounded();
  if (!grounded) flyingTimer += dt;
  if (!m_PreviouslyGrounded && grounded) {
    StartSequence(m_JumpBob.DoBobCycle(world()));
    PlayLandingSound();
    m_MoveDir.y = 0;
    m_Jumping = false;
  }
  if (!grounded && !m_Jumping && m_PreviouslyGrounded) m_MoveDir.y = 0;
  m_PreviouslyGrounded = grounded;

  if (adrenaline > 0) {
    adrenaline -= dt;
    m_RunSpeed = 12.0f;
  } else {
    m_RunSpeed = 6.0f;
  }
  if (running) {
    if (stamina > 0)
      stamina -= dt;
    else
      stamina = 0;
  } else {
    if (stamina < maxStamina)
      stamina += staminaRecover * dt;
    else
      stamina = maxStamina;
  }
}

void FirstPersonController::PlayLandingSound() {
  if (flyingTimer > 3.0f) {
    int32_t damage = static_cast<int32_t>(std::floor(flyingTimer * 20.0f));
    gameObject().Send("ApplyDamage", damage);
  }
  flyingTimer = 0;
  if (m_AudioSource) {
    m_AudioSource->clip = m_LandSound;
    m_AudioSource->Play();
  }
}

void FirstPersonController::PlayJumpSound() {
  stamina -= 10.0f;
  if (m_AudioSource) {
    m_AudioSource->clip = m_JumpSound;
    m_AudioSource->Play();
  }
}

void FirstPersonController::FixedUpdate() {
  float speed = GetInput();
  Vec3 desiredMove = transform().forward() * m_Input.y + transform().right() * m_Input.x;

  RaycastHit hit;
  if (Physics::SphereCast(world(), transform().position(), m_CharacterController->radius,
                          Vec3{0, -1, 0}, &hit, m_CharacterController->height / 2.0f, kAllLayers,
                          QueryTriggerInteraction::Ignore)) {
    Vec3 n = hit.normal;
    if (n.SqrLength() > 1e-12f) desiredMove = desiredMove - n * (Dot(desiredMove, n) / Dot(n, n));
  }
  desiredMove = desiredMove.Normalized();

  m_MoveDir.x = desiredMove.x * speed;
  m_MoveDir.z = desiredMove.z * speed;
  float step = world().time().fixedDeltaTime();
  if (m_CharacterController->isGrounded()) {
    m_MoveDir.y = -m_StickToGroundForce;
    if (m_Jump) {
      m_MoveDir.y = m_JumpSpeed;
      PlayJumpSound();
      m_Jump = false;
      m_Jumping = true;
    }
  } else {
    m_MoveDir += Physics::gravity(world()) * m_GravityMultiplier * step;
  }
  m_CollisionFlags = m_CharacterController->Move(m_MoveDir * step);
  UpdateCameraPosition(speed);
  m_MouseLook.UpdateCursorLock(world());
}

void FirstPersonController::SendAnimState(int32_t id, int32_t value) {
  if (auto* pv = GetComponent<NetworkIdentity>())
    pv->Call(msg::AnimStateChanged, RpcTarget::All, id, value);
  else
    world().log().Error("FirstPersonController on '" + gameObject().name() +
                        "': no network identity to send the animation state on");
}

float FirstPersonController::GetInput() {
  float horizontal = 0;
  float vertical = 0;
  Input& input = Input::Of(world());
  if (cantMove) {
    if (x != 0) {
      SendAnimState(1, 0);
      x = 0;
    }
  } else {
    horizontal = input.GetAxis("Horizontal");
    vertical = input.GetAxis("Vertical");
    float want = horizontal > 0 ? 1.0f : (horizontal < 0 ? -1.0f : 0.0f);
    if (x != want) {
      SendAnimState(1, static_cast<int32_t>(want));
      x = want;
    }
  }
  float speed;
  if (input.GetButton("Sprint")) {
    speed = stamina > 0 ? m_RunSpeed : m_WalkSpeed;
    running = true;
    if (y != 2) {
      SendAnimState(0, 2);
      y = 2;
    }
  } else {
    speed = m_WalkSpeed;
    running = false;
    float want = vertical > 0 ? 1.0f : (vertical < 0 ? -1.0f : 0.0f);
    if (y != want) {
      SendAnimState(0, static_cast<int32_t>(want));
      y = want;
    }
  }
  m_Input = {horizontal, vertical};
  float sq = m_Input.x * m_Input.x + m_Input.y * m_Input.y;
  if (sq > 1) {
    float l = std::sqrt(sq);
    m_Input = {m_Input.x / l, m_Input.y / l};
  }
  return speed;
}

void FirstPersonController::UpdateCameraPosition(float speed) {
  if (!m_UseHeadBob) return;
  Transform& cam = m_Camera->transform();
  float stride = m_IsWalking ? 1.0f : m_RunstepLenghten;
  Vec3 velocity = m_CharacterController->velocity();
  if (velocity.SqrLength() > 0 && m_CharacterController->isGrounded()) {
    Vec3 p =
        m_HeadBob.DoHeadBob(velocity.Length() + speed * stride, world().time().fixedDeltaTime());
    p.y -= m_JumpBob.Offset();
    cam.SetLocalPosition(p);
  } else {
    Vec3 p = cam.localPosition();
    p.y = m_OriginalCameraPosition.y - m_JumpBob.Offset();
    cam.SetLocalPosition(p);
  }
}

void FirstPersonController::OnControllerColliderHit(const ControllerColliderHit& hit) {
  Rigidbody* body = hit.collider ? hit.collider->attachedRigidbody() : nullptr;
  if (m_CollisionFlags == CollisionFlags::Below) return;
  if (!body || body->isKinematic) return;
  body->AddForceAtPosition(m_CharacterController->velocity() * 0.1f, hit.point, ForceMode::Impulse);
}

}  // namespace sb
