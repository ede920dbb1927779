// The room server's room and player properties and room flags: who may set them, and the
// bounds on their keys, values and count.
#include "service/server/server_parts.h"

namespace sb::server {

using namespace sb::proto;
using net::PeerId;

bool RoomServer::CheckProperties(Peer& p, const Properties& props, const Properties& current) {
  const Limits& l = config_.limits;
  std::size_t total = current.size();
  for (const auto& [k, v] : props) {
    if (!wire::ValidName(k, l.maxPropertyKeyLength)) {
      Drop(p, "invalid property key");
      return false;
    }
    if (auto* s = std::get_if<std::string>(&v); s && s->size() > l.maxStringLength) {
      Drop(p, "property \"" + k + "\" value too long");
      return false;
    }
    if (!current.count(k)) ++total;
  }
  if (total > l.maxProperties) {
    Drop(p, "more than " + std::to_string(l.maxProperties) + " properties");
    return false;
  }
  return true;
}

void RoomServer::Handle(Peer& p, const SetRoomProperties& m) {
  if (!p.room) return;
  if (!IsMaster(p) && LateMaster(p)) return;
  if (!IsMaster(p)) return Drop(p, "room properties may only be set by the master client");
  if (!CheckProperties(p, m.properties, p.room->properties)) return;
  for (const auto& [k, v] : m.properties) p.room->properties[k] = v;
  log_(LogKind::Info, Describe(p) + " set room properties " + wire::ToString(m.properties));
  Broadcast(*p.room, RoomPropertiesChanged{p.actor, m.properties});
}

void RoomServer::Handle(Peer& p, const SetPlayerProperties& m) {
  Member* me = MemberOf(p);
  if (!me) return;
  if (m.actor != p.actor) return Drop(p, "player properties may only be set by that player");
  if (!CheckProperties(p, m.properties, me->properties)) return;
  NoteStates(*p.room, m.properties);
  for (const auto& [k, v] : m.properties) me->properties[k] = v;
  Broadcast(*p.room, PlayerPropertiesChanged{p.actor, m.properties});
}

void RoomServer::Handle(Peer& p, const SetRoomFlags& m) {
  if (!p.room) return;
  if (!IsMaster(p) && LateMaster(p)) return;
  if (!IsMaster(p)) return Drop(p, "room flags may only be set by the master client");
  p.room->options.isOpen = m.isOpen;
  p.room->options.isVisible = m.isVisible;
  Broadcast(*p.room, RoomFlagsChanged{m.isOpen, m.isVisible});
  MarkListed(*p.room);
}

}  // namespace sb::server
