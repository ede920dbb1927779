// The steps every monster's hunt is made of: who decides, the gait and blow announcements, the
// sounds and the camera shake of the steps, and how every client's copy follows what the master
// announced, so that a client that becomes master carries the hunt on from there. The hunting
// kinds put them together in Hunter (monsters/hunter.h); the scarecrow uses the blow alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/messages.h"
#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/core.h"

namespace sb {

class Health;
class NavMeshAgent;

// What every monster that strikes keeps, under the names its template data gives them: the
// hunted avatar and the terms and countdown of its blows.
struct HuntState {
  Ref<Transform> target;     // the hunted avatar; empty once it is gone
  float attackDistance = 0;  // the reach of a blow
  float attackDamage = 0;    // per blow, sent truncated toward zero
  float attackRate = 0;      // the pause after a blow
  float attackCooldown = 0;  // countdown to the next blow
};

// How a kind strikes: its number of attack animations (0: it announces none) and whether it
// turns to face the victim (a full look-at, which may tilt it).
struct BlowStyle {
  int attacks = 0;
  bool lookAt = true;
};

namespace hunting {

// Whether this client takes the monster's decisions: the room's master client. A client
// outside a room decides nothing (the monsters stand in the menu's valley); a world without a
// network at all (a test of the decision steps alone) decides.
bool Decides(const World& w);

// The deciding client's agent walks: switched on in the first decision step (the templates start
// it off, and a client that becomes master takes over this way). A world without navigation
// leaves it off, and the monster decides without moving.
void TakeOver(NavMeshAgent* agent);

// Straight-line 3D distance between the monster and `target`.
float DistanceTo(const Component& monster, const Transform& target);

// "Attack" followed by the digit of a real number drawn from -0.5 to variants - 0.5 (both
// ends possible) and truncated toward zero: 0 takes the draws from -0.5 to 1, so the name never
// holds a minus sign, and the top end gives variants - 1.
std::string AttackName(Random& random, int variants);
// The attack number of "Attack<n>" when n is one of the kind's 0..variants-1, else -1.
int AttackIndex(std::string_view state, int variants);
// Whether a received AnimPlay names a state of the kind: its attacks, "Dead" or "Got_Hit".
bool KnownState(std::string_view state, int variants);

// One blow at the hunt's target, on the deciding client: ApplyDamage (the damage truncated
// toward zero) to every client on the target avatar's object, the look-at, the cooldown, the
// attack animation to every client, and the target dropped once its health is 0 or below.
void Blow(Component& monster, HuntState& hunt, BlowStyle style);
// The rung of the chase within reach: counts the cooldown down, or strikes once it has run out.
void StrikeWhenReady(Component& monster, HuntState& hunt, BlowStyle style, float dt);

// A random clip of `clips` on `source`; nothing for an empty list or an empty entry.
void PlayRandom(AudioSource* source, const std::vector<AudioClipRef>& clips, Random& random);
void PlayClip(AudioSource* source, const AudioClipRef& clip);

// Stress on the local player's camera: MaximumStress x (1 - c^2) with c = d / Range, only
// when the local avatar is strictly within Range.
void ShakeShake(const Component& monster, float maximumStress, float range);

// The death announced by "Dead", on every copy: the behaviour and its agent stop, and a kind
// that stays dead (`staysDead`) marks its Health down, which the ending counts. The owner's
// Health does the same; doing it on every copy lets every client reach the same ending and
// keeps a dead monster dead on a client that becomes master later.
void DieHere(Component& behaviour, bool staysDead);
// What a copy that does not decide learns from an attack announcement: the blow's cooldown
// started, and a target at 0 health or below is dropped, as on the master.
void FollowBlow(HuntState& hunt);
// Plays a state that AnimPlay named on the monster's animator. A name that is not one of the
// kind's states is refused (logged once per monster); a hit reaction that another state cuts
// short ends its pause first (GotHitOff), since the reaction's own end will not come. A monster
// that is down for good (its Health marked) plays no hit reaction, which would wake it.
bool PlayState(Component& monster, Animator* anim, std::string_view state, int variants,
               bool& warned);
// The Health on the target avatar's object, if any.
Health* HealthOf(const Transform& target);

}  // namespace hunting
}  // namespace sb
