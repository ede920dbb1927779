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

void RegisterPerception(TypeRegistry& types) {
  types.Register<TriggerVision>("TriggerVision")
      .Field("mutant", &TriggerVision::mutant)
      .Field("rino", &TriggerVision::rino)
      .Field("six", &TriggerVision::six)
      .Field("vlad", &TriggerVision::vlad)
      .Field("monster", &TriggerVision::monster);
  types.Register<ScarecrowVision>("ScarecrowVision");
  types.Register<EnemyFind>("EnemyFind");
  types.Register<Scarecrow>("Scarecrow")
      .Required("attackDistance", &Scarecrow::attackDistance)
      .Required("attackDamage", &Scarecrow::attackDamage)
      .Required("attackRate", &Scarecrow::attackRate)
      .Field("attackCooldown", &Scarecrow::attackCooldown);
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

void RegisterMonsterTypes(TypeRegistry& types) {
  RegisterPerception(types);
  SxiEyes::Register(types);
  SmallMutant::Register(types);
  RinoMonster::Register(types);
  Vladimir::Register(types);
  RegisterShakeAndZones(types);
}

}  // namespace sb
