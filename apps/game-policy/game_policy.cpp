#include "apps/game-policy/game_policy.h"

#include <string>

#include "content/valley_ground.h"
#include "net/claims.h"
#include "net/messages.h"

namespace sb {

namespace {

sb::server::Who ToWho(sb::msg::Sender s) {
  switch (s) {
    case sb::msg::Sender::Nobody:
      return sb::server::Who::Nobody;
    case sb::msg::Sender::Owner:
      return sb::server::Who::Owner;
    case sb::msg::Sender::Master:
      return sb::server::Who::Master;
    default:
      return sb::server::Who::Anyone;
  }
}

// An argument of the game's table as the server checks it; positions in the playing field
// are in the valley's extent (its own data), or at the parking position.
sb::server::ArgRule ToArgRule(const sb::msg::ArgSchema& a) {
  using sb::msg::ArgBound;
  using sb::msg::ArgType;
  using Type = sb::server::ArgRule::Type;
  sb::server::ArgRule r;
  switch (a.type) {
    case ArgType::Int:
      r.type = Type::Int;
      r.min = a.bound.min;
      r.max = a.bound.max;
      break;
    case ArgType::Bool:
      r.type = Type::Bool;
      break;
    case ArgType::String:
      r.type = Type::String;
      break;
    case ArgType::Vec3:
      r.type = Type::Vec3;
      if (a.bound.place != ArgBound::Place::Anywhere) {
        r.low = kValleyExtent.min;
        r.high = kValleyExtent.max;
      }
      if (a.bound.place == ArgBound::Place::FieldOrParking) r.points = {sb::msg::kParking};
      break;
  }
  return r;
}

sb::server::CallRule ToCallRule(const sb::msg::CallPolicy& p) {
  sb::server::CallRule r{ToWho(p.onPlayerObject), ToWho(p.onSceneObject), p.kept, p.roomOwned,
                         p.latest};
  r.args.emplace();
  for (std::size_t i = 0; i < p.args.count; ++i) r.args->push_back(ToArgRule(p.args.args[i]));
  r.perSecond = p.rate.perSecond;
  r.burst = p.rate.burst;
  return r;
}

// What the game's calls claim (net/claims.h) as the server's rules.
sb::server::ClaimRules GameClaims() {
  namespace claims = sb::msg::claims;
  using sb::server::ClaimRules;
  ClaimRules c;
  c.on = true;
  c.avatarTemplate = sb::msg::PlayerTemplate;
  c.holdCall = sb::msg::ChangeEquipment.name;
  c.stateProperty = sb::msg::PlayerStateKey;
  c.ableState = static_cast<int32_t>(sb::msg::PlayerState::Playing);
  c.slack = claims::kReachSlack;
  c.damageCall = sb::msg::ApplyDamage.name;
  for (const claims::Weapon& w : claims::kWeapons)
    c.weapons.push_back(
        {w.held, w.minDamage, w.maxDamage, w.reach, w.roundSeconds, w.hitsPerRound});
  for (const claims::Blow& b : claims::kBlows) c.blows.push_back({b.damage, b.reach});
  c.healAmount = sb::msg::kHealingAmount;
  c.healerHeld = claims::kItemFirstAidKit;
  c.healReach = claims::kHealReach;
  c.animCall = sb::msg::PlayAnim.name;
  c.healAnimation = claims::kHealAnimation;
  c.partCall = sb::msg::RpcSyncWheels.name;
  c.parts = {{false, sb::msg::kItemWheel, claims::kWheelsNeeded},
             {true, sb::msg::kItemGasoline, claims::kGasolineNeeded}};
  c.partPlace = claims::kCarPlace;
  c.partReach = claims::kCarReach;
  c.endCall = sb::msg::RpcFinishedTheGame.name;
  using Needs = ClaimRules::Ending::Needs;
  c.endings = {{sb::msg::kEndingCar, sb::msg::kEndingCar + 1, Needs::Parts},
               {sb::msg::kEndingFlare, sb::msg::kEndingFlare + 1, Needs::HolderAt},
               {sb::msg::kEndingNobodyLeft, sb::msg::kEndingNobodyLeft, Needs::NobodyAble}};
  c.holderHeld = sb::msg::kItemFlareGun;
  c.holderPlace = claims::kFlarePlace;
  c.holderReach = claims::kFlareReach;
  return c;
}

}  // namespace

void UseGamePolicy(sb::server::ServerConfig& c) {
  if (c.remoteCalls.empty())
    for (const sb::msg::CallPolicy& p : sb::msg::kCallPolicies)
      c.remoteCalls[std::string(p.name)] = ToCallRule(p);
  c.claims = GameClaims();
  if (c.templates.empty())
    for (const sb::msg::TemplatePolicy& t : sb::msg::kTemplatePolicies)
      c.templates[std::string(t.name)] = {t.perActor};
}

}  // namespace sb
