#include "monsters/vladimir.h"

namespace sb {

void Vladimir::Register(TypeRegistry& types) {
  RegisterHunter<Vladimir>(types, "Vladimir").Field("runDistance", &Vladimir::runDistance);
}

bool Vladimir::Approach(const Transform&, float d) {
  return !(d < attackDistance);
}

void Vladimir::WhileHunting() {
  if (Transform* still = target.get()) {
    Vec3 at = still->position();
    at.y = transform().position().y;
    transform().LookAt(at);
  }
}

}  // namespace sb
