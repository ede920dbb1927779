#include "monsters/hunting.h"

#include <cmath>

#include "monsters/camera_shake.h"
#include "net/game_hub.h"
#include "platform/navigation.h"
#include "platform/network.h"
#include "player/health.h"

namespace sb::hunting {

bool Decides(const World& w) {
  Network* n = Network::Get(w);
  return !n || (n->InRoom() && n->IsMasterClient());
}

void TakeOver(NavMeshAgent* agent) {
  if (agent && !agent->enabled() && Navigation::Installed(agent->world())) agent->SetEnabled(true);
}

float DistanceTo(const Component& monster, const Transform& target) {
  return Distance(monster.transform().position(), target.position());
}

std::string AttackName(Random& random, int variants) {
  float draw = random.Range(-0.5f, static_cast<float>(variants) - 0.5f);
  // Truncation makes the draw uneven. With 3 variants it runs from -0.5 to 2.5: 0.9 gives 0, 1.7
  // gives 1 and 2.5 gives 2, so attack 0 takes half of the draws, attack 1 a third and attack 2 a
  // sixth.
  int n = static_cast<int>(draw);  // toward zero: -0.5..1 gives 0
  if (n < 0) n = 0;
  if (n > variants - 1) n = variants - 1;
  return std::string(msg::kAttackState) + std::to_string(n);
}

int AttackIndex(std::string_view state, int variants) {
  // Exactly one character may follow the prefix, so a kind can have at most ten variants; a
  // two-digit attack name would be refused on arrival.
  if (state.size() != msg::kAttackState.size() + 1 || !state.starts_with(msg::kAttackState))
    return -1;
  int n = state.back() - '0';
  return n >= 0 && n < variants ? n : -1;
}

bool KnownState(std::string_view state, int variants) {
  return AttackIndex(state, variants) >= 0 || state == msg::kDeadState ||
         state == msg::kGotHitState;
}

Health* HealthOf(const Transform& target) {
  return target.gameObject().GetComponent<Health>();
}

void Blow(Component& monster, HuntState& hunt, BlowStyle style) {
  Transform* t = hunt.target.get();
  if (!t) return;
  if (auto* victim = t->gameObject().GetComponent<NetworkIdentity>())
    victim->Call(msg::ApplyDamage, RpcTarget::All,
                 static_cast<int32_t>(std::trunc(hunt.attackDamage)));
  if (!hunt.target) return;  // the victim's handlers may have removed it
  if (style.lookAt) monster.transform().LookAt(t->position());
  hunt.attackCooldown = hunt.attackRate;
  if (style.attacks > 0)
    if (auto* pv = monster.GetComponent<NetworkIdentity>())
      pv->Call(msg::AnimPlay, RpcTarget::All, AttackName(monster.world().random(), style.attacks));
  Health* h = hunt.target ? HealthOf(*hunt.target) : nullptr;
  if (!hunt.target || (h && h->health <= 0)) hunt.target.reset();
}

void StrikeWhenReady(Component& monster, HuntState& hunt, BlowStyle style, float dt) {
  if (hunt.attackCooldown > 0)
    hunt.attackCooldown -= dt;
  else
    Blow(monster, hunt, style);
}

void FollowBlow(HuntState& hunt) {
  hunt.attackCooldown = hunt.attackRate;
  Health* h = hunt.target ? HealthOf(*hunt.target) : nullptr;
  if (h && h->health <= 0) hunt.target.reset();
}

void PlayRandom(AudioSource* source, const std::vector<AudioClipRef>& clips, Random& random) {
  if (!source || clips.empty()) return;
  int i = random.Range(0, static_cast<int>(clips.size()));
  // A draw outside the list plays nothing instead of reading past its end.
  if (i < 0 || static_cast<std::size_t>(i) >= clips.size()) return;
  PlayClip(source, clips[static_cast<std::size_t>(i)]);
}

void PlayClip(AudioSource* source, const AudioClipRef& clip) {
  if (!source || !clip) return;
  source->PlayOneShot(clip);
}

void ShakeShake(const Component& monster, float maximumStress, float range) {
  GameHub* hub = GameHub::instance(monster.world());
  GameObject* own = hub ? hub->ourPlayer.get() : nullptr;
  if (!own) return;
  float d = Distance(own->transform().position(), monster.transform().position());
  // Written as a negation so that a distance that is not a number is turned away as well.
  if (!(d < range)) return;
  if (auto* r = own->GetComponentInChildren<StressReceiver>(true))
    r->InduceStress(StressAt(maximumStress, d, range));
}

void DieHere(Component& behaviour, bool staysDead) {
  Health* h = behaviour.GetComponent<Health>();
  if (staysDead && h) h->downNeedsPickup = true;
  behaviour.SetEnabled(false);
  // The agent that Health refers to comes first; the one on the behaviour's own object is only the
  // fallback.
  NavMeshAgent* agent = h && h->nav ? h->nav.get() : behaviour.GetComponent<NavMeshAgent>();
  if (agent) agent->SetEnabled(false);
}

bool PlayState(Component& monster, Animator* anim, std::string_view state, int variants,
               bool& warned) {
  if (!KnownState(state, variants)) {
    if (!warned)
      monster.world().log().Info("'" + monster.gameObject().name() + "' has no animation '" +
                                 std::string(state) + "'; ignored");
    warned = true;
    return false;
  }
  Health* h = monster.GetComponent<Health>();
  if (state == msg::kGotHitState && h && h->downNeedsPickup) return false;
  // Has to come before Play, which would replace the state tested here. A repeated hit reaction or
  // a death does not send GotHitOff.
  if (anim && anim->IsInState(msg::kGotHitState) && state != msg::kGotHitState &&
      state != msg::kDeadState)
    monster.gameObject().Send(msg::local::GotHitOff);
  if (anim) anim->Play(state);
  return true;
}

}  // namespace sb::hunting
