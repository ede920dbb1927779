// Makes the monsters' component types known to scene and template data.
#pragma once

namespace sb {

class TypeRegistry;

// TriggerVision, ScarecrowVision, EnemyFind, Scarecrow, SmallMutant, RinoMonster, SxiEyes,
// Vladimir, StressReceiver, TraumaInducer and DamageTrigger, each with its public fields.
void RegisterMonsterTypes(TypeRegistry& types);

}  // namespace sb
