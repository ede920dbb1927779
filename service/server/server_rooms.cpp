// The room server's rooms: making one (within the caps on rooms per client, per address
// and per server), joining by name or at random, what a newcomer is told, leaving, actor
// numbers and the master role.
#include <algorithm>
#include <set>

#include "service/server/server_parts.h"

namespace sb::server {

using namespace sb::proto;
using net::PeerId;

namespace {

// A join's reply is the room's state: its objects, kept calls and players.
constexpr const char* kJoinedTooOften = "joined rooms too often: try again in a moment";

template <class Map, class Key>
std::size_t Count(const Map& m, const Key& k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

template <class Map, class Key>
void Uncount(Map& m, const Key& k) {
  auto it = m.find(k);
  if (it != m.end() && --it->second == 0) m.erase(it);
}

}  // namespace

bool RoomServer::Busy(Peer& p, Operation op) {
  if (!p.awaitingDirectory) return false;
  Fail(p, op, kWrongState, "the room directory is still answering this client's last request");
  return true;
}

void RoomServer::Handle(Peer& p, const CreateRoom& m) {
  const Limits& l = config_.limits;
  if (p.room) return Fail(p, Operation::CreateRoom, kWrongState, "already in a room");
  if (Busy(p, Operation::CreateRoom)) return;
  if (!wire::ValidName(m.name, l.maxRoomNameLength))
    return Fail(p, Operation::CreateRoom, kInvalidOptions, "invalid room name");
  RoomOptions o = m.options;
  if (o.maxPlayers == 0) o.maxPlayers = static_cast<uint8_t>(l.maxPlayersPerRoom);
  if (o.maxPlayers > l.maxPlayersPerRoom || o.playerTtl < 0 || o.playerTtl > l.maxRoomTtlMs ||
      o.emptyRoomTtl < 0 || o.emptyRoomTtl > l.maxRoomTtlMs)
    return Fail(p, Operation::CreateRoom, kInvalidOptions,
                "room options out of range (at most " + std::to_string(l.maxPlayersPerRoom) +
                    " players, time-to-live 0 to " + std::to_string(l.maxRoomTtlMs) + " ms)");
  if (o.emptyRoomTtl > l.maxEmptyRoomTtlMs)
    return Fail(p, Operation::CreateRoom, kInvalidOptions,
                "an empty room is kept for at most " + std::to_string(l.maxEmptyRoomTtlMs) + " ms");
  // Before the directory is asked, and again once it answered: a refused creation claims no
  // name there.
  if (directory_) {
    auto it = rooms_.find(p.realm + "\n" + m.name);
    if (it != rooms_.end() && !it->second->removed)
      return Fail(p, Operation::CreateRoom, kRoomNameTaken,
                  "a room named \"" + m.name + "\" already exists");
    // The caps of the client and its address (MakeRoom refuses with the reason); a shard
    // that is full may still send the room to another.
    if (Count(roomsByPeer_, p.id) >= l.roomsPerClient ||
        Count(roomsByHost_, p.host) >= l.roomsPerAddress)
      return (void)MakeRoom(p, m.name, o, 0);
    return PlaceNewRoom(p, m.name, o);
  }
  MakeRoom(p, m.name, o, nextRoomOrder_++);
}

bool RoomServer::MakeRoom(Peer& p, const std::string& name, const RoomOptions& o, uint64_t order) {
  const Limits& l = config_.limits;
  std::string key = p.realm + "\n" + name;
  auto it = rooms_.find(key);
  if (it != rooms_.end() && !it->second->removed)
    return Fail(p, Operation::CreateRoom, kRoomNameTaken,
                "a room named \"" + name + "\" already exists"),
           false;
  if (it != rooms_.end()) rooms_.erase(it);
  if (Count(roomsByPeer_, p.id) >= l.roomsPerClient)
    return Fail(p, Operation::CreateRoom, kTooManyRooms,
                "this client already made " + std::to_string(l.roomsPerClient) +
                    " rooms that are still open"),
           false;
  if (Count(roomsByHost_, p.host) >= l.roomsPerAddress)
    return Fail(p, Operation::CreateRoom, kTooManyRooms,
                "this address already made " + std::to_string(l.roomsPerAddress) +
                    " rooms that are still open"),
           false;
  if (rooms_.size() >= l.maxRooms)
    return Fail(p, Operation::CreateRoom, kTooManyRooms, "the server holds its maximum of rooms"),
           false;
  auto r = std::make_unique<Room>();
  r->realm = p.realm;
  r->name = name;
  r->options = o;
  r->order = order;
  r->creator = p.id;
  r->creatorHost = p.host;
  ++roomsByPeer_[p.id];
  ++roomsByHost_[p.host];
  Room& room = *r;
  rooms_[key] = std::move(r);
  log_(LogKind::Info, "room \"" + name + "\" created by " + Describe(p) + " for " +
                          std::to_string(o.maxPlayers) + " players");
  EnterRoom(p, room, true);
  return true;
}

void RoomServer::Handle(Peer& p, const JoinRoom& m) {
  if (p.room) return Fail(p, Operation::JoinRoom, kWrongState, "already in a room");
  if (Busy(p, Operation::JoinRoom)) return;
  auto it = rooms_.find(p.realm + "\n" + m.name);
  if (it == rooms_.end() || it->second->removed) {
    if (directory_) return FindElsewhere(p, m.name);
    return Fail(p, Operation::JoinRoom, kRoomNotFound, "no room named \"" + m.name + "\"");
  }
  Room& r = *it->second;
  if (!r.options.isOpen) return Fail(p, Operation::JoinRoom, kRoomClosed, "the room is closed");
  if (static_cast<int>(r.members.size()) >= r.options.maxPlayers)
    return Fail(p, Operation::JoinRoom, kRoomFull, "the room is full");
  if (!RepliesLeft(p)) return Fail(p, Operation::JoinRoom, kWrongState, kJoinedTooOften);
  EnterRoom(p, r, false);
}

void RoomServer::Handle(Peer& p, const JoinRandomRoom& m) {
  if (p.room) return Fail(p, Operation::JoinRandomRoom, kWrongState, "already in a room");
  if (Busy(p, Operation::JoinRandomRoom)) return;
  Room* best = nullptr;
  for (auto& [k, r] : rooms_) {
    if (r->realm != p.realm || r->removed || !r->options.isOpen || !r->options.isVisible) continue;
    if (static_cast<int>(r->members.size()) >= r->options.maxPlayers) continue;
    if (m.expectedMaxPlayers && r->options.maxPlayers != m.expectedMaxPlayers) continue;
    if (!best || r->order < best->order) best = r.get();
  }
  if (directory_)
    if (auto elsewhere = OlderRoomElsewhere(p, m, best))
      return SendElsewhere(p, elsewhere->where, elsewhere->name, false, {});
  if (!best) return Fail(p, Operation::JoinRandomRoom, kNoMatchFound, "no open room to join");
  if (!RepliesLeft(p)) return Fail(p, Operation::JoinRandomRoom, kWrongState, kJoinedTooOften);
  EnterRoom(p, *best, false);
}

// Actor numbers are handed out in turn and reused once the turn comes round again (their
// objects' ids are actor x 100000 and must fit), so a room serves any number of comings and
// goings, and a number comes back only after kMaxActorNumber others.
int32_t RoomServer::FreeActor(Room& r) {
  std::set<int32_t> used;
  for (const Member& m : r.members) used.insert(m.actor);
  int32_t a = r.nextActor;
  while (used.count(a)) a = a % kMaxActorNumber + 1;
  r.nextActor = a % kMaxActorNumber + 1;
  return a;
}

void RoomServer::EnterRoom(Peer& p, Room& r, bool created) {
  LeaveLobbyIfIn(p);
  Member mem;
  mem.peer = p.id;
  mem.actor = FreeActor(r);
  mem.nickName = p.nickName;
  mem.joinOrder = r.nextJoin++;
  mem.joinedAt = now_;
  std::set<int32_t> used;
  for (const Member& x : r.members) used.insert(x.number);
  while (used.count(mem.number)) ++mem.number;
  auto at = std::lower_bound(r.members.begin(), r.members.end(), mem.actor,
                             [](const Member& m, int32_t a) { return m.actor < a; });
  r.members.insert(at, mem);
  r.expires = -1;
  p.room = &r;
  p.actor = mem.actor;
  log_(LogKind::Info, Describe(p) + " joined (" + std::to_string(r.members.size()) + "/" +
                          std::to_string(r.options.maxPlayers) + ")");
  const bool takesOver = r.master == 0;
  if (takesOver) r.master = mem.actor;
  const uint64_t before = stats_.bytesOut;
  SendRoom(p, r, created);
  ChargeReply(p, stats_.bytesOut - before);
  Broadcast(r, PlayerEntered{{mem.actor, mem.nickName, mem.number, {}}}, p.id);
  // A room whose players are all away has no master until someone comes.
  if (takesOver && r.members.size() > 1) Broadcast(r, MasterSwitched{r.master}, p.id);
  MarkListed(r);
}

// What a player entering (or coming back to) `r` is told: the room, every player, the kept
// calls and live creations in the order they were made, who is away, and its rejoin token.
void RoomServer::SendRoom(Peer& p, Room& r, bool created) {
  Joined j;
  j.roomName = r.name;
  j.options = r.options;
  j.created = created;
  j.localActor = p.actor;
  j.masterActor = r.master;
  j.roomProperties = r.properties;
  std::vector<std::pair<uint64_t, BatchItem>> items;
  for (const auto& k : r.kept) items.emplace_back(k.seq, k.call);
  for (const auto& [id, o] : r.objects)
    items.emplace_back(o.seq,
                       InstantiateEvent{o.creator, id, o.templateName, o.position, o.rotation});
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  j.playerCount = static_cast<uint16_t>(r.members.size());
  j.batchCount = static_cast<uint16_t>(items.size());
  SendTo(p, j);
  for (const Member& x : r.members)
    SendTo(p, PlayerEntered{{x.actor, x.nickName, x.number, x.properties}});
  for (auto& [seq, item] : items) std::visit([&](const auto& e) { SendTo(p, e); }, item);
  for (const Member& x : r.members)
    if (x.away()) SendTo(p, PlayerAway{x.actor, true});
  Member* me = MemberOf(p);
  if (me && KeepsAbsent(r)) {
    me->token = NewSecret();
    me->hasToken = true;
    SendTo(p, RejoinToken{std::vector<uint8_t>(me->token.begin(), me->token.end())});
  }
}

void RoomServer::Handle(Peer& p, const LeaveRoom&) {
  if (!p.room) return;
  ExitRoom(p, true);
}

void RoomServer::ExitRoom(Peer& p, bool tellPeer) {
  Room& r = *p.room;
  int32_t actor = p.actor;
  p.room = nullptr;
  p.actor = 0;
  if (tellPeer) SendTo(p, Left{});
  RemoveMember(r, actor);
}

void RoomServer::RemoveMember(Room& r, int32_t actor) {
  r.members.erase(std::remove_if(r.members.begin(), r.members.end(),
                                 [&](const Member& m) { return m.actor == actor; }),
                  r.members.end());
  r.kept.erase(
      std::remove_if(r.kept.begin(), r.kept.end(),
                     [&](const Room::Kept& k) { return k.call.sender == actor && !k.roomOwned; }),
      r.kept.end());
  for (auto it = r.objects.begin(); it != r.objects.end();)
    it = it->second.creator == actor ? r.objects.erase(it) : std::next(it);
  log_(LogKind::Info, "actor " + std::to_string(actor) + " left room \"" + r.name + "\" (" +
                          std::to_string(r.members.size()) + " left)");
  if (r.members.empty()) {
    r.master = 0;
    if (r.options.emptyRoomTtl > 0) {
      r.expires = now_ + r.options.emptyRoomTtl / 1000.0;
      MarkListed(r);
    } else {
      RemoveRoom(r);
    }
    return;
  }
  Broadcast(r, PlayerLeft{actor});
  if (r.master == actor) PassMaster(r);
  MarkListed(r);
}

// The longest present of the players still connected (those heard from lately first) becomes
// master; with none connected the room has no master until one comes.
void RoomServer::PassMaster(Room& r) {
  const Member* next = Successor(r, 0);
  if (next)
    Crown(r, next->actor);
  else
    r.master = 0;
}

void RoomServer::Crown(Room& r, int32_t actor) {
  r.master = actor;
  for (Member& m : r.members)
    if (m.actor == actor) m.demoted = false;
  Broadcast(r, MasterSwitched{actor});
}

const RoomServer::Member* RoomServer::Successor(const Room& r, int32_t besides) const {
  const Member* next = nullptr;
  for (const Member& m : r.members) {
    if (m.away() || m.actor == besides) continue;
    const bool better =
        !next || (Heard(m) != Heard(*next) ? Heard(m) : m.joinOrder < next->joinOrder);
    if (better) next = &m;
  }
  return next;
}

bool RoomServer::Heard(const Member& m) const {
  return m.peer != 0 && transport_->SilentFor(m.peer) * 1000 < config_.limits.masterSilenceMs;
}

void RoomServer::RemoveRoom(Room& r) {
  if (r.removed) return;
  log_(LogKind::Info, "room \"" + r.name + "\" removed");
  Uncount(roomsByPeer_, r.creator);
  Uncount(roomsByHost_, r.creatorHost);
  r.removed = true;
  MarkListed(r);  // erased once the lobbies have been told
}

RoomServer::Member* RoomServer::MemberOf(Peer& p) {
  if (!p.room) return nullptr;
  for (Member& m : p.room->members)
    if (m.peer == p.id) return &m;
  return nullptr;
}

bool RoomServer::IsMaster(const Peer& p) const {
  return p.room && p.room->master != 0 && p.room->master == p.actor;
}

}  // namespace sb::server
