// The ways out of the valley and the trigger volumes that guide players to them: the car's
// repair, the locked door and its key, the flare point, and the hints and notes on the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/animation.h"
#include "platform/core.h"
#include "platform/physics.h"

namespace sb {

// Who walked into a trigger: the object of the entering collider when it is tagged "Player".
// Its ownership is read from the network identity on that object, what it holds from the
// held-item models of the PlayerAnimator on or below it (model N shown = item kind N held),
// which ChangeEquipment keeps the same on every client, so every client can tell.
struct Visitor {
  GameObject* avatar = nullptr;  // null: not a player's collider
  bool mine = false;             // the local client owns the avatar
  bool Holds(int kind) const;

  static Visitor Of(Collider& other);
};

// What the owner of the entering avatar does with the part, key or gun it brings: the item
// leaves the world for every client (its Item.PickUp), the local player's hands are emptied,
// and every client is told so (ChangeEquipment -1 on the local avatar). The hub's local avatar
// is the one that entered, since only its owner calls this.
void UseUpCarriedItem(World& world);

// The notification line, with the five seconds every objective message stays.
void ShowObjectiveText(World& world, const std::string& text);

// The broken car, on the trigger volume around it, beside its network identity. Each wheel
// and the gasoline brought is used up and shown on the car; with three wheels and the gasoline
// every client asks the room for ending 0 (RpcSyncWheels runs on all of them; GameManager).
//
// Only the client that owns the entering avatar uses the part up and sends RpcSyncWheels, so a
// part is counted once however many clients see the avatar enter. That client handles its own
// call before the send returns, so its message already counts the part just brought; two
// players bringing parts in one moment each read the count their client has handled so far,
// and every client ends with the same count once both calls arrived.
class CarParts : public Component {
 public:
  std::vector<Ref<GameObject>> wheels;  // the wheel models on the car, shown as fitted
  int32_t lastWheel = 0;                // wheels fitted so far: the next model to show
  bool gasoline = false;

  void Awake() override;
  void OnTriggerEnter(Collider& other) override;
  // A wheel (false) or the gasoline (true) was brought. A wheel beyond the models changes
  // nothing on the car; whichever part came, a car with three wheels and the gasoline calls
  // GameManager.FinishedTheGame(0), again for a part brought after the repair (the game
  // manager keeps the time of its first call).
  void RpcSyncWheels(bool gas);

  int missingWheels() const { return 3 - lastWheel; }
};

// A locked door: a player holding the key opens it for everyone, and the key is used up. The
// door's animator gets the bool "unlocked", which swings the panel open. An open door ignores
// everyone; one that is still locked tells only the player who walked into it.
class Door : public Component {
 public:
  Ref<Animator> _anim;
  bool locked = true;

  void Awake() override;
  void OnTriggerEnter(Collider& other) override;
  void RpcSyncDoors();
};

// Tells the local player who walks in that a car is needed to escape.
class EscapePlace : public Component {
 public:
  void OnTriggerEnter(Collider& other) override;
};

// A hint to the local player who walks in. Only `id` 0 has a message: the gasoline, and the
// flare gun that wants the highest point.
class FlareGun : public Component {
 public:
  int32_t id = 0;
  void OnTriggerEnter(Collider& other) override;
};

// The flare point: a player holding the flare gun who walks in ends the match with ending 2.
// There is no ownership test: every client that sees that avatar walk in asks the room for
// that ending (GameManager), so the room ends even when the carrier's own client is gone.
class ShootFlareHere : public Component {
 public:
  void OnTriggerEnter(Collider& other) override;
};

// A readable note: the local player who walks up to it reads `note` on the message line.
class NoteSay : public Component {
 public:
  std::string note;
  void OnTriggerEnter(Collider& other) override;
};

// The texts the objectives show, exactly as players read them.
namespace objective_text {
std::string NeedWheels(int missing);             // "Need 2 more wheel(s)"
std::string NeedGasolineAndWheels(int missing);  // "Need gasoline & 2 more wheel(s)"
inline constexpr const char* kHaveWheelsNeedGas = "We have wheels, now need gas.";
std::string MissingWheels(int missing);             // "Mhm... We need wheels since we are ..."
std::string MissingWheelsAndGasoline(int missing);  // "... wheels & gasoline since we are ..."
inline constexpr const char* kNowGasoline = "Now gasoline...";
inline constexpr const char* kDoorLocked = "Seems to be locked, need to find the key.";
inline constexpr const char* kNeedCar = "Need a car to escape.";
inline constexpr const char* kFlareHint =
    "Mhm... Gasoline! We needed that! Or we could use Flare gun, but we need to find the highest "
    "point here, probably the mountain.";
}  // namespace objective_text

}  // namespace sb
