/*
 * Carries a flare from launcher to removal. The launcher spends its loaded round to create a flare
 * at the barrel, the flare burns, fades and is destroyed on a timer, and pickups add to the spare
 * count that reloading draws from. Launcher and flare each apply a push of their own.
 */
#include "world/flare.h"

#include <algorithm>

#include "net/game_hub.h"
#include "net/messages.h"
#include "platform/input.h"
#include "platform/math.h"
#include "platform/network.h"
#include "platform/physics.h"

namespace sb {

namespace {
// Linear interpolation toward 0 with the factor clamped to 0..1.
float Toward0(float v, float t) {
  // A factor of 1 or more gives 0. With dt 0.02 and smooth 2.4 the factor is 0.048, so 95.2% of
  // the value is left after one frame.
  return v * (1 - std::clamp(t, 0.0f, 1.0f));
}
}  // namespace

// A flare without a network identity, one belonging to the scene and this client's own all return
// false and push themselves.
bool flarebullet::Follows() const {
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  return pv && !pv->isSceneObject() && !pv->IsMine();
}

void flarebullet::Start() {
  StartSequence(Burn());
  AudioSource* source = GetComponent<AudioSource>();
  if (source && flareBurningSound) source->PlayOneShot(flareBurningSound);
  flarelight = GetComponent<Light>();
  flaresound = source;
  smokepParSystem = gameObject().GetComponentInChildren<ParticleSystemRenderer>(true);
  if (Rigidbody* rb = GetComponent<Rigidbody>()) {
    if (Follows()) {
      // A kinematic body ignores forces, so physics does not fight the synced position.
      rb->isKinematic = true;
    } else if (Camera* cam = Camera::main(world())) {
      rb->AddForce(cam->transform().forward() * kPush);
    }
  }
  // Removal is scheduled up front: with the default 9 s timer the flare goes after 10 s, which
  // leaves about one second for the fade.
  world().Destroy(gameObject(), flareTimer + 1);
}

Sequence flarebullet::Burn() {
  myCoroutine = true;
  co_await WaitSeconds{flareTimer};
  myCoroutine = false;
}

void flarebullet::Update() {
  float dt = world().time().deltaTime();
  Light* light = flarelight.get();
  // While burning, the light gets a new random intensity every frame, and the early return holds
  // back the fade.
  if (myCoroutine) {
    if (light) light->intensity = world().random().Range(2.0f, 6.0f);
    return;
  }
  if (light) {
    light->intensity = Toward0(light->intensity, dt * smooth);
    light->range = Toward0(light->range, dt * smooth);
  }
  if (AudioSource* s = flaresound.get()) s->SetVolume(Toward0(s->volume, dt * smooth));
  // Smoke shrinks at a fixed rate of 5, so smooth does not affect it.
  if (ParticleSystemRenderer* r = smokepParSystem.get())
    r->maxParticleSize = Toward0(r->maxParticleSize, dt * 5);
}

bool Flaregun::InReach() const {
  GameHub* hub = GameHub::instance(world());
  GameObject* own = hub ? hub->ourPlayer.get() : nullptr;
  // A distance equal to useDistance still counts; without a hub or a local player the launcher is
  // out of reach.
  return own && Distance(own->transform().position(), transform().position()) <= useDistance;
}

void Flaregun::PlayOnce(const AudioClipRef& clip) {
  AudioSource* source = GetComponent<AudioSource>();
  if (source && clip) source->PlayOneShot(clip);
}

void Flaregun::Update() {
  Input& input = Input::Of(world());
  bool fire = input.GetButtonDown("Fire1");
  bool load = input.GetKeyDown(KeyCode::R);
  // The input test comes first, so the player is looked up only on a press.
  if ((!fire && !load) || !InReach()) return;
  ClipAnimation* anim = animation();
  if (fire && !(anim && anim->isPlaying())) {
    if (currentRound <= 0) {
      if (anim) anim->Play("noAmmo");
      PlayOnce(noAmmoSound);
    } else {
      Shoot();
    }
  }
  // Playback is checked again because the fire branch may just have started a clip. A launcher
  // without an animation is never held back.
  if (load && !(anim && anim->isPlaying())) Reload();
}

void Flaregun::Shoot() {
  // The floor of 0 matters when Shoot is called directly with nothing loaded.
  currentRound = std::max(currentRound - 1, 0);
  if (ClipAnimation* anim = animation()) anim->CrossFade("Shoot");
  PlayOnce(flareShotSound);
  // With no barrel end set, the flare leaves from the launcher's own position and direction.
  Transform* barrel = barrelEnd ? barrelEnd.get() : &transform();
  Vec3 at = barrel->position();
  Quat turn = barrel->rotation();
  if (GameObject* flare = world().Instantiate(flareBullet, at, turn))
    if (Rigidbody* rb = flare->GetComponent<Rigidbody>())
      rb->AddForce(barrel->forward() * static_cast<float>(bulletSpeed));
  if (muzzleParticles.empty()) return;
  if (GameObject* muzzle = world().Instantiate(muzzleParticles, at, turn))
    world().Destroy(*muzzle, kMuzzleLife);
}

void Flaregun::Reload() {
  // Loading needs an empty launcher, so this method never loads more than one round: 3 spare and 0
  // loaded become 2 and 1.
  if (spareRounds < 1 || currentRound != 0) return;
  PlayOnce(reloadSound);
  spareRounds -= 1;
  currentRound += 1;
  if (ClipAnimation* anim = animation()) anim->CrossFade("Reload");
}

void flareround::Start() {
  if (GameObject* o = world().Find("flaregun")) {
    flaregun = o;
    flare = o->GetComponent<Flaregun>();
  }
}

void flareround::OnTriggerEnter(Collider& other) {
  if (!other.gameObject().CompareTag(msg::TagPlayer)) return;
  Flaregun* launcher = flare.get();
  // A full launcher returns before the sound and the removal, so the pickup stays for later.
  if (!launcher || launcher->spareRounds >= launcher->maxSpareRounds) return;
  if (AudioSource* source = GetComponent<AudioSource>(); source && pickupSound)
    source->PlayOneShot(pickupSound);
  launcher->spareRounds += 1;
  // A second entry before the sound ends counts again; the removal is scheduled once.
  if (leaving_) return;
  leaving_ = true;
  // The object outlives the pickup by the clip's length so the sound can finish; without a clip
  // the delay is 0.
  world().Destroy(gameObject(), pickupSound ? pickupSound->length() : 0);
}

}  // namespace sb
