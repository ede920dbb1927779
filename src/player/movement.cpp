#include "player/movement.h"

#include <cmath>

namespace sb::movement {

namespace {

float SignOf(float v) {
  return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f);
}

// Records a change of a quantised value: `last` holds the value sent before.
void Report(float& last, float value, msg::AnimPart part, std::vector<LegChange>& legs) {
  if (last == value) return;
  legs.push_back({part, static_cast<int32_t>(value)});
  last = value;
}

// The axes (zero while frozen), the speed for this step, and the leg values they give.
float ReadInput(MovementState& s, const MovementTuning& t, const StepInput& in,
                std::vector<LegChange>& legs) {
  float horizontal = 0;
  float vertical = 0;
  if (s.cantMove) {
    Report(s.x, 0, msg::AnimPart::Sideways, legs);
  } else {
    horizontal = in.horizontal;
    vertical = in.vertical;
    Report(s.x, SignOf(horizontal), msg::AnimPart::Sideways, legs);
  }
  float speed = t.m_WalkSpeed;
  if (in.sprint) {
    // Sprinting reports 2 whatever the stick says, also standing still or frozen.
    if (s.stamina > 0) speed = s.m_RunSpeed;
    s.running = true;
    Report(s.y, static_cast<float>(msg::Stride::Sprint), msg::AnimPart::Forward, legs);
  } else {
    s.running = false;
    Report(s.y, SignOf(vertical), msg::AnimPart::Forward, legs);
  }
  s.m_Input = {horizontal, vertical};
  float sq = horizontal * horizontal + vertical * vertical;
  if (sq > 1) {
    float l = std::sqrt(sq);
    s.m_Input = {horizontal / l, vertical / l};
  }
  return speed;
}

// The wanted direction along the ground: projected on the surface below, then normalised.
Vec3 AlongGround(const MovementState& s, const StepInput& in) {
  Vec3 desired = in.forward * s.m_Input.y + in.right * s.m_Input.x;
  if (in.groundNormal) {
    Vec3 n = *in.groundNormal;
    if (n.SqrLength() > 1e-12f) desired = desired - n * (Dot(desired, n) / Dot(n, n));
  }
  return desired.Normalized();
}

}  // namespace

Landing StartFrame(MovementState& s, const FrameInput& in) {
  if (!s.m_Jump && !s.cantMove) s.m_Jump = s.stamina > kJumpStamina && in.jumpPressed;
  if (!in.grounded) s.flyingTimer += in.dt;
  Landing landing;
  if (!s.m_PreviouslyGrounded && in.grounded) {
    landing.landed = true;
    landing.airTime = s.flyingTimer;
    if (s.flyingTimer > kSafeAirTime)
      landing.fallDamage = static_cast<int32_t>(std::floor(s.flyingTimer * kFallDamagePerSecond));
    s.flyingTimer = 0;
    s.m_MoveDir.y = 0;
    s.m_Jumping = false;
  }
  return landing;
}

void EndFrame(MovementState& s, const MovementTuning& t, const FrameInput& in) {
  // Walked off an edge: the fall starts from a vertical speed of 0.
  if (!in.grounded && !s.m_Jumping && s.m_PreviouslyGrounded) s.m_MoveDir.y = 0;
  s.m_PreviouslyGrounded = in.grounded;

  if (s.adrenaline > 0) {
    s.adrenaline -= in.dt;
    s.m_RunSpeed = kAdrenalineRunSpeed;
  } else {
    s.m_RunSpeed = kRunSpeed;
  }
  if (s.running) {
    if (s.stamina > 0)
      s.stamina -= in.dt;
    else
      s.stamina = 0;
  } else {
    if (s.stamina < t.maxStamina)
      s.stamina += t.staminaRecover * in.dt;
    else
      s.stamina = t.maxStamina;
  }
}

void AdrenalineUp(MovementState& s) {
  s.stamina += kAdrenalineStamina;
  s.adrenaline = kAdrenalineSeconds;
}

StepEvents PhysicsStep(MovementState& s, const MovementTuning& t, const StepInput& in) {
  StepEvents ev;
  ev.speed = ReadInput(s, t, in, ev.legs);
  Vec3 along = AlongGround(s, in);
  s.m_MoveDir.x = along.x * ev.speed;
  s.m_MoveDir.z = along.z * ev.speed;
  if (in.grounded) {
    s.m_MoveDir.y = -t.m_StickToGroundForce;
    if (s.m_Jump) {
      // No floor: a request latched in the air may fire after stamina fell below 10.
      s.m_MoveDir.y = t.m_JumpSpeed;
      s.stamina -= kJumpStamina;
      s.m_Jump = false;
      s.m_Jumping = true;
      ev.jumped = true;
    }
  } else {
    s.m_MoveDir += in.gravity * t.m_GravityMultiplier * in.dt;
  }
  return ev;
}

}  // namespace sb::movement
