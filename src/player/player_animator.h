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
  Ref<FirstPersonController> fpc;
  Ref<Animator> _anim;
  Ref<AudioSource> _as;
  std::vector<AudioClipRef> footstepSounds;
  Ref<Transform> leftHand;
  Ref<Transform> rightHand;
  std::vector<Ref<Transform>> leftHands;
  std::vector<Ref<Transform>> rightHands;
  std::vector<Ref<GameObject>> objects;  // entry 4, the jacket, is never hidden by a change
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
