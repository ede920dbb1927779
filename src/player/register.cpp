#include "player/register.h"

#include <cmath>
#include <string>

#include "platform/data.h"
#include "player/blood_overlay.h"
#include "player/first_person_controller.h"
#include "player/health.h"
#include "player/monster_link.h"
#include "player/player_animator.h"
#include "player/player_setup.h"
#include "player/use_objects.h"
#include "player/weapon.h"

namespace sb {

namespace {

// Reads a settings map whose keys are all known: `field(key, value)` returns "" when it took
// the key, "unknown" when the key is not one of its own, or what is wrong with the value.
template <class F>
std::string ReadSettings(const Data& d, F&& field) {
  const Data::Map* m = d.asMap();
  if (!m) return "expected a map of settings";
  for (const auto& [key, value] : *m) {
    std::string e = field(key, value);
    if (e == "unknown") return "unknown setting '" + key + "'";
    if (!e.empty()) return key + ": " + e;
  }
  return "";
}

template <class T>
std::string Take(T& out, const Data& d) {
  return detail::ReadScalar(out, d);
}

}  // namespace

std::string ReadScalar(MouseLook& out, const Data& d) {
  return ReadSettings(d, [&](const std::string& k, const Data& v) -> std::string {
    if (k == "XSensitivity") return Take(out.XSensitivity, v);
    if (k == "YSensitivity") return Take(out.YSensitivity, v);
    if (k == "clampVerticalRotation") return Take(out.clampVerticalRotation, v);
    if (k == "MinimumX") return Take(out.MinimumX, v);
    if (k == "MaximumX") return Take(out.MaximumX, v);
    if (k == "smooth") return Take(out.smooth, v);
    if (k == "smoothTime") return Take(out.smoothTime, v);
    if (k == "lockCursor") return Take(out.lockCursor, v);
    return "unknown";
  });
}

std::string ReadScalar(AnimationCurve& out, const Data& d) {
  const Data::List* l = d.asList();
  if (!l || l->empty()) return "expected a list of [time, value] keys";
  AnimationCurve c;
  for (const Data& key : *l) {
    const Data::List* kv = key.asList();
    if (!kv || kv->size() != 2 || !(*kv)[0].asNumber() || !(*kv)[1].asNumber())
      return "a key is [time, value]";
    float t = static_cast<float>(*(*kv)[0].asNumber());
    float v = static_cast<float>(*(*kv)[1].asNumber());
    if (!std::isfinite(t) || !std::isfinite(v)) return "key values must be finite";
    if (!c.keys.empty() && t <= c.keys.back().first) return "key times must increase";
    c.keys.emplace_back(t, v);
  }
  out = std::move(c);
  return "";
}

std::string ReadScalar(CurveControlledBob& out, const Data& d) {
  return ReadSettings(d, [&](const std::string& k, const Data& v) -> std::string {
    if (k == "HorizontalBobRange") return Take(out.HorizontalBobRange, v);
    if (k == "VerticalBobRange") return Take(out.VerticalBobRange, v);
    if (k == "Bobcurve") return ReadScalar(out.Bobcurve, v);
    if (k == "VerticaltoHorizontalRatio") return Take(out.VerticaltoHorizontalRatio, v);
    return "unknown";
  });
}

std::string ReadScalar(LerpControlledBob& out, const Data& d) {
  std::string e = ReadSettings(d, [&](const std::string& k, const Data& v) -> std::string {
    if (k == "BobDuration") return Take(out.BobDuration, v);
    if (k == "BobAmount") return Take(out.BobAmount, v);
    return "unknown";
  });
  if (e.empty() && !(out.BobDuration > 0)) return "BobDuration must be above 0";
  return e;
}

namespace {

void RegisterMovement(TypeRegistry& types) {
  // The movement's state and tuning are bases of the controller: their fields are named with
  // the value type, which turns the base's member into one of the controller.
  using F = FirstPersonController;
  types.Register<F>("FirstPersonController")
      .Field<bool>("cantMove", &F::cantMove)
      .Required("m_IsWalking", &F::m_IsWalking)
      .Required<float>("m_WalkSpeed", &F::m_WalkSpeed)
      .Required<float>("m_RunSpeed", &F::m_RunSpeed)
      .Required("m_RunstepLenghten", &F::m_RunstepLenghten)
      .Required<float>("m_JumpSpeed", &F::m_JumpSpeed)
      .Required<float>("m_StickToGroundForce", &F::m_StickToGroundForce)
      .Required<float>("m_GravityMultiplier", &F::m_GravityMultiplier)
      .Field("m_MouseLook", &F::m_MouseLook)
      .Required("m_UseHeadBob", &F::m_UseHeadBob)
      .Field("m_HeadBob", &F::m_HeadBob)
      .Required("m_JumpBob", &F::m_JumpBob)
      .Required("m_StepInterval", &F::m_StepInterval)
      .Field("m_FootstepSounds", &F::m_FootstepSounds)
      .Required("m_JumpSound", &F::m_JumpSound)
      .Required("m_LandSound", &F::m_LandSound)
      .Field<float>("stamina", &F::stamina)
      .Field<float>("maxStamina", &F::maxStamina)
      .Field<float>("staminaRecover", &F::staminaRecover);
}

void RegisterAvatar(TypeRegistry& types) {
  using A = PlayerAnimator;
  types.Register<A>("PlayerAnimator")
      .Required("fpc", &A::fpc)
      .Required("_anim", &A::_anim)
      .Required("_as", &A::_as)
      .Field("footstepSounds", &A::footstepSounds)
      .Field("leftHands", &A::leftHands)
      .Field("rightHands", &A::rightHands)
      .Field("objects", &A::objects);

  using S = PlayerSEtup;
  types.Register<S>("PlayerSEtup")
      .Required("playerAnim", &S::playerAnim)
      .Required("scripts", &S::scripts)
      .Required("camObj", &S::camObj)
      .Required("gunObjects", &S::gunObjects)
      .Field("particles", &S::particles)
      .Field("gunParticles", &S::gunParticles)
      .Field("kofta", &S::kofta);
  types.Register<PlayerMove>("PlayerMove");
}

void RegisterHealth(TypeRegistry& types) {
  using H = Health;
  types.Register<H>("Health")
      .Required("maxHealth", &H::maxHealth)
      .Required("health", &H::health)
      .Field("gotHit", &H::gotHit)
      .Field("deathAnimation", &H::deathAnimation)
      .Field("respawnPoint", &H::respawnPoint)
      .Field("downNeedsPickup", &H::downNeedsPickup)
      .Field("nav", &H::nav)
      // The monster's behaviour: the four described kinds name it by kind, any other as
      // "monster".
      .Field("monster", &H::monster)
      .Field("mutant", &H::monster)
      .Field("rino", &H::monster)
      .Field("six", &H::monster)
      .Field("vlad", &H::monster)
      .Field("_anim", &H::_anim)
      .Field("use", &H::use);
  types.Register<FirstAidKit>("FirstAidKit");
  types.Register<BloodVignette>("BloodVignette")
      .Field("width", &BloodVignette::width)
      .Field("height", &BloodVignette::height);
  types.Register<DownHint>("DownHint").Required("text", &DownHint::text);
}

void RegisterItemsAndWeapons(TypeRegistry& types) {
  types.Register<Item>("Item").Required("id", &Item::id);
  using U = UseObjects;
  types.Register<U>("UseObjects")
      .Field("raycastDelay", &U::raycastDelay)
      .Field("cameraUpdate", &U::cameraUpdate)
      .Field("wpn", &U::wpn);

  using W = Weapon;
  types.Register<W>("Weapon")
      .Required("weaponId", &W::weaponId)
      .Required("minDamage", &W::minDamage)
      .Required("maxDamage", &W::maxDamage)
      .Field("fireRate", &W::fireRate)
      .Field("fireCooldown", &W::fireCooldown)
      .Field("reloadTime", &W::reloadTime)
      .Field("shootDistance", &W::shootDistance)
      .Field("ammo", &W::ammo)
      .Required("maxAmmo", &W::maxAmmo)
      .Field("shotsPerRound", &W::shotsPerRound)
      .Field("accuracy", &W::accuracy)
      .Required("_as", &W::_as)
      .Required("drySound", &W::drySound)
      .Field("reloadSound", &W::reloadSound);

  using D = DecalPool;
  types.Register<D>("DecalPool")
      .Field("maxIndexes", &D::maxIndexes)
      .Field("dirt", &D::dirt)
      .Field("wood", &D::wood)
      .Field("metal", &D::metal)
      .Field("blood", &D::blood)
      .Field("stones", &D::stones);
  types.Register<HeldView>("HeldView").Field("views", &HeldView::views);
}

}  // namespace

void RegisterPlayerTypes(TypeRegistry& types) {
  RegisterMovement(types);
  RegisterAvatar(types);
  RegisterHealth(types);
  RegisterItemsAndWeapons(types);
  RegisterScriptType<FirstPersonController>("FirstPersonController");
  RegisterScriptType<PlayerMove>("PlayerMove");
  RegisterScriptType<UseObjects>("UseObjects");
  RegisterScriptType<Weapon>("Weapon");
  RegisterScriptType<FirstAidKit>("FirstAidKit");
}

}  // namespace sb
