// The room server's players away: a lost connection in a room that keeps absent players
// keeps its slot for the room's time-to-live, and the player takes it back with its token.
#include <algorithm>

#include "service/server/secret.h"
#include "service/server/server_parts.h"

namespace sb::server {

using namespace sb::proto;
using net::PeerId;

bool RoomServer::KeepsAbsent(const Room& r) const {
  return r.options.playerTtl > 0;
}

// The connection of a player in a room that keeps absent players was lost: its slot, actor
// number, properties, objects and kept calls stay for the room's time-to-live; the others
// see it away (its objects simply stop moving).
void RoomServer::GoAway(Peer& p) {
  Room& r = *p.room;
  Member* me = MemberOf(p);
  p.room = nullptr;
  p.actor = 0;
  if (!me) return;
  me->peer = 0;
  me->awayUntil = now_ + r.options.playerTtl / 1000.0;
  log_(LogKind::Info, "actor " + std::to_string(me->actor) + " of room \"" + r.name +
                          "\" is away; its slot is kept for " +
                          std::to_string(r.options.playerTtl) + " ms");
  Broadcast(r, PlayerAway{me->actor, true});
  if (r.master == me->actor) PassMaster(r);
}

void RoomServer::ExpireAbsent() {
  std::vector<std::pair<Room*, int32_t>> gone;
  for (auto& [k, r] : rooms_)
    for (const Member& m : r->members)
      if (m.away() && now_ >= m.awayUntil) gone.emplace_back(r.get(), m.actor);
  for (auto& [r, actor] : gone) {
    log_(LogKind::Info, "actor " + std::to_string(actor) + " of room \"" + r->name +
                            "\" did not come back in time");
    RemoveMember(*r, actor);
  }
}

// A master whose link is lost would stop the monsters and timers it runs until its time-out
// (seconds): the next player takes the role as soon as the master falls silent. The old master
// keeps its slot; should its link come back it plays on as an ordinary player.
void RoomServer::WatchMasters() {
  for (auto& entry : rooms_) {
    Room& r = *entry.second;
    if (r.removed || r.master == 0) continue;
    const int32_t actor = r.master;
    auto master = std::find_if(r.members.begin(), r.members.end(),
                               [actor](const Member& m) { return m.actor == actor; });
    if (master == r.members.end() || master->away() || Heard(*master)) continue;
    const Member* next = Successor(r, actor);
    if (!next || !Heard(*next)) continue;  // nobody to hand it to: it stays
    log_(LogKind::Info, "the master, actor " + std::to_string(actor) + " of room \"" + r.name +
                            "\", fell silent; actor " + std::to_string(next->actor) +
                            " is master now");
    master->demoted = true;
    Crown(r, next->actor);
  }
}

bool RoomServer::LateMaster(Peer& p) {
  const Member* me = MemberOf(p);
  return me && me->demoted;
}

void RoomServer::Handle(Peer& p, const Rejoin& m) {
  if (p.room) return Fail(p, Operation::Rejoin, kWrongState, "already in a room");
  auto it = rooms_.find(p.realm + "\n" + m.roomName);
  Room* r = it == rooms_.end() || it->second->removed ? nullptr : it->second.get();
  Member* mem = nullptr;
  if (r)
    for (Member& x : r->members)
      if (x.actor == m.actor) mem = &x;
  // The token alone proves who comes back; which check failed is not told.
  if (!mem || !mem->hasToken || !SameSecret(mem->token, m.token)) {
    return Fail(p, Operation::Rejoin, kRejoinRefused,
                "no slot to take back in room \"" + m.roomName + "\"");
  }
  Room& room = *r;
  const int32_t actor = mem->actor;
  // The old connection may not have timed out yet: the rejoin replaces it.
  if (mem->peer != 0) {
    auto old = peers_.find(mem->peer);
    mem->peer = 0;
    if (old != peers_.end()) {
      Peer& stale = *old->second;
      stale.room = nullptr;
      stale.actor = 0;
      log_(LogKind::Info, Describe(stale) + " replaced by the player's new connection");
      SendTo(stale, Bye{"the player came back on another connection"});
      out_.FlushPeer(stale.lane, stale.id);
      transport_->Disconnect(stale.id);
      Forget(old);
    }
  }
  LeaveLobbyIfIn(p);
  mem->peer = p.id;
  mem->awayUntil = -1;
  mem->demoted = false;  // a new connection, told who is master in its reply
  p.room = &room;
  p.actor = actor;
  p.nickName = mem->nickName;
  log_(LogKind::Info, Describe(p) + " rejoined");
  const bool takesOver = room.master == 0;
  if (takesOver) room.master = actor;
  // A rejoin is never refused for its cost (the slot would be lost), but it is counted.
  const uint64_t before = stats_.bytesOut;
  SendRoom(p, room, false);
  ChargeReply(p, stats_.bytesOut - before);
  Broadcast(room, PlayerAway{actor, false}, p.id);
  if (takesOver) Broadcast(room, MasterSwitched{actor}, p.id);
}

}  // namespace sb::server
