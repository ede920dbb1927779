/*
 * Sets off one blast, from the fuse or from a message, whichever comes first. The local player is
 * shaken and pushed, health that this client owns is reduced, the effect is spawned, and the
 * object is removed last because the earlier steps still read its position.
 */
#include "world/explode.h"

#include <algorithm>

#include "monsters/camera_shake.h"
#include "net/game_hub.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "player/health.h"
#include "player/use_objects.h"
#include "world/impact_receiver.h"

namespace sb {

void Explode::Awake() {
  HandleMessage(msg::BoomExplode, &Explode::BoomExplode);
  // What players throw starts at their eyes: it must not collide with the thrower.
  if (Physics::Installed(world()) &&
      !Physics::GetIgnoreLayerCollision(world(), msg::kLayerThrown, msg::kLayerPlayers))
    Physics::IgnoreLayerCollision(world(), msg::kLayerThrown, msg::kLayerPlayers);
}

void Explode::Start() {
  // An object that also carries an Item gets no fuse and waits for the message.
  if (!GetComponent<Item>()) StartSequence(Fuse());
}

Sequence Explode::Fuse() {
  co_await WaitSeconds{kFuse};
  BoomExplode();
}

void Explode::BoomExplode() {
  // The fuse and the message can both get here, so the flag is set before any effect and a second
  // call does nothing.
  if (exploded_) return;
  exploded_ = true;
  ShakeShake();
  Damage();
  if (!explosiveParticle.empty())
    if (GameObject* fx = world().Instantiate(explosiveParticle, transform().position(), Quat{}))
      world().Destroy(*fx, kEffectLife);
  Remove();
}

void Explode::Damage() {
  if (!Physics::Installed(world())) return;
  for (Collider* c : Physics::OverlapSphere(world(), transform().position(), kRadius)) {
    GameObject& o = c->gameObject();
    Health* h = o.GetComponent<Health>();
    NetworkIdentity* pv = o.GetComponent<NetworkIdentity>();
    // Damage needs Health and an owned network identity on the collider's own object; avatars
    // owned by other clients are skipped here.
    if (h && pv && pv->IsMine()) h->ApplyDamage(kDamage);
  }
}

void Explode::Remove() {
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  bool thrownHere = pv && !pv->isSceneObject() && pv->IsMine() && Network::Get(world());
  // Scene objects, other players' copies and objects without a network identity go at once. One
  // thrown by this client is hidden now and destroyed after the delay.
  if (!thrownHere) return world().Destroy(gameObject());
  gameObject().SetActive(false);
  world().Destroy(gameObject(), kThrownRemovalDelay);
}

void Explode::ShakeShake() {
  GameHub* hub = GameHub::instance(world());
  GameObject* own = hub ? hub->ourPlayer.get() : nullptr;
  if (!own) return;
  Vec3 from = transform().position();
  Vec3 to = own->transform().position();
  float d = Distance(to, from);
  // Written as a negation so that a distance that is not a number also ends here.
  if (!(d < kShakeRange)) return;
  // The push points from the blast to the player, with a third of the power held to 1..15: a power
  // of 30 gives 10, and 90 gives 15.
  if (auto* push = own->GetComponent<ImpactReceiver>())
    push->AddImpact(to - from, std::clamp(explosionPower / 3, 1.0f, 15.0f));
  if (auto* r = own->GetComponentInChildren<StressReceiver>(true))
    r->InduceStress(StressAt(kMaximumStress, d, kShakeRange));
}

}  // namespace sb
