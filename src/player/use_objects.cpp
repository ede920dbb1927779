#include "player/use_objects.h"

#include <optional>
#include <string>

#include "net/game_hub.h"
#include "net/messages.h"
#include "platform/input.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "player/weapon.h"

namespace sb {

namespace {
constexpr int kJacket = 4;
constexpr int kAmmoRefill = 7;
constexpr int kAmmoSupply = 8;
}  // namespace

void Item::Awake() {
  HandleMessage(msg::Move, &Item::Move);
  gameObject().SetLayer(msg::kLayerItems);
  World& w = world();
  if (Physics::Installed(w) &&
      !Physics::GetIgnoreLayerCollision(w, msg::kLayerItems, msg::kLayerPlayers))
    Physics::IgnoreLayerCollision(w, msg::kLayerItems, msg::kLayerPlayers);
}

void Item::Start() {
  pv = GetComponent<NetworkIdentity>();
  rb = GetComponent<Rigidbody>();
  droppedAt_ = transform().position();  // where it lies until someone moves it
  // The highlight shows only while the item is looked at.
  if (auto* outline = GetComponent<Outline>()) outline->SetEnabled(false);
  if (!pv) world().log().Error("Item '" + gameObject().name() + "': no network identity");
}

void Item::PickUp() {
  if (pv) pv->Call(msg::Move, RpcTarget::All, msg::kParking);
}

void Item::Drop(Vec3 position) {
  if (pv) pv->Call(msg::Move, RpcTarget::All, position);
}

void Item::Move(Vec3 position) {
  taken_ = msg::IsParking(position);
  droppedAt_ = position;
  Rigidbody* body = rb ? rb.get() : GetComponent<Rigidbody>();
  if (body) body->isKinematic = taken_;
  transform().SetPosition(position);
  if (Physics::Installed(world())) Physics::SyncTransforms(world());
}

void Item::FixedUpdate() {
  if (taken_ || transform().position().y >= kBelowTheValley || !Physics::Installed(world())) return;
  // The first scenery under the drop point; avatars and monsters do not count.
  constexpr uint32_t kScenery =
      kAllLayers & ~(1u << msg::kLayerPlayers) & ~(1u << msg::kLayerMonsters);
  constexpr float kClearance = 0.3f;
  std::optional<Vec3> ground;
  for (const RaycastHit& hit :
       Physics::RaycastAll(world(), droppedAt_, {0, -1, 0}, 1000.0f, kScenery))
    if (!hit.rigidbody()) {
      ground = hit.point;
      break;
    }
  if (!ground) return;
  Rigidbody* body = rb ? rb.get() : GetComponent<Rigidbody>();
  if (body) {
    body->SetVelocity({});
    body->SetAngularVelocity({});
  }
  transform().SetPosition(*ground + Vec3{0, kClearance, 0});
  Physics::SyncTransforms(world());
  world().log().Info("'" + gameObject().name() +
                     "' fell through the ground; back where it was dropped");
}

NetworkIdentity* UseObjects::OurAvatar() const {
  GameHub* hub = GameHub::instance(world());
  GameObject* own = hub ? hub->ourPlayer.get() : nullptr;
  return own ? own->GetComponent<NetworkIdentity>() : nullptr;
}

GameObject* UseObjects::Live(const Ref<GameObject>& r) {
  GameObject* o = r.get();
  return o && !o->destroyed() ? o : nullptr;
}

void UseObjects::SetOutline(GameObject* o, bool on) {
  if (!o) return;
  if (auto* outline = o->GetComponent<Outline>()) outline->SetEnabled(on);
}

void UseObjects::RefillWeapons() {
  for (const Ref<Weapon>& w : wpn)
    if (w) w->Reload();
}

void UseObjects::Drop() {
  if (!holding()) return;
  if (GameObject* held = Live(myEquipment))
    if (auto* item = held->GetComponent<Item>()) item->Drop(transform().position());
  Reset();
}

void UseObjects::Reset() {
  if (NetworkIdentity* pv = OurAvatar())
    pv->Call(msg::ChangeEquipment, RpcTarget::All, int32_t{-1});
  myEquipment = nullptr;
}

void UseObjects::Use(GameObject& candidate) {
  Item* item = candidate.GetComponent<Item>();
  if (!item) return;
  NetworkIdentity* avatar = OurAvatar();
  if (item->id == kJacket) {
    if (wearsJacket_) return;
    wearsJacket_ = true;
    redKofta = candidate;
    if (avatar)
      avatar->Call(msg::AnimStateChanged, RpcTarget::All,
                   static_cast<int32_t>(msg::AnimPart::Jacket), int32_t{1});
    item->PickUp();
  } else if (item->id == kAmmoSupply) {
    RefillWeapons();
  } else {
    if (item->id == kAmmoRefill) RefillWeapons();
    if (GameObject* held = Live(myEquipment))
      if (auto* heldItem = held->GetComponent<Item>()) heldItem->Drop(transform().position());
    if (avatar) avatar->Call(msg::ChangeEquipment, RpcTarget::All, int32_t{item->id});
    myEquipment = candidate;
    item->PickUp();
  }
}

void UseObjects::Update() {
  Input& input = Input::Of(world());
  float dt = world().time().deltaTime();
  if (holding() && !Live(myEquipment)) Reset();  // the held item was destroyed
  if (myEquipment && input.GetButtonDown("Drop")) Drop();

  if (GameObject* candidate = Live(lastObject)) {
    SetOutline(candidate, true);
    if (input.GetButtonDown("Use")) {
      Use(*candidate);
      SetOutline(candidate, false);
      lastObject = nullptr;
    }
  }

  if (cameraUpdate > 0) {
    cameraUpdate -= dt;
  } else {
    cameraUpdate = msg::kSyncBodyInterval;
    if (NetworkIdentity* avatar = OurAvatar())
      avatar->Call(msg::SyncBody, RpcTarget::All,
                   transform().position() + transform().forward() * 25);
  }

  if (raycastDelay > 0) {
    raycastDelay -= dt;
  } else {
    raycastDelay = 0.15f;
    RaycastHit hit;
    // Avatars never stand between the eye and an item: what a player drops as they go down
    // lies inside their body, where a team-mate must still reach it.
    constexpr uint32_t kReachable = kDefaultRaycastLayers & ~(1u << msg::kLayerPlayers);
    if (Physics::SphereCast(world(), transform().position(), 0.1f, transform().forward(), &hit,
                            3.0f, kReachable) &&
        hit.collider && hit.collider->gameObject().CompareTag(msg::TagItem)) {
      lastObject = hit.collider->gameObject();
    } else if (lastObject) {
      SetOutline(Live(lastObject), false);
      lastObject = nullptr;
    }
  }
}

void UseObjects::OnGUI() {
  GameObject* candidate = Live(lastObject);
  if (!candidate) return;
  Gui& gui = Gui::Of(world());
  Rect r{static_cast<float>(gui.screenWidth / 2 - 100),
         static_cast<float>(gui.screenHeight / 2 - 50), 200, 100};
  GameObject* held = Live(myEquipment);
  std::string text =
      held ? held->name() + " change to " + candidate->name() + "?" : candidate->name();
  gui.Label(r, text);
}

}  // namespace sb
