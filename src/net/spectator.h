// The spectator view: an orbiting camera on one of the players' avatars, stepped with two
// buttons, for a player who died or came too late.
#pragma once

#include <memory>
#include <vector>

#include "platform/core.h"
#include "platform/ui.h"

namespace sb {

class CameraOrbit : public Component {
 public:
  Transform* target = nullptr;
  float distance = 5;
  float xSpeed = 120;
  float ySpeed = 120;
  float yMinLimit = -20;
  float yMaxLimit = 80;
  float distanceMin = 0.5f;
  float distanceMax = 15;
  class Rigidbody* rigidbody = nullptr;
  float x = 0;
  float y = 0;

  void Start() override;
  void LateUpdate() override;
  // Points at `t` (or nothing), and forgets it when its object is destroyed.
  void SetTarget(Transform* t);
  static float ClampAngle(float angle, float min, float max);

 private:
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

class Spectatorcamera : public Component {
 public:
  Text* _Text = nullptr;
  std::vector<GameObject*> allSpectatorObjs;
  GameObject* camera = nullptr;
  GameObject* lobbyCam = nullptr;
  GameObject* nonSpectatorControls = nullptr;
  GameObject* gameCanvas = nullptr;
  GameObject* spectatorCanvas = nullptr;
  int lastIndex = 0;

  void Awake() override;
  void Enable();
  void Next();
  void PRevious();
  void UpdateText();

 private:
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

}  // namespace sb
