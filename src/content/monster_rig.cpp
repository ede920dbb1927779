#include "content/monster_rig.h"

namespace sb {

void MonsterRig::Awake() {
  if (transform().Find("Body")) return;
  GameObject& body = world().CreateObject("Body", &gameObject());
  procedural::BuildRig(world(), body, kind, color);
}

}  // namespace sb
