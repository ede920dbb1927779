// Items in the valley and the local player's hands: looking at, taking, swapping and dropping.
#pragma once

#include <vector>

#include "platform/core.h"
#include "platform/math.h"
#include "platform/network.h"
#include "platform/physics.h"

namespace sb {

class Weapon;

// Where taken items wait while someone holds them; an item exactly here counts as taken.
inline constexpr Vec3 kItemParking{-500, -500, -500};

// A networked loose object, tagged "Item"; `id` is its kind and the held model it shows.
class Item : public Component {
 public:
  NetworkIdentity* pv = nullptr;
  Rigidbody* rb = nullptr;
  int id = 0;

  void Awake() override;
  void Start() override;
  void PickUp();
  void Drop(Vec3 position);
  // Remote-call handler: parked items are kinematic, items in the world fall.
  void Move(Vec3 position);
};

// On the owner's view object: the candidate under the crosshair, "Use" and "Drop", and the line
// of sight that turns the avatar's head on the other clients.
class UseObjects : public Component {
 public:
  GameObject* redKofta = nullptr;
  GameObject* myEquipment = nullptr;
  GameObject* lastObject = nullptr;
  float raycastDelay = 0.15f;
  float cameraUpdate = 0.07f;
  std::vector<Weapon*> wpn;

  void Update() override;
  void OnGUI() override;

  void Drop();
  void Reset();

 private:
  NetworkIdentity* OurAvatar() const;
  void SetOutline(GameObject* o, bool on);
  void RefillWeapons();
  void Use(GameObject& candidate);
};

}  // namespace sb
