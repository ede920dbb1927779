// The local player's movement rules without the engine: stamina, jumps, sprint, adrenaline,
// air time and fall damage, the quantised leg state, and the velocity for the capsule.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "net/messages.h"
#include "platform/math.h"

namespace sb {

// The movement's tuning, set on the avatar template.
struct MovementTuning {
  float m_WalkSpeed = 0;           // ground speed; also when sprinting without stamina
  float m_JumpSpeed = 0;           // upward speed at the start of a jump
  float m_StickToGroundForce = 0;  // downward speed while grounded
  float m_GravityMultiplier = 0;   // factor on the world gravity while airborne
  float maxStamina = 100.0f;
  float staminaRecover = 10.0f;  // per second while "Sprint" is not held
};

struct Vector2 {
  float x = 0, y = 0;
};

// What the movement carries from frame to frame. `FirstPersonController` is this state (and
// the tuning), so its fields keep these names for the template and for other components.
struct MovementState {
  bool cantMove = false;  // frozen: no new jump requests, the axes count as zero
  float m_RunSpeed = 0;   // sprint speed, rewritten every frame: 12 with adrenaline, else 6
  bool m_Jump = false;    // a jump request latched by a frame, used by the next grounded step
  Vector2 m_Input;        // the last step's movement input: x strafe, y forward
  Vec3 m_MoveDir;         // the velocity handed to the capsule
  bool m_PreviouslyGrounded = false;
  bool m_Jumping = false;  // from a jump's start to the next landing
  float x = 0;             // the last strafe value sent (a msg::Strafe)
  float y = 0;             // the last forward value sent (a msg::Stride)
  bool running = false;    // "Sprint" was held at the last step
  float stamina = 100.0f;
  float flyingTimer = 0;  // seconds off the ground since the last landing
  float adrenaline = 0;   // seconds of doubled sprint speed left
};

namespace movement {

inline constexpr float kJumpStamina = 10.0f;  // a jump needs more than this and costs it
inline constexpr float kSafeAirTime = 3.0f;   // longer in the air hurts on landing
inline constexpr float kFallDamagePerSecond = 20.0f;
inline constexpr float kRunSpeed = 6.0f;
inline constexpr float kAdrenalineRunSpeed = 12.0f;
inline constexpr float kAdrenalineSeconds = 5.0f;
inline constexpr float kAdrenalineStamina = 10.0f;

// A frame's input: the jump button and the capsule as the frame finds it.
struct FrameInput {
  bool jumpPressed = false;  // "Jump" went down in this frame
  bool grounded = false;     // the capsule is on the ground now
  float dt = 0;              // the frame time
};

// What a landing asks of the adapter: the landing dip and sound, and the fall damage.
struct Landing {
  bool landed = false;
  float airTime = 0;       // the time off the ground that ended here
  int32_t fallDamage = 0;  // floor(air time x 20) after more than 3 s in the air, else 0
};

// The first half of a frame: the jump request, the air time and the landing. The adapter then
// delivers the fall damage, whose hit reaction (AdrenalineUp, going down) changes the state
// that the second half works on, so the two halves run in this order with the damage between.
Landing StartFrame(MovementState& s, const FrameInput& in);
// The second half: walking off an edge, adrenaline and stamina.
void EndFrame(MovementState& s, const MovementTuning& t, const FrameInput& in);

// A hit: stamina +10 (above the maximum until a frame without sprint) and 5 s of adrenaline.
void AdrenalineUp(MovementState& s);

// A physics step's input. The adapter reads the axes and buttons, the body's directions, the
// capsule's grounded state before the move, and the ground below (a sphere cast down).
struct StepInput {
  float horizontal = 0;  // the axes, -1..1; ignored while frozen
  float vertical = 0;
  bool sprint = false;  // "Sprint" held
  Vec3 forward{0, 0, 1};
  Vec3 right{1, 0, 0};
  bool grounded = false;
  std::optional<Vec3> groundNormal;  // the surface under the capsule, when one was hit
  Vec3 gravity{0, -9.81f, 0};
  float dt = 0.02f;  // the physics step
};

// One AnimStateChanged(part, value) that the step's input changed.
struct LegChange {
  msg::AnimPart part;
  int32_t value;
  bool operator==(const LegChange&) const = default;
};

struct StepEvents {
  float speed = 0;              // this step's ground speed (the head bob's too)
  bool jumped = false;          // a jump started (10 stamina spent): the jump sound is due
  std::vector<LegChange> legs;  // to send in this order: sideways before forward
};

// One physics step: reads the input (with its leg changes), sets `m_MoveDir` (the capsule
// then moves by m_MoveDir x dt), starts a latched jump on the ground or applies gravity.
StepEvents PhysicsStep(MovementState& s, const MovementTuning& t, const StepInput& in);

}  // namespace movement
}  // namespace sb
