// Flares: the burning, flickering, fading round that the flare gun and the stand-alone launcher
// fire, the launcher with its own rounds, and the pickups of spare rounds for it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/core.h"
#include "platform/render.h"

namespace sb {

// A fired flare: burns `flareTimer` seconds with a light flickering between 2 and 6, then fades
// its light, range, sound and smoke, and is removed at `flareTimer` + 1 s. It pushes itself
// along this client's camera when it starts. A copy created through the network by another
// player follows the shooter's copy by the object sync instead (kinematic, no push of its own):
// pushed along each client's own camera, every client would see its own flare fly elsewhere.
class flarebullet : public Component {
 public:
  Ref<Light> flarelight;
  Ref<AudioSource> flaresound;
  Ref<ParticleSystemRenderer> smokepParSystem;
  bool myCoroutine = false;  // burning
  float smooth = 2.4f;
  float flareTimer = 9;
  AudioClipRef flareBurningSound;

  static constexpr float kPush = 2000;  // the force of its own push, whoever fired it

  void Start() override;
  void Update() override;

 private:
  Sequence Burn();
  // Whether this copy belongs to another player's shot and follows it over the network.
  bool Follows() const;
};

// The stand-alone launcher: "Fire1" shoots the loaded round ("noAmmo" with none), R loads one
// of the spare rounds; nothing happens while one of its clips plays. Rounds are this client's
// own and never sent. It answers the local player alone, and only within `useDistance` of it:
// a launcher that fired at every press of the fire button anywhere in the valley would shoot
// whenever the player fired a gun.
class Flaregun : public Component {
 public:
  std::string flareBullet;  // template, created on this client only
  Ref<Transform> barrelEnd;
  std::string muzzleParticles;  // template
  AudioClipRef flareShotSound;
  AudioClipRef noAmmoSound;
  AudioClipRef reloadSound;
  int32_t bulletSpeed = 2000;
  int32_t maxSpareRounds = 5;
  int32_t spareRounds = 3;
  int32_t currentRound = 0;
  float useDistance = 3;

  void Update() override;
  void Shoot();
  void Reload();

  // How long the muzzle effect stays before it is removed.
  static constexpr float kMuzzleLife = 2;

 private:
  bool InReach() const;
  ClipAnimation* animation() const { return GetComponent<ClipAnimation>(); }
  void PlayOnce(const AudioClipRef& clip);
};

// A spare round lying in the valley: any avatar walking into it gives this client's launcher
// one round while it holds fewer than its most, and the pickup goes once its sound has played.
class flareround : public Component {
 public:
  Ref<GameObject> flaregun;
  Ref<Flaregun> flare;
  AudioClipRef pickupSound;

  void Start() override;
  void OnTriggerEnter(Collider& other) override;

 private:
  bool leaving_ = false;
};

}  // namespace sb
