// The game's remote-call policy and network templates as the room server's settings.
#pragma once

#include <string>

#include "net/messages.h"
#include "service/server/config.h"

namespace sb {

inline sb::server::Who ToWho(sb::msg::Sender s) {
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

// The game's own table of who may send which call and which templates may be created; a
// settings file that lists its own replaces it (a host may tighten it).
inline void UseGamePolicy(sb::server::ServerConfig& c) {
  if (c.remoteCalls.empty())
    for (const sb::msg::CallPolicy& p : sb::msg::kCallPolicies)
      c.remoteCalls[std::string(p.name)] = {ToWho(p.onPlayerObject), ToWho(p.onSceneObject), p.kept,
                                            p.roomOwned, p.latest};
  if (c.templates.empty())
    for (const sb::msg::TemplatePolicy& t : sb::msg::kTemplatePolicies)
      c.templates[std::string(t.name)] = {t.perActor};
}

}  // namespace sb
