/*
 * Enters the monsters' component types in a type registry, each under a name and with the fields
 * that can be set by name. One public function calls a helper per group, and each helper chains
 * its fields onto the type it has just registered. Each entry pairs a string with a member
 * pointer, so renaming a member in C++ leaves the registered name as it was, while changing the
 * string changes the name that data has to use.
 */
#include "monsters/register.h"

#include "monsters/camera_shake.h"
#include "monsters/damage_trigger.h"
#include "monsters/perception.h"
#include "monsters/rino_monster.h"
#include "monsters/scarecrow.h"
#include "monsters/small_mutant.h"
#include "monsters/sxi_eyes.h"
#include "monsters/vladimir.h"
#include "platform/data.h"

namespace sb {

namespace {

// Only the links from a vision to the monsters it serves are entered. The list of players inside,
// the scarecrow in view and the exclamation text are filled in at run time by the trigger handlers
// and Awake, so they are left out.
void RegisterPerception(TypeRegistry& types) {
  types.Register<TriggerVision>("TriggerVision")
      .Field("mutant", &TriggerVision::mutant)
      .Field("rino", &TriggerVision::rino)
      .Field("six", &TriggerVision::six)
      .Field("vlad", &TriggerVision::vlad);
  types.Register<ScarecrowVision>("ScarecrowVision");
  types.Register<EnemyFind>("EnemyFind");
  types.Register<Scarecrow>("Scarecrow");
}

// Countdowns such as attackCooldown and checkNearest are entered beside the fixed settings, so
// their starting values can be set too; a checkNearest above 0 delays the first switch to the
// nearest player.
void RegisterSxiEyes(TypeRegistry& types) {
  using M = SxiEyes;
  types.Register<M>("SxiEyes")
      .Required("_as", &M::_as)
      .Field("footsteps", &M::footsteps)
      .Field("attack", &M::attack)
      .Field("death", &M::death)
      .Required("vision", &M::vision)
      .Required("_anim", &M::_anim)
      .Required("runDistance", &M::runDistance)
      .Required("attackDistance", &M::attackDistance)
      .Required("attackDamage", &M::attackDamage)
      .Required("attackRate", &M::attackRate)
      .Field("attackCooldown", &M::attackCooldown)
      .Field("MaximumStress", &M::MaximumStress)
      .Field("Range", &M::Range)
      .Field("checkNearest", &M::checkNearest)
      .Field("gotStuckNextRAndomSpot", &M::gotStuckNextRAndomSpot);
}

// Unlike the other three hunting kinds, this one enters no MaximumStress or Range.
void RegisterSmallMutant(TypeRegistry& types) {
  using M = SmallMutant;
  types.Register<M>("SmallMutant")
      .Required("_as", &M::_as)
      .Field("footsteps", &M::footsteps)
      .Field("attack", &M::attack)
      .Field("death", &M::death)
      .Required("vision", &M::vision)
      .Required("_anim", &M::_anim)
      .Required("attackDistance", &M::attackDistance)
      .Required("attackDamage", &M::attackDamage)
      .Required("attackRate", &M::attackRate)
      .Field("attackCooldown", &M::attackCooldown)
      .Field("checkNearest", &M::checkNearest);
}

// The only kind here with way points and a damage trigger; the trigger is entered as Required, the
// way points as a plain Field.
void RegisterRinoMonster(TypeRegistry& types) {
  using M = RinoMonster;
  types.Register<M>("RinoMonster")
      .Field("wayPoints", &M::wayPoints)
      .Required("_as", &M::_as)
      .Field("footsteps", &M::footsteps)
      .Field("attack", &M::attack)
      .Field("death", &M::death)
      .Required("vision", &M::vision)
      .Required("_anim", &M::_anim)
      .Required("chargeDistance", &M::chargeDistance)
      .Required("attackDistance", &M::attackDistance)
      .Required("attackDamage", &M::attackDamage)
      .Required("attackRate", &M::attackRate)
      .Field("attackCooldown", &M::attackCooldown)
      .Required("damageTrigger", &M::damageTrigger)
      .Field("checkNearest", &M::checkNearest)
      .Field("MaximumStress", &M::MaximumStress)
      .Field("Range", &M::Range);
}

// Enters no footsteps, and runDistance is a plain Field here although SxiEyes has it as Required;
// keep such differences in mind when copying a block for a new kind.
void RegisterVladimir(TypeRegistry& types) {
  using M = Vladimir;
  types.Register<M>("Vladimir")
      .Required("_as", &M::_as)
      .Field("attack", &M::attack)
      .Field("death", &M::death)
      .Required("vision", &M::vision)
      .Required("_anim", &M::_anim)
      .Field("runDistance", &M::runDistance)
      .Required("attackDistance", &M::attackDistance)
      .Required("attackDamage", &M::attackDamage)
      .Required("attackRate", &M::attackRate)
      .Field("attackCooldown", &M::attackCooldown)
      .Field("checkNearest", &M::checkNearest)
      .Field("MaximumStress", &M::MaximumStress)
      .Field("Range", &M::Range);
}

// The receiver's trauma and last offsets, and the zone's timer and current player, are running
// state and stay out. The zone's damageTimer has an effect only while damageEverySecond is on.
void RegisterShakeAndZones(TypeRegistry& types) {
  types.Register<StressReceiver>("StressReceiver")
      .Field("TraumaExponent", &StressReceiver::TraumaExponent)
      .Field("MaximumAngularShake", &StressReceiver::MaximumAngularShake)
      .Field("MaximumTranslationShake", &StressReceiver::MaximumTranslationShake);
  types.Register<TraumaInducer>("TraumaInducer")
      .Field("Delay", &TraumaInducer::Delay)
      .Field("MaximumStress", &TraumaInducer::MaximumStress)
      .Field("Range", &TraumaInducer::Range);
  types.Register<DamageTrigger>("DamageTrigger")
      .Field("damage", &DamageTrigger::damage)
      .Field("damageEverySecond", &DamageTrigger::damageEverySecond)
      .Field("damageTimer", &DamageTrigger::damageTimer);
}

}  // namespace

// The helpers are local to this source file, so a helper for a new type takes effect only once it
// is called from here. None of them uses what another has registered.
void RegisterMonsterTypes(TypeRegistry& types) {
  RegisterPerception(types);
  RegisterSxiEyes(types);
  RegisterSmallMutant(types);
  RegisterRinoMonster(types);
  RegisterVladimir(types);
  RegisterShakeAndZones(types);
}

}  // namespace sb
