// The valley's blizzard: every 360 s the master client starts one of 60 s on every client; the
// fog closes in, the wind rises and blows, snow drives around the local player, who cools three
// times as fast, and afterwards everything eases back.
#pragma once

#include <array>

#include "platform/audio.h"
#include "platform/core.h"

namespace sb {

class ColdSystem;
class GameObject;

// On a scene object with its own NetworkIdentity, through which RpcSyncBlizzard travels. The
// master client alone counts `nextBlizzard` down and sends the call when it has run out; the
// call runs on the sender inside the send (which sets `nextBlizzard` back), so one call goes
// out per blizzard. Each client then plays the blizzard by itself and ends it by its own count,
// so all clients storm together. A client that joins during a blizzard is not told of it: it
// sees the next one.
//
// Every frame after the others' updates, while `doingBlizzard`: `windZone` on, the timer run
// down (on the frame it runs out the storm's settings still apply), the local avatar's
// `snowStorm` set and its particle objects 3 and 2 shown, the wind sound raised by frame time /
// 10 up to 1, the fog end lowered by 0.5 m/s down to 6 and the start down to 2. Otherwise:
// particles and `windZone` off, `snowStorm` cleared, the sound lowered by frame time / 10 and
// stopped at 0, the fog end raised by 0.5 m/s to 20 and the start to 5 (values above these are
// set to them at once). Steps that touch the local avatar are skipped while it does not exist.
class BlizzardSystem : public Component {
 public:
  bool doingBlizzard = false;
  Ref<AudioSource> _as;  // the wind sound; set in the scene
  float nextBlizzard = kEvery;
  float blizzardTimer = 0;
  Ref<GameObject> windZone;  // on only during a blizzard; set in the scene

  static constexpr float kEvery = 360;  // seconds from one blizzard's start to the next
  static constexpr float kLength = 60;  // seconds a blizzard lasts
  static constexpr float kCalmFogStart = 5, kCalmFogEnd = 20;
  static constexpr float kStormFogStart = 2, kStormFogEnd = 6;
  static constexpr float kFogSpeed = 0.5f;   // metres per second
  static constexpr float kFadeSeconds = 10;  // the wind sound from 0 to full and back
  // The avatar's PlayerSEtup.particles the blizzard shows, in the order it switches them.
  static constexpr std::array<int, 2> kParticles{3, 2};

  void Awake() override;
  void Start() override;
  void LateUpdate() override;

  // The remote call's handler: DoBlizzard.
  void RpcSyncBlizzard();
  // Starts (or restarts) a blizzard here: the wind sound from its start at volume 0, the fog
  // back at start 5 and end 20, `doingBlizzard`, `nextBlizzard` 360, `blizzardTimer` 60.
  void DoBlizzard();

 private:
  bool IsMaster() const;
  void Storm(float dt);
  void Calm(float dt);
  // The local avatar's snowStorm flag and blizzard particles.
  void TouchAvatar(bool storm);
  bool warnedNoIdentity_ = false;
};

}  // namespace sb
