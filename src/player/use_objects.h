// Items in the valley and the local player's hands: looking at, taking, swapping and dropping.
#pragma once

#include <vector>

#include "platform/core.h"
#include "platform/math.h"
#include "platform/network.h"
#include "platform/physics.h"

namespace sb {

class Weapon;

// A networked loose object, tagged "Item"; `id` is its kind and the held model it shows. Taken
// items wait at the parking position (`msg::kParking`), kinematic.
class Item : public Component {
 public:
  Ref<NetworkIdentity> pv;
  Ref<Rigidbody> rb;
  int id = 0;

  // Puts the item on the items' layer (msg::kLayerItems), which passes through avatars.
  void Awake() override;
  void Start() override;
  void PickUp();
  void Drop(Vec3 position);
  // Remote-call handler: a move to the parking position takes the item, any other puts it in
  // the world, where it falls.
  void Move(Vec3 position);
  // Whether someone holds it (or wears it), as the last move said; the same on every client.
  bool taken() const { return taken_; }
  // A dropped item that fell through the valley's ground (below kBelowTheValley) comes back to
  // rest on the ground under the point it was dropped at, the same on every client, instead of
  // being lost to the match.
  void FixedUpdate() override;
  static constexpr float kBelowTheValley = -30.0f;

 private:
  bool taken_ = false;
  Vec3 droppedAt_{};
};

// On the owner's view object: the candidate under the crosshair, "Use" and "Drop", and the line
// of sight that turns the avatar's head on the other clients. Items may be destroyed under it
// (explosives, a scene reload): a looked-at item that is gone stops being the candidate, and
// a held one that is gone empties the hands on every client.
class UseObjects : public Component {
 public:
  Ref<GameObject> redKofta;     // the worn jacket
  Ref<GameObject> myEquipment;  // the held item
  Ref<GameObject> lastObject;   // the candidate under the crosshair
  float raycastDelay = 0.15f;
  float cameraUpdate = 0.07f;
  std::vector<Ref<Weapon>> wpn;

  void Update() override;
  void OnGUI() override;

  void Drop();
  void Reset();

 private:
  // The held item or candidate while it exists and is not being destroyed.
  static GameObject* Live(const Ref<GameObject>& r);
  bool holding() const { return myEquipment.id() != 0; }  // also when the item is since gone
  NetworkIdentity* OurAvatar() const;
  void SetOutline(GameObject* o, bool on);
  void RefillWeapons();
  void Use(GameObject& candidate);
  bool wearsJacket_ = false;  // one jacket only, even once its item is gone
};

}  // namespace sb
