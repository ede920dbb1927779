/*
 * The master's countdown picks a sound and its place, and one remote call makes every client play
 * it. The drawn values travel in the call, so clients need not share a random sequence. The master
 * too plays only through RpcPlayAmbient.
 */
#include "world/ambient_system.h"

#include <string>

#include "net/messages.h"
#include "platform/network.h"

namespace sb {

void AmbientSystem::Awake() {
  HandleMessage(msg::RpcPlayAmbient, &AmbientSystem::RpcPlayAmbient);
}

bool AmbientSystem::IsMaster() const {
  Network* n = Network::Get(world());
  return n && n->InRoom() && n->IsMasterClient();
}

AmbientSystem::Choice AmbientSystem::Choose(Random& rng) const {
  Choice c;
  const int x = rng.Range(-kHalfWidth, kHalfWidth);
  const int y = rng.Range(-kHalfHeight, kHalfHeight);
  const int z = rng.Range(-kHalfWidth, kHalfWidth);
  c.pos = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  // A `playRate` of 20 gives 15 to 24 seconds.
  c.cooldown = playRate + static_cast<float>(rng.Range(-kJitter, kJitter));
  c.id = rng.Range(0, static_cast<int>(ambients.size()));
  return c;
}

void AmbientSystem::Update() {
  if (!IsMaster()) return;
  if (cooldown > 0) {
    cooldown -= world().time().deltaTime();
    return;
  }
  const Choice c = Choose(world().random());
  // Set before the empty-list check, so a master without clips still waits out a cooldown between
  // draws. The clip index drawn from an empty list is never used.
  cooldown = c.cooldown;
  if (ambients.empty()) {
    if (!warnedEmpty_)
      world().log().Error("AmbientSystem on '" + gameObject().name() + "': no ambient clips");
    warnedEmpty_ = true;
    return;
  }
  if (auto* identity = GetComponent<NetworkIdentity>())
    identity->Call(msg::RpcPlayAmbient, RpcTarget::All, c.pos, c.id);
}

void AmbientSystem::RpcPlayAmbient(Vec3 pos, int32_t id) {
  if (id < 0 || static_cast<std::size_t>(id) >= ambients.size()) {
    if (!warnedIndex_)
      world().log().Error("AmbientSystem on '" + gameObject().name() + "': ambient sound " +
                          std::to_string(id) + " is not one of the " +
                          std::to_string(ambients.size()) + " it has; nothing played");
    warnedIndex_ = true;
    return;
  }
  AudioSource* source = _as.get();
  if (!source) return;
  // The source is moved and given its clip before Play, so the sound starts at the new place.
  source->transform().SetPosition(pos);
  source->clip = ambients[static_cast<std::size_t>(id)];
  source->Play();
}

}  // namespace sb
