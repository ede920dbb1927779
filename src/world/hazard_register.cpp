/*
 * Binds type names and field names used in data to the component classes and their members. The
 * one public entry registers flares first and explosives second. The strings are what data refers
 * to, so renaming one breaks the data that uses it, while a C++ member can be renamed freely if
 * its pointer here follows.
 */
#include "world/hazard_register.h"

#include "platform/animation.h"
#include "platform/data.h"
#include "world/explode.h"
#include "world/explosive.h"
#include "world/flare.h"
#include "world/impact_receiver.h"

namespace sb {

namespace {

void RegisterFlares(TypeRegistry& types) {
  using B = flarebullet;
  // The light, sound and smoke references are left out because Start looks them up on the flare
  // itself.
  types.Register<B>("flarebullet")
      .Field("smooth", &B::smooth)
      .Field("flareTimer", &B::flareTimer)
      .Field("flareBurningSound", &B::flareBurningSound);
  using G = Flaregun;
  types.Register<G>("Flaregun")
      .Required("flareBullet", &G::flareBullet)
      .Required("barrelEnd", &G::barrelEnd)
      .Field("muzzleParticles", &G::muzzleParticles)
      .Field("flareShotSound", &G::flareShotSound)
      .Field("noAmmoSound", &G::noAmmoSound)
      .Field("reloadSound", &G::reloadSound)
      .Field("bulletSpeed", &G::bulletSpeed)
      .Field("maxSpareRounds", &G::maxSpareRounds)
      .Field("spareRounds", &G::spareRounds)
      .Field("currentRound", &G::currentRound)
      .Field("useDistance", &G::useDistance);
  // The launcher references are not listed, since Start finds the launcher by its object name.
  types.Register<flareround>("flareround").Field("pickupSound", &flareround::pickupSound);
  // The check avoids registering the name a second time when other code has already done so.
  if (!types.Find("ClipAnimation"))
    types.Register<ClipAnimation>("ClipAnimation")
        .Field("clips", &ClipAnimation::clips)
        .Field("playAutomatically", &ClipAnimation::playAutomatically);
}

void RegisterExplosives(TypeRegistry& types) {
  types.Register<Explode>("Explode")
      .Field("explosiveParticle", &Explode::explosiveParticle)
      .Field("explosionPower", &Explode::explosionPower);
  // The throw force is required: its default of 0 would give the thrown tank no push.
  types.Register<Explosive>("Explosive")
      .Required("throwForce", &Explosive::throwForce)
      .Field("myPropaneObject", &Explosive::myPropaneObject)
      .Required("propaneThrowable", &Explosive::propaneThrowable);
  types.Register<ImpactReceiver>("ImpactReceiver")
      .Field("mass", &ImpactReceiver::mass)
      .Field("impact", &ImpactReceiver::impact);
}

}  // namespace

void RegisterHazardTypes(TypeRegistry& types) {
  RegisterFlares(types);
  RegisterExplosives(types);
}

}  // namespace sb
