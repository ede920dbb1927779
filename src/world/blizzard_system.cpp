/*
 * The master's countdown ends in a remote call that puts every client into the storm state; from
 * there each client runs its own timer. LateUpdate then applies either Storm or Calm each frame,
 * and both move the fog and the wind sound step by step towards their targets. The local avatar
 * gets its snow and its cold flag through TouchAvatar.
 */
#include "world/blizzard_system.h"

#include <cstddef>

#include "net/game_hub.h"
#include "net/messages.h"
#include "platform/network.h"
#include "platform/render.h"
#include "player/player_setup.h"
#include "world/cold_system.h"

namespace sb {

void BlizzardSystem::Awake() {
  HandleMessage(msg::RpcSyncBlizzard, &BlizzardSystem::RpcSyncBlizzard);
}

void BlizzardSystem::Start() {
  // The first blizzard comes a full interval after the start, whatever the field held before.
  nextBlizzard = kEvery;
}

bool BlizzardSystem::IsMaster() const {
  Network* n = Network::Get(world());
  return n && n->InRoom() && n->IsMasterClient();
}

void BlizzardSystem::RpcSyncBlizzard() {
  DoBlizzard();
}

void BlizzardSystem::DoBlizzard() {
  if (AudioSource* wind = _as.get()) {
    wind->Play();
    wind->SetVolume(0);
  }
  RenderSettings& rs = RenderSettings::Of(world());
  rs.fogEndDistance = kCalmFogEnd;
  rs.fogStartDistance = kCalmFogStart;
  doingBlizzard = true;
  // Only the master counts this down, so a client that takes over as master starts from the full
  // interval.
  nextBlizzard = kEvery;
  blizzardTimer = kLength;
}

void BlizzardSystem::LateUpdate() {
  const float dt = world().time().deltaTime();
  if (IsMaster()) {
    if (nextBlizzard > 0) {
      nextBlizzard -= dt;
    } else if (auto* id = GetComponent<NetworkIdentity>()) {
      id->Call(msg::RpcSyncBlizzard, RpcTarget::All);
    } else if (!warnedNoIdentity_) {
      warnedNoIdentity_ = true;
      world().log().Error("BlizzardSystem on '" + gameObject().name() +
                          "': no network identity to announce the blizzard on");
    }
  }
  // On the master the call above has already run DoBlizzard, so the storm's first step falls in
  // the same frame.
  if (doingBlizzard)
    Storm(dt);
  else
    Calm(dt);
}

void BlizzardSystem::Storm(float dt) {
  if (GameObject* wind = windZone.get()) wind->SetActive(true);
  if (blizzardTimer > 0) {
    blizzardTimer -= dt;
  } else {
    doingBlizzard = false;
    blizzardTimer = 0;
  }
  TouchAvatar(true);
  if (AudioSource* sound = _as.get())
    sound->SetVolume(sound->volume < 1 ? sound->volume + dt / kFadeSeconds : 1.0f);
  RenderSettings& rs = RenderSettings::Of(world());
  // From 20 to 6 at 0.5 m/s takes 28 s, and the start from 5 to 2 takes 6 s, so both settle well
  // within the 60 s. A step past the limit is set back to it on the next frame.
  rs.fogEndDistance =
      rs.fogEndDistance > kStormFogEnd ? rs.fogEndDistance - kFogSpeed * dt : kStormFogEnd;
  rs.fogStartDistance =
      rs.fogStartDistance > kStormFogStart ? rs.fogStartDistance - kFogSpeed * dt : kStormFogStart;
}

// Also runs before the first blizzard, so fog distances set elsewhere are pulled to the calm
// values.
void BlizzardSystem::Calm(float dt) {
  TouchAvatar(false);
  if (GameObject* wind = windZone.get()) wind->SetActive(false);
  if (AudioSource* sound = _as.get()) {
    if (sound->volume > 0) {
      sound->SetVolume(sound->volume - dt / kFadeSeconds);
    } else {
      sound->SetVolume(0);
      if (sound->isPlaying()) sound->Stop();
    }
  }
  RenderSettings& rs = RenderSettings::Of(world());
  rs.fogEndDistance =
      rs.fogEndDistance < kCalmFogEnd ? rs.fogEndDistance + kFogSpeed * dt : kCalmFogEnd;
  rs.fogStartDistance =
      rs.fogStartDistance < kCalmFogStart ? rs.fogStartDistance + kFogSpeed * dt : kCalmFogStart;
}

void BlizzardSystem::TouchAvatar(bool storm) {
  GameHub* hub = GameHub::instance(world());
  GameObject* avatar = hub ? hub->ourPlayer.get() : nullptr;
  if (!avatar) return;
  if (auto* setup = avatar->GetComponent<PlayerSEtup>())
    for (int i : kParticles)
      if (static_cast<std::size_t>(i) < setup->particles.size())
        if (GameObject* p = setup->particles[i].get()) p->SetActive(storm);
  // Written every frame, so an avatar that appears in mid-storm is marked as well.
  if (auto* cold = avatar->GetComponent<ColdSystem>()) cold->snowStorm = storm;
}

}  // namespace sb
