// The avatar body's look on every client: leg parameters, held model, hand and head IK.
#pragma once

#include <string>
#include <vector>

#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/core.h"

namespace sb {

class FirstPersonController;

class PlayerAnimator : public Component {
 public:
  FirstPersonController* fpc = nullptr;
  Animator* _anim = nullptr;
  AudioSource* _as = nullptr;
  std::vector<AudioClipRef> footstepSounds;
  Transform* leftHand = nullptr;
  Transform* rightHand = nullptr;
  std::vector<Transform*> leftHands;
  std::vector<Transform*> rightHands;
  std::vector<GameObject*> objects;  // entry 4, the jacket, is never hidden by a change
  int lastEquipment = 0;
  bool noIk = false;
  Vec3 lookingPos;

  void ChangeX(float value);
  void ChangeY(float value);
  void ChangeEquipment(int32_t id);

  // Entry points the body's animations call.
  void PlayFootstep();
  void MoveOff();
  void MoveOn();
  void HealingDone();
  void PlayAnim(std::string name);
  void ChangeState(int32_t id);

  void Awake() override;
  void OnAnimatorIK(int layer) override;

 private:
  bool OwnsAvatar() const;
};

}  // namespace sb
