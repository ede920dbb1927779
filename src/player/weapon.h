// Firearms on the first-person weapon models, the pool of impact effects, and the owner's
// first-person view of what is held.
#pragma once

#include <vector>

#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/core.h"
#include "platform/math.h"

namespace sb {

// Fires on "Fire1" while its model is shown: one unit of ammunition per pull, `shotsPerRound`
// rays with spread, damage to what has a Health, explosions of explosive items, and an impact
// effect by surface. Weapon id 2 (the flare gun) launches a networked flare instead.
class Weapon : public Component {
 public:
  int weaponId = 0;
  int minDamage = 0;
  int maxDamage = 0;
  float fireRate = 0.15f;
  float fireCooldown = 0;
  float reloadTime = 1.0f;
  float shootDistance = 25.0f;
  int ammo = 6;
  int maxAmmo = 6;
  int shotsPerRound = 1;
  float accuracy = 0.15f;
  Ref<AudioSource> _as;
  AudioClipRef drySound;
  AudioClipRef reloadSound;

  void Update() override;
  void Fire();
  void PlayDrySound();
  void Reload() { ammo = maxAmmo; }
};

// The scene's impact effects: five lists (0 dirt, 1 wood, 2 metal, 3 blood, 4 stones) replayed
// in turn through one shared cursor. Nothing is created or destroyed.
class DecalPool : public Component {
 public:
  int lastIndex = 0;
  int maxIndexes = 20;
  std::vector<Ref<GameObject>> dirt;
  std::vector<Ref<GameObject>> wood;
  std::vector<Ref<GameObject>> metal;
  std::vector<Ref<GameObject>> blood;
  std::vector<Ref<GameObject>> stones;

  static DecalPool* instance(const World& w) { return w.GetInstance<DecalPool>(); }
  void Start() override;
  void ShowDecal(int id, Vec3 position);
};

// The surface kind of a tag: "Dirt" 0, "Wood" 1, "Metal" 2, "Stone" 4; -1 for any other tag.
int SurfaceKind(const GameObject& o);

// On the avatar's root: shows the first-person model of the held item on the owner's screen
// (`views` by item kind; empty entries show nothing) when ChangeEquipment arrives. Mirrors keep
// every first-person model hidden.
class HeldView : public Component {
 public:
  std::vector<Ref<GameObject>> views;

  void Awake() override;
  void ChangeEquipment(int32_t id);
};

}  // namespace sb
