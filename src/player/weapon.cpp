/*
 * A pull of "Fire1" becomes rays from the main camera, network calls to what they hit, and impact
 * effects taken from a pool. Damage and explosions are sent to all clients, while impact effects
 * are shown only on the client that fired, because Fire calls ShowDecal directly. SurfaceKind and
 * ShowDecal must agree on the list numbers. HeldView works apart from this and switches the
 * owner's models when ChangeEquipment arrives.
 */
#include "player/weapon.h"

#include <cmath>
#include <string>

#include "net/game_hub.h"
#include "net/messages.h"
#include "platform/input.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "player/health.h"
#include "player/use_objects.h"
#include "world/explode.h"

namespace sb {

void Weapon::Update() {
  // A pull during the cooldown is lost, not queued, and the frame that brings the cooldown to 0
  // still returns.
  if (fireCooldown > 0) {
    fireCooldown -= world().time().deltaTime();
    return;
  }
  if (!Input::Of(world()).GetButtonDown("Fire1")) return;
  if (ammo >= 1)
    Fire();
  else
    PlayDrySound();
}

void Weapon::PlayDrySound() {
  if (!_as) return;
  _as->clip = drySound;
  _as->Play();
}

void Weapon::Fire() {
  if (auto* anim = GetComponent<Animator>()) anim->Play("Fire");
  fireCooldown = fireRate;
  GameHub* hub = GameHub::instance(world());
  GameObject* own = hub ? hub->ourPlayer.get() : nullptr;
  NetworkIdentity* avatar = own ? own->GetComponent<NetworkIdentity>() : nullptr;
  if (avatar) avatar->Call(msg::FireParticle, RpcTarget::All, int32_t{weaponId});
  // Paid once per pull, before the camera is looked up and whatever the number of rays.
  ammo -= 1;
  Camera* cam = Camera::main(world());
  if (!cam) return;
  Random& random = world().random();
  for (int i = 0; i < shotsPerRound; ++i) {
    Vec3 origin = cam->transform().position();
    Vec3 dir = cam->transform().forward();
    dir.x += random.Range(-accuracy, accuracy);
    dir.y += random.Range(-accuracy, accuracy);
    dir.z += random.Range(-accuracy, accuracy);
    if (weaponId == 2) {
      if (Network* net = Network::Get(world()))
        net->Instantiate(msg::FlareTemplate, origin, Quat{}, 0);
      // One flare per pull, whatever `shotsPerRound` says, and no ray is cast.
      break;
    }
    RaycastHit hit;
    if (!Physics::Raycast(world(), origin, dir, &hit, shootDistance) || !hit.collider) continue;
    GameObject& target = hit.collider->gameObject();
    DecalPool* pool = DecalPool::instance(world());
    if (int kind = SurfaceKind(target); kind >= 0 && pool) pool->ShowDecal(kind, hit.point);
    NetworkIdentity* pv = target.GetComponent<NetworkIdentity>();
    if (target.GetComponent<Health>()) {
      if (pool) pool->ShowDecal(3, hit.point);
      // Drawn once here and sent, so every client applies the same amount. The upper bound is
      // excluded: 10 and 20 give 10 to 19.
      int damage = random.Range(minDamage, maxDamage);
      if (pv) pv->Call(msg::ApplyDamage, RpcTarget::All, int32_t{damage});
    }
    if (target.GetComponent<Item>() && target.GetComponent<Explode>() && pv)
      pv->Call(msg::BoomExplode, RpcTarget::All);
  }
}

// 3 is left out because that list holds blood, which Fire picks by Health and not by tag.
int SurfaceKind(const GameObject& o) {
  if (o.CompareTag(msg::TagDirt)) return 0;
  if (o.CompareTag(msg::TagWood)) return 1;
  if (o.CompareTag(msg::TagMetal)) return 2;
  if (o.CompareTag(msg::TagStone)) return 4;
  return -1;
}

void DecalPool::Start() {
  world().SetInstance(this);
}

void DecalPool::ShowDecal(int id, Vec3 position) {
  const std::vector<Ref<GameObject>>* lists[5] = {&dirt, &wood, &metal, &blood, &stones};
  if (id >= 0 && id < 5 && lastIndex >= 0 &&
      static_cast<std::size_t>(lastIndex) < lists[id]->size()) {
    if (GameObject* fx = (*lists[id])[lastIndex].get()) {
      fx->transform().SetPosition(position);
      fx->transform().SetRotation(Quat::LookRotation(position));
      if (auto* ps = fx->GetComponent<ParticleSystem>()) ps->Play();
    }
  }
  // The cursor moves on even when the chosen list was too short to show anything.
  if (lastIndex >= maxIndexes)
    lastIndex = 0;
  else
    ++lastIndex;
}

void HeldView::Awake() {
  HandleMessage(msg::ChangeEquipment, &HeldView::ChangeEquipment);
}

void HeldView::ChangeEquipment(int32_t id) {
  // -1 passes and matches no index, so it hides every model; any other id out of range leaves the
  // view as it was.
  if (id != -1 && (id < 0 || static_cast<std::size_t>(id) >= views.size())) return;
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  bool mine = pv && pv->IsMine();
  for (std::size_t i = 0; i < views.size(); ++i)
    if (views[i]) views[i]->SetActive(mine && static_cast<int>(i) == id);
}

}  // namespace sb
