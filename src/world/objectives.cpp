/*
 * Turns players entering trigger volumes into match progress. Each OnTriggerEnter builds a Visitor
 * from the collider and branches on what that player holds and on whether the local client owns
 * the avatar. The car and the door use up the part and announce it over the network; their own
 * state changes in the message handlers bound in Awake, not in the trigger code. The other volumes
 * change no state of their own: they show a text or end the match directly.
 */
#include "world/objectives.h"

#include <utility>

#include "net/game_hub.h"
#include "net/messages.h"
#include "net/outcome.h"
#include "platform/network.h"
#include "player/player_animator.h"
#include "player/use_objects.h"

namespace sb {

// Only the entering collider's own object is tested for the tag, not its parents. A player without
// a network identity still gets an avatar, but `mine` stays false.
Visitor Visitor::Of(Collider& other) {
  Visitor v;
  GameObject& o = other.gameObject();
  if (!o.CompareTag(msg::TagPlayer)) return v;
  v.avatar = &o;
  auto* id = o.GetComponent<NetworkIdentity>();
  v.mine = id && id->IsMine();
  return v;
}

bool Visitor::Holds(int kind) const {
  // `kind` indexes `objects` below, so a negative kind, one past the list's end or an empty entry
  // counts as not held.
  if (!avatar || kind < 0) return false;
  const auto* look = avatar->GetComponentInChildren<PlayerAnimator>(true);
  if (!look || kind >= static_cast<int>(look->objects.size())) return false;
  const GameObject* model = look->objects[kind].get();
  return model && model->activeSelf();
}

void UseUpCarriedItem(World& world) {
  GameHub* hub = GameHub::instance(world);
  GameObject* own = hub ? hub->ourPlayer.get() : nullptr;
  auto* use = own ? own->GetComponentInChildren<UseObjects>(true) : nullptr;
  if (!use) return;
  // Has to come before Reset, which empties the hands through which the item is found.
  if (GameObject* held = use->myEquipment.get())
    if (auto* item = held->GetComponent<Item>()) item->PickUp();
  use->Reset();  // empty hands here and, through ChangeEquipment -1, everywhere
}

void ShowObjectiveText(World& world, const std::string& text) {
  if (NotificationController* n = NotificationController::instance(world)) n->ShowText(text, 5);
}

namespace objective_text {
std::string NeedWheels(int missing) {
  return "Need " + std::to_string(missing) + " more wheel(s)";
}
std::string NeedGasolineAndWheels(int missing) {
  return "Need gasoline & " + std::to_string(missing) + " more wheel(s)";
}
std::string MissingWheels(int missing) {
  return "Mhm... We need wheels since we are missing " + std::to_string(missing);
}
std::string MissingWheelsAndGasoline(int missing) {
  return "Mhm... We need wheels & gasoline since we are missing " + std::to_string(missing);
}
}  // namespace objective_text

namespace {
// The game manager is looked up on the hub's own object; without either one the ending is dropped
// silently.
void Finish(World& world, int32_t ending) {
  GameHub* hub = GameHub::instance(world);
  if (auto* gm = hub ? hub->GetComponent<GameManager>() : nullptr) gm->FinishedTheGame(ending);
}

// The car and the door carry a network identity in the scene; without one nothing is sent.
template <class... M>
void Announce(Component& c, const Message<M...>& call, std::type_identity_t<M>... args) {
  // M is deduced from the message alone, because std::type_identity_t keeps the arguments out of
  // deduction; they convert to the types the message declares.
  if (auto* id = c.GetComponent<NetworkIdentity>())
    id->Call(call, RpcTarget::All, std::move(args)...);
  else
    c.world().log().Error("'" + c.gameObject().name() + "' has no network identity for " +
                          std::string(call.name));
}
}  // namespace

// ---------------------------------------------------------------------------------------

void CarParts::Awake() {
  HandleMessage(msg::RpcSyncWheels, &CarParts::RpcSyncWheels);
}

void CarParts::OnTriggerEnter(Collider& other) {
  using namespace objective_text;
  Visitor v = Visitor::Of(other);
  if (!v.avatar) return;
  World& w = world();
  if (v.Holds(msg::kItemWheel)) {
    if (!v.mine) return;
    UseUpCarriedItem(w);
    Announce(*this, msg::RpcSyncWheels, false);
    // The third wheel makes this 3, and with the gasoline already in, no text is needed because
    // the announced call has finished the match. A first wheel leaves lastWheel at 1, so the text
    // asks for 2 more.
    if (lastWheel > 2) {
      if (!gasoline) ShowObjectiveText(w, kHaveWheelsNeedGas);
    } else {
      ShowObjectiveText(
          w, gasoline ? NeedWheels(missingWheels()) : NeedGasolineAndWheels(missingWheels()));
    }
  } else if (v.Holds(msg::kItemGasoline)) {
    if (!v.mine) return;
    UseUpCarriedItem(w);
    Announce(*this, msg::RpcSyncWheels, true);
    if (lastWheel <= 2) ShowObjectiveText(w, NeedWheels(missingWheels()));
  } else if (v.mine) {
    // The player brings no part for the car. Once it has both wheels and gasoline, neither branch
    // speaks.
    if (lastWheel <= 2)
      ShowObjectiveText(
          w, gasoline ? MissingWheels(missingWheels()) : MissingWheelsAndGasoline(missingWheels()));
    else if (!gasoline)
      ShowObjectiveText(w, kNowGasoline);
  }
}

void CarParts::RpcSyncWheels(bool gas) {
  if (gas) {
    gasoline = true;
  } else if (lastWheel >= 0 && lastWheel < static_cast<int32_t>(wheels.size())) {
    // An empty entry still counts as a fitted wheel. The list needs at least three entries,
    // though, since lastWheel stops at its size and the finish below waits for 3.
    if (GameObject* model = wheels[lastWheel].get()) model->SetActive(true);
    ++lastWheel;
  }
  if (gasoline && lastWheel >= 3) Finish(world(), 0);
}

// ---------------------------------------------------------------------------------------

void Door::Awake() {
  HandleMessage(msg::RpcSyncDoors, &Door::RpcSyncDoors);
}

void Door::OnTriggerEnter(Collider& other) {
  if (!locked) return;
  Visitor v = Visitor::Of(other);
  if (!v.avatar) return;
  if (v.Holds(msg::kItemKey)) {
    if (!v.mine) return;
    UseUpCarriedItem(world());
    Announce(*this, msg::RpcSyncDoors);
  } else if (v.mine) {
    ShowObjectiveText(world(), objective_text::kDoorLocked);
  }
}

void Door::RpcSyncDoors() {
  // Handling the message again changes nothing, so two key holders arriving together do no harm
  // here.
  locked = false;
  if (_anim) _anim->SetBool("unlocked", true);
}

// ---------------------------------------------------------------------------------------

void EscapePlace::OnTriggerEnter(Collider& other) {
  if (Visitor::Of(other).mine) ShowObjectiveText(world(), objective_text::kNeedCar);
}

void FlareGun::OnTriggerEnter(Collider& other) {
  if (Visitor::Of(other).mine && id == 0) ShowObjectiveText(world(), objective_text::kFlareHint);
}

void ShootFlareHere::OnTriggerEnter(Collider& other) {
  if (Visitor::Of(other).Holds(msg::kItemFlareGun)) Finish(world(), 2);
}

void NoteSay::OnTriggerEnter(Collider& other) {
  if (Visitor::Of(other).mine) ShowObjectiveText(world(), note);
}

}  // namespace sb
