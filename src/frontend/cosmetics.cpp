/*
 * Shows a player's chosen hat and facial object, on the menu's preview model and on the avatar.
 * HatsUI stores the picked indices in the preferences; the owner's HatsController reads them when
 * it starts and sends them to all clients, whose handlers pass them to ShowCosmetic. BoneMount
 * hangs an object under a rig's bone.
 */
#include "frontend/cosmetics.h"

#include "net/messages.h"
#include "platform/network.h"

namespace sb {

bool ShowCosmetic(World& world, const std::vector<Ref<GameObject>>& list, int32_t id,
                  std::string_view what) {
  if (id == 0) return false;
  if (id < 0 || std::size_t(id) >= list.size()) {
    // Entry 0 is not counted, so a list of four reports 3. The empty test keeps size() - 1 from
    // wrapping round.
    world.log().Error(std::string(what) + " " + std::to_string(id) + " is not one of the " +
                      std::to_string(list.empty() ? 0 : list.size() - 1) +
                      " there are; none shown");
    return false;
  }
  GameObject* o = list[std::size_t(id)].get();
  if (!o) return false;
  o->SetActive(true);
  return true;
}

namespace {
void Choose(World& world, const std::vector<Ref<GameObject>>& list, int32_t id,
            std::string_view key, std::string_view what) {
  for (const Ref<GameObject>& r : list)
    if (GameObject* o = r.get()) o->SetActive(false);
  // Everything was hidden first, so index 0 leaves nothing showing. The index is stored below even
  // when it names no entry.
  ShowCosmetic(world, list, id, what);
  world.prefs().SetInt(key, id);
}
}  // namespace

void HatsUI::Awake() {
  HandleMessage(msg::local::ApplyHat, &HatsUI::ApplyHat);
  HandleMessage(msg::local::ApplyFacial, &HatsUI::ApplyFacial);
}

void HatsUI::OnEnable() {
  if (GameObject* p = player.get()) p->SetActive(true);
}

void HatsUI::OnDisable() {
  if (GameObject* p = player.get()) p->SetActive(false);
}

// Hides nothing first, so it relies on the items being inactive in the scene.
void HatsUI::Start() {
  ShowCosmetic(world(), hats, world().prefs().GetInt(msg::FirstSetting, 0), "stored hat");
  ShowCosmetic(world(), facialObjs, world().prefs().GetInt(msg::SecondSetting, 0),
               "stored facial object");
}

void HatsUI::ApplyHat(int32_t id) {
  Choose(world(), hats, id, msg::FirstSetting, "hat");
}

void HatsUI::ApplyFacial(int32_t id) {
  Choose(world(), facialObjs, id, msg::SecondSetting, "facial object");
}

void HatsController::Awake() {
  HandleMessage(msg::SyncCustomVisualObjects, &HatsController::SyncCustomVisualObjects);
}

void HatsController::Start() {
  NetworkIdentity* identity = GetComponent<NetworkIdentity>();
  if (!identity) {
    world().log().Error("HatsController on '" + gameObject().name() + "': no network identity");
    return;
  }
  // Other players' avatars stop here: the preferences are this client's and would dress them in
  // the local player's choice.
  if (!identity->IsMine()) return;
  Preferences& p = world().prefs();
  identity->Call(msg::SyncCustomVisualObjects, RpcTarget::All, 0, p.GetInt(msg::FirstSetting, 0));
  identity->Call(msg::SyncCustomVisualObjects, RpcTarget::All, 1, p.GetInt(msg::SecondSetting, 0));
}

void HatsController::SyncCustomVisualObjects(int32_t type, int32_t id) {
  // Checked before the type, so index 0 with an unknown type passes without an error line.
  if (id == 0) return;
  if (type == 0) {
    ShowCosmetic(world(), hats, id, "'" + gameObject().name() + "': hat");
  } else if (type == 1) {
    ShowCosmetic(world(), facialObjs, id, "'" + gameObject().name() + "': facial object");
  } else {
    world().log().Error("'" + gameObject().name() + "': no cosmetic type " + std::to_string(type));
  }
}

void BoneMount::Start() {
  Transform* root = rig.get();
  Transform* target = root ? root->Find(bone) : nullptr;
  // On failure the object keeps its old parent.
  if (!target) {
    world().log().Error("BoneMount on '" + gameObject().name() + "': no bone '" + bone + "'");
    return;
  }
  transform().SetParent(target, false);
}

}  // namespace sb
