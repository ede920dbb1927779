#include "monsters/sxi_eyes.h"

namespace sb {

void SxiEyes::Register(TypeRegistry& types) {
  RegisterHunter<SxiEyes>(types, "SxiEyes")
      .Required("runDistance", &SxiEyes::runDistance)
      .Field("gotStuckNextRAndomSpot", &SxiEyes::gotStuckNextRAndomSpot);
}

Vec3 SxiEyes::RandomSpot() {
  // The engine's integer range with its bounds reversed: (-100, 100].
  Random& r = world().random();
  float x = static_cast<float>(r.Range(100, -100));
  float z = static_cast<float>(r.Range(100, -100));
  // The spot keeps the monster's current height, so on uneven ground the distance to it can
  // include a height difference.
  return {x, transform().position().y, z};
}

void SxiEyes::StartHunt() {
  myRandomSpot = RandomSpot();
}

bool SxiEyes::Approach(const Transform& t, float d) {
  if (!(d > runDistance)) return Hunter::Approach(t, d);
  GoTo(t.position());
  Run();
  return true;
}

void SxiEyes::Roam(float dt) {
  if (Distance(transform().position(), myRandomSpot) > attackDistance) {
    GoTo(myRandomSpot);
    Walk();
  } else {
    myRandomSpot = RandomSpot();
  }
  if (gotStuckNextRAndomSpot > 0) {
    gotStuckNextRAndomSpot -= dt;
  } else {
    gotStuckNextRAndomSpot = static_cast<float>(world().random().Range(30, 150));
    myRandomSpot = RandomSpot();
  }
}

}  // namespace sb
