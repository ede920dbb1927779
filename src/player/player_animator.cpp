#include "player/player_animator.h"

#include "net/claims.h"
#include "net/game_hub.h"
#include "net/messages.h"
#include "platform/network.h"
#include "player/first_person_controller.h"
#include "player/health.h"

namespace sb {

namespace {
template <class T>
T* At(const std::vector<Ref<T>>& list, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < list.size() ? list[i].get() : nullptr;
}
constexpr int kJacket = 4;
}  // namespace

void PlayerAnimator::Awake() {
  HandleMessage(msg::local::PlayFootstep, &PlayerAnimator::PlayFootstep);
  HandleMessage(msg::local::MoveOff, &PlayerAnimator::MoveOff);
  HandleMessage(msg::local::MoveOn, &PlayerAnimator::MoveOn);
  HandleMessage(msg::local::HealingDone, &PlayerAnimator::HealingDone);
  HandleMessage(msg::PlayAnim, &PlayerAnimator::PlayAnim);
  HandleMessage(msg::local::ChangeState, &PlayerAnimator::ChangeState);
}

void PlayerAnimator::ChangeX(float value) {
  if (_anim) _anim->SetFloat("X", value);
}

void PlayerAnimator::ChangeY(float value) {
  if (_anim) _anim->SetFloat("Y", value);
}

void PlayerAnimator::ChangeEquipment(int32_t id) {
  // The id comes from the network: one that names no held model changes nothing.
  if (id != -1 && (id < 0 || static_cast<std::size_t>(id) >= objects.size())) return;
  if (id == kJacket) {
    if (GameObject* o = At(objects, kJacket)) o->SetActive(true);
    return;
  }
  for (std::size_t i = 0; i < objects.size(); ++i)
    if (GameObject* o = objects[i].get(); o && static_cast<int>(i) != kJacket) o->SetActive(false);
  if (id == -1) {
    leftHand = nullptr;
    rightHand = nullptr;
  } else {
    if (GameObject* o = At(objects, id)) o->SetActive(true);
    if (Transform* l = At(leftHands, id)) leftHand = l;
    if (Transform* r = At(rightHands, id)) rightHand = r;
  }
  lastEquipment = id;
}

void PlayerAnimator::PlayFootstep() {
  if (!_as || footstepSounds.empty()) return;
  int n = world().random().Range(0, static_cast<int>(footstepSounds.size()));
  _as->clip = footstepSounds[n];
  _as->Play();
}

bool PlayerAnimator::OwnsAvatar() const {
  NetworkIdentity* pv = fpc ? fpc->GetComponent<NetworkIdentity>() : nullptr;
  return pv && pv->IsMine();
}

void PlayerAnimator::MoveOff() {
  if (OwnsAvatar()) fpc->cantMove = true;
  noIk = true;
}

void PlayerAnimator::MoveOn() {
  if (OwnsAvatar()) fpc->cantMove = false;
  noIk = false;
}

void PlayerAnimator::HealingDone() {
  GameHub* hub = GameHub::instance(world());
  GameObject* ours = hub ? hub->ourPlayer.get() : nullptr;
  if (!ours || ours->destroyed()) return;
  if (Distance(ours->transform().position(), transform().position()) < msg::claims::kHealReach)
    if (Health* h = ours->GetComponent<Health>()) h->ApplyDamage(msg::kHealingAmount);
}

void PlayerAnimator::PlayAnim(std::string name) {
  if (_anim) _anim->Play(name);
}

void PlayerAnimator::ChangeState(int32_t id) {
  if (_anim) _anim->SetInteger("State", id);
}

void PlayerAnimator::OnAnimatorIK(int /*layer*/) {
  Animator* anim = _anim.get();
  if (noIk || !anim) return;
  anim->SetLookAtWeight(0.5f, 0.5f, 0.5f, 0.5f);
  anim->SetLookAtPosition(lookingPos);
  if (lastEquipment == -1) {
    for (AvatarIKGoal g : {AvatarIKGoal::LeftHand, AvatarIKGoal::RightHand}) {
      anim->SetIKPositionWeight(g, 0);
      anim->SetIKRotationWeight(g, 0);
    }
    return;
  }
  auto reach = [&](AvatarIKGoal g, Transform* target) {
    if (!target) return;
    anim->SetIKPosition(g, target->position());
    anim->SetIKRotation(g, target->rotation());
    anim->SetIKPositionWeight(g, 1);
    anim->SetIKRotationWeight(g, 1);
  };
  reach(AvatarIKGoal::LeftHand, leftHand.get());
  reach(AvatarIKGoal::RightHand, rightHand.get());
}

}  // namespace sb
