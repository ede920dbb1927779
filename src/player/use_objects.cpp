#include "player/use_objects.h"

#include <string>

#include "net/game_hub.h"
#include "net/messages.h"
#include "platform/input.h"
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
  HandleMessage("Move", &Item::Move);
}

void Item::Start() {
  pv = GetComponent<NetworkIdentity>();
  rb = GetComponent<Rigidbody>();
  // The highlight shows only while the item is looked at.
  if (auto* outline = GetComponent<Outline>()) outline->SetEnabled(false);
  if (!pv) world().log().Error("Item '" + gameObject().name() + "': no network identity");
}

void Item::PickUp() {
  if (pv) pv->Call(msg::Move, RpcTarget::All, kItemParking);
}

void Item::Drop(Vec3 position) {
  if (pv) pv->Call(msg::Move, RpcTarget::All, position);
}

void Item::Move(Vec3 position) {
  Rigidbody* body = rb ? rb : GetComponent<Rigidbody>();
  if (body) body->isKinematic = position == kItemParking;
  transform().SetPosition(position);
  if (Physics::Installed(world())) Physics::SyncTransforms(world());
}

NetworkIdentity* UseObjects::OurAvatar() const {
  GameHub* hub = GameHub::instance(world());
  return hub && hub->ourPlayer ? hub->ourPlayer->GetComponent<NetworkIdentity>() : nullptr;
}

void UseObjects::SetOutline(GameObject* o, bool on) {
  if (!o) return;
  if (auto* outline = o->GetComponent<Outline>()) outline->SetEnabled(on);
}

void UseObjects::RefillWeapons() {
  for (Weapon* w : wpn)
    if (w) w->Reload();
}

void UseObjects::Drop() {
  if (!myEquipment) return;
  if (auto* item = myEquipment->GetComponent<Item>()) item->Drop(transform().position());
  if (NetworkIdentity* pv = OurAvatar())
    pv->Call(msg::ChangeEquipment, RpcTarget::All, int32_t{-1});
  myEquipment = nullptr;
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
    if (redKofta) return;
    redKofta = &candidate;
    if (avatar) avatar->Call(msg::AnimStateChanged, RpcTarget::All, int32_t{2}, int32_t{1});
    item->PickUp();
  } else if (item->id == kAmmoSupply) {
    RefillWeapons();
  } else {
    if (item->id == kAmmoRefill) RefillWeapons();
    if (myEquipment)
      if (auto* held = myEquipment->GetComponent<Item>()) held->Drop(transform().position());
    if (avatar) avatar->Call(msg::ChangeEquipment, RpcTarget::All, int32_t{item->id});
    myEquipment = &candidate;
    item->PickUp();
  }
}

void UseObjects::Update() {
  Input& input = Input::Of(world());
  float dt = world().time().deltaTime();
  if (myEquipment && input.GetButtonDown("Drop")) Drop();

  if (lastObject) {
    SetOutline(lastObject, true);
    if (input.GetButtonDown("Use")) {
      GameObject* candidate = lastObject;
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
    if (Physics::SphereCast(world(), transform().position(), 0.1f, transform().forward(), &hit,
                            3.0f) &&
        hit.collider && hit.collider->gameObject().CompareTag("Item")) {
      lastObject = &hit.collider->gameObject();
    } else if (lastObject) {
      SetOutline(lastObject, false);
      lastObject = nullptr;
    }
  }
}

void UseObjects::OnGUI() {
  if (!lastObject) return;
  Gui& gui = Gui::Of(world());
  Rect r{static_cast<float>(gui.screenWidth / 2 - 100),
         static_cast<float>(gui.screenHeight / 2 - 50), 200, 100};
  std::string text = myEquipment ? myEquipment->name() + " change to " + lastObject->name() + "?"
                                 : lastObject->name();
  gui.Label(r, text);
}

}  // namespace sb
