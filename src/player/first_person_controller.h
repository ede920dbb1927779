// The local player's movement on the engine: look, the capsule, sounds, calls, fall damage and
// head bob around the engine-free rules of player/movement.h.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/audio.h"
#include "platform/core.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "player/movement.h"

namespace sb {

// A curve through keys (time, value), smooth between keys with flat tangents at each key,
// held at the end values outside its span.
struct AnimationCurve {
  std::vector<std::pair<float, float>> keys;  // sorted by time
  float Evaluate(float t) const;
  float span() const { return keys.empty() ? 0.0f : keys.back().first; }
};

// Body yaw from "Mouse X", camera pitch from "Mouse Y", and the cursor lock.
class MouseLook {
 public:
  float XSensitivity = 2.0f;
  float YSensitivity = 2.0f;
  bool clampVerticalRotation = true;
  float MinimumX = -90.0f;
  float MaximumX = 90.0f;
  bool smooth = false;
  float smoothTime = 5.0f;
  bool lockCursor = true;
  Quat m_CharacterTargetRot;
  Quat m_CameraTargetRot;
  bool m_cursorIsLocked = true;

  void Init(Transform& character, Transform& camera);
  void LookRotation(World& world, Transform& character, Transform& camera);
  void SetCursorLock(World& world, bool value);
  void UpdateCursorLock(World& world);
  // The pitch of `q` about the lateral axis limited to [MinimumX, MaximumX]; not renormalised.
  Quat ClampRotationAroundXAxis(Quat q) const;
};

// The walking bob of the camera: a point running along a curve as the player covers ground.
class CurveControlledBob {
 public:
  float HorizontalBobRange = 0.33f;
  float VerticalBobRange = 0.33f;
  AnimationCurve Bobcurve{{{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}, {1.5f, -1.0f}, {2.0f, 0.0f}}};
  float VerticaltoHorizontalRatio = 1.0f;

  void Setup(Transform& camera, float bobBaseInterval);
  // The camera's local position for this physics step at `speed`; advances the cycle.
  Vec3 DoHeadBob(float speed, float stepTime);

  float m_CyclePositionX = 0;
  float m_CyclePositionY = 0;
  float m_BobBaseInterval = 0;
  Vec3 m_OriginalCameraPosition;
  float m_Time = 0;
};

// The dip of the camera on landing: down by BobAmount over BobDuration and back up again.
class LerpControlledBob {
 public:
  float BobDuration = 0;
  float BobAmount = 0;

  float Offset() const { return m_Offset; }
  Sequence DoBobCycle(World& world);

  float m_Offset = 0;
};

// The adapter between the engine and the movement rules: each frame it turns the body and the
// camera, runs the frame's rules, and on a landing starts the dip, delivers the fall damage
// (`ApplyDamage` to its own object) and plays the landing sound; each physics step it reads the
// axes and buttons and the ground below, runs the step's rules, moves the capsule, sends the
// changed leg state (`AnimStateChanged`), plays the jump sound and bobs the camera.
class FirstPersonController : public Component, public MovementTuning, public MovementState {
 public:
  bool m_IsWalking = true;
  float m_RunstepLenghten = 0;
  MouseLook m_MouseLook;
  bool m_UseHeadBob = false;
  CurveControlledBob m_HeadBob;
  LerpControlledBob m_JumpBob;
  float m_StepInterval = 0;
  std::vector<AudioClipRef> m_FootstepSounds;  // carried for the template; played by animation
  AudioClipRef m_JumpSound;
  AudioClipRef m_LandSound;
  Ref<Camera> m_Camera;
  Ref<CharacterController> m_CharacterController;
  CollisionFlags m_CollisionFlags = CollisionFlags::None;
  Vec3 m_OriginalCameraPosition;
  Ref<AudioSource> m_AudioSource;

  // A hit: +10 stamina (may pass maxStamina for a frame) and 5 s of doubled sprint speed.
  void AdrenalineUp() { movement::AdrenalineUp(*this); }

  void Start() override;
  void Update() override;
  void FixedUpdate() override;
  void OnControllerColliderHit(const ControllerColliderHit& hit) override;

 private:
  void Land(const movement::Landing& landing);
  void Play(const AudioClipRef& clip);
  void SendAnimState(const movement::LegChange& change);
  void UpdateCameraPosition(float speed);
};

}  // namespace sb
