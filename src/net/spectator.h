// The spectator view: an orbiting camera on one of the players' avatars, stepped with two
// buttons, for a player who died or came too late.
#pragma once

#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/ui.h"

namespace sb {

class Rigidbody;

class CameraOrbit : public Component {
 public:
  Ref<Transform> target;  // empty once its object is destroyed
  float distance = 5;
  float xSpeed = 120;
  float ySpeed = 120;
  float yMinLimit = -20;
  float yMaxLimit = 80;
  float distanceMin = 0.5f;
  float distanceMax = 15;
  Ref<Rigidbody> rigidbody;
  float x = 0;
  float y = 0;

  void Start() override;
  void LateUpdate() override;
  // Points at `t` (or nothing).
  void SetTarget(Transform* t) { target = t; }
  static float ClampAngle(float angle, float min, float max);
};

class Spectatorcamera : public Component {
 public:
  Ref<Text> _Text;
  // The players' avatars when the view opened; an entry reads empty once its avatar is gone
  // (its player left).
  std::vector<Ref<GameObject>> allSpectatorObjs;
  Ref<GameObject> camera;
  Ref<GameObject> lobbyCam;
  Ref<GameObject> nonSpectatorControls;
  Ref<GameObject> gameCanvas;
  Ref<GameObject> spectatorCanvas;
  int lastIndex = 0;

  void Awake() override;
  // Opens the view on the first collected avatar of another player (the own one, about to
  // be parked out of sight, only when there is no other), so that the view opens on someone.
  void Enable();
  int FirstTeamMate() const;
  void Next();
  void PRevious();
  void UpdateText();
  // What the label says for a watched avatar: its player's name in the room, or the object's
  // own name when the room no longer knows the player (or for an object nobody created).
  std::string LabelFor(const GameObject& watched) const;
};

}  // namespace sb
