#include "apps/game-policy/game_policy.h"

#include <string>

#include "content/valley_ground.h"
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

}  // namespace

void UseGamePolicy(sb::server::ServerConfig& c) {
  if (c.remoteCalls.empty())
    for (const sb::msg::CallPolicy& p : sb::msg::kCallPolicies)
      c.remoteCalls[std::string(p.name)] = ToCallRule(p);
  if (c.templates.empty())
    for (const sb::msg::TemplatePolicy& t : sb::msg::kTemplatePolicies)
      c.templates[std::string(t.name)] = {t.perActor};
}

}  // namespace sb
