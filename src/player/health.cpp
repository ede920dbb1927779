#include "player/health.h"

#include <algorithm>
#include <cmath>

#include "net/claims.h"
#include "net/game_hub.h"
#include "net/messages.h"
#include "net/outcome.h"
#include "platform/input.h"
#include "player/first_person_controller.h"
#include "player/monster_link.h"
#include "player/player_animator.h"
#include "player/use_objects.h"

namespace sb {

namespace {
// Seconds left, paired by index with the texts below; both lists and warnings_ must keep the same
// order and length.
constexpr float kWarningMarks[5] = {60, 45, 30, 15, 6};
constexpr const char* kWarningTexts[5] = {
    "You will die in 60 seconds.", "You will die in 45 seconds.", "You will die in 30 seconds.",
    "You will die in 15 seconds.", "You will die in 6 seconds."};
constexpr float kDownSeconds = 60;
}  // namespace

void Health::Awake() {
  HandleMessage(msg::ApplyDamage, &Health::ApplyDamage);
  HandleMessage(msg::local::BodyDisappear, &Health::BodyDisappear);
  HandleMessage(msg::local::GotHitOn, &Health::GotHitOn);
  HandleMessage(msg::local::GotHitOff, &Health::GotHitOff);
}

void Health::Start() {
  GameHub* hub = GameHub::instance(world());
  if (hub && hub->ourPlayer == &gameObject() && hub->blood)
    bloodVisual = hub->blood->GetComponent<Image>();
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  if (pv && pv->restored && Owned()) TakeKeptHealth();
  // A mirror of a player who died before this client made it (a late joiner, a reload).
  if (pv && !pv->isSceneObject() && !Owned())
    if (const Network* net = Network::Get(world()))
      if (const Player* owner = net->FindPlayer(pv->creatorActor))
        ParkIfDead(owner->customProperties);
}

bool Health::ParkIfDead(const Properties& properties) {
  auto dead = properties.find(kDeadProperty);
  const bool* b = dead == properties.end() ? nullptr : std::get_if<bool>(&dead->second);
  if (!b || !*b) return false;
  // Where the owner put its own copy when its player died: the parking place is out of
  // play, and an inactive copy neither blocks a doorway nor draws the monsters.
  transform().SetPosition(msg::kParking);
  gameObject().SetActive(false);
  return true;
}

// A reload heals nobody: the avatar the room kept has the health its player last published.
void Health::TakeKeptHealth() {
  const Network* net = Network::Get(world());
  const Player* me = net ? net->LocalPlayer() : nullptr;
  if (!me) return;
  const Properties& kept = me->customProperties;
  if (auto dead = kept.find(kDeadProperty); dead != kept.end())
    if (const bool* b = std::get_if<bool>(&dead->second); b && *b) {
      health = 0;
      if (GameHub* hub = GameHub::instance(world())) hub->Died();
      return;
    }
  auto it = kept.find(kHealthProperty);
  const int32_t* v = it == kept.end() ? nullptr : std::get_if<int32_t>(&it->second);
  if (!v) return;
  published_ = *v;
  health = std::clamp(static_cast<float>(*v) / 100, 0.0f, maxHealth);
  if (health <= 0 && bloodVisual) Down();
}

bool Health::Owned() const {
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  return pv && pv->IsMine();
}

void Health::ApplyDamage(int32_t damage) {
  if (gotHit && !gotHit->isPlaying()) {
    if (damage >= 1) gotHit->Play();
    if (monster && monster->PausedByHit()) monster->AnimPlay("Got_Hit");
  }
  health -= static_cast<float>(damage);
  if (!Owned()) return;
  if (LocalPlayersOwn())
    PlayerTakes(damage);
  else if (health <= 0)
    MonsterTakes();
  health = std::clamp(health, 0.0f, maxHealth);
}

void Health::PlayerTakes(int32_t damage) {
  if (damage == msg::kHealingAmount) {
    bleeding = false;
    if (downNeedsPickup) Recover();
  } else if (damage >= 11) {
    bleeding = true;
    if (_anim) _anim->Play("GetHit");
  } else if (damage >= 1) {
    if (_anim) _anim->Play("GetHit");
  }
  if (_anim) _anim->SetBool("LowHealth", health < 30);
  if (auto* fpc = GetComponent<FirstPersonController>()) fpc->AdrenalineUp();
  if (health <= 0) Down();
}

void Health::MonsterTakes() {
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  if (deathAnimation && pv) pv->Call(msg::AnimPlay, RpcTarget::All, std::string("Dead"));
  if (MonsterBehaviour* m = monster.get()) {
    if (m->StaysDead()) downNeedsPickup = true;
    m->SetEnabled(false);
  }
  if (nav) nav->SetEnabled(false);
}

void Health::LateUpdate() {
  if (!LocalPlayersOwn()) return;
  float dt = world().time().deltaTime();
  Color c = Color::White();
  c.a = maxHealth > 0 ? 1 - health / maxHealth : 1;
  bloodVisual->color = c;
  if (bleeding) health -= 0.2f * dt;
  if (downNeedsPickup) {
    if (downTimer > 0)
      downTimer -= dt;
    else
      Dead();
    for (int i = 0; i < 5; ++i)
      if (warnings_[i] && kWarningMarks[i] >= downTimer) {
        warnings_[i] = false;
        if (auto* n = NotificationController::instance(world()))
          n->ShowText(kWarningTexts[i], 5.0f);
      }
  }
  Publish();
}

void Health::Down() {
  downNeedsPickup = true;
  downTimer = kDownSeconds;
  warnings_.fill(true);
  if (auto* fpc = GetComponent<FirstPersonController>()) fpc->cantMove = true;
  if (use) {
    // The held item is dropped while the component is still enabled; Recover enables it again.
    use->Drop();
    use->SetEnabled(false);
  }
  PlayerAnimator* body = gameObject().GetComponentInChildren<PlayerAnimator>(true);
  // A further hit on a downed player runs Down again; a body already lying down is not told to
  // fall a second time.
  if (body && body->_anim && body->_anim->GetBool("Down")) return;
  if (auto* pv = GetComponent<NetworkIdentity>()) {
    pv->Call(msg::PlayAnim, RpcTarget::All, std::string("Dying"));
    pv->Call(msg::AnimStateChanged, RpcTarget::All, static_cast<int32_t>(msg::AnimPart::Down),
             int32_t{1});
  }
}

void Health::Recover() {
  downNeedsPickup = false;
  health = maxHealth;
  if (auto* fpc = GetComponent<FirstPersonController>()) fpc->cantMove = false;
  if (use) use->SetEnabled(true);
  if (auto* pv = GetComponent<NetworkIdentity>())
    pv->Call(msg::AnimStateChanged, RpcTarget::All, static_cast<int32_t>(msg::AnimPart::Down),
             int32_t{0});
}

void Health::Dead() {
  // Tell the others first: the hub deactivates this avatar, and this component with it.
  publishCooldown_ = 0;
  Publish();
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  if (Network* net = Network::Get(world()); net && net->InRoom() && pv && pv->IsMine())
    net->SetLocalPlayerProperties({{std::string(kDeadProperty), true}});
  if (GameHub* hub = GameHub::instance(world())) hub->Died();
}

void Health::BodyDisappear() {
  if (!Owned()) return;
  health = maxHealth;
  transform().SetPosition(respawnPoint ? respawnPoint->position() : msg::kParking);
  if (MonsterBehaviour* m = monster.get()) m->SetEnabled(!m->StaysDead());
  if (nav) nav->SetEnabled(true);
}

void Health::GotHitOn() {
  if (monster && monster->PausedByHit()) monster->SetEnabled(false);
  if (nav) nav->SetEnabled(false);
}

void Health::GotHitOff() {
  if (monster && monster->PausedByHit()) monster->SetEnabled(true);
  if (nav) nav->SetEnabled(true);
}

void Health::Publish() {
  // Changes made during the cooldown are not lost: the next free call compares the current health
  // with the last value sent.
  if (publishCooldown_ > 0) {
    publishCooldown_ -= world().time().deltaTime();
    return;
  }
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  Network* net = Network::Get(world());
  if (!pv || pv->isSceneObject() || !net || !net->InRoom() || !pv->IsMine()) return;
  // The limit keeps the hundredths within int32_t, at most 100,000,000. A health of 87.456 is sent
  // as 8746.
  float clamped = std::clamp(health, -1e6f, 1e6f);
  int32_t value = static_cast<int32_t>(std::lround(clamped * 100));
  // published_ starts at INT32_MIN, which the clamped value cannot reach, so the first value
  // always goes out.
  if (value == published_) return;
  published_ = value;
  publishCooldown_ = 0.1f;
  net->SetLocalPlayerProperties({{std::string(kHealthProperty), value}});
}

void Health::OnPlayerPropertiesUpdate(const Player& target, const Properties& changed) {
  NetworkIdentity* pv = GetComponent<NetworkIdentity>();
  if (!pv || pv->isSceneObject() || pv->creatorActor != target.actorNumber || pv->IsMine()) return;
  if (ParkIfDead(changed)) return;
  auto it = changed.find(kHealthProperty);
  if (it == changed.end()) return;
  if (const int32_t* v = std::get_if<int32_t>(&it->second)) health = static_cast<float>(*v) / 100;
}

void FirstAidKit::Update() {
  if (Input::Of(world()).GetButtonDown("Fire1")) UseAidKit();
}

void FirstAidKit::UseAidKit() {
  GameHub* hub = GameHub::instance(world());
  GameObject* ours = hub ? hub->ourPlayer.get() : nullptr;
  if (!ours) return;
  auto* pv = ours->GetComponent<NetworkIdentity>();
  if (!pv) return;
  pv->Call(msg::PlayAnim, RpcTarget::All, std::string(msg::claims::kHealAnimation));
  if (auto* use = ours->GetComponentInChildren<UseObjects>(true)) use->myEquipment = nullptr;
  pv->Call(msg::ChangeEquipment, RpcTarget::All, int32_t{-1});
}

}  // namespace sb
