// The room server as one shard of several: where a new room goes (the front's placement by
// seats), a join-random that an older room of another shard wins, sending a client to the
// shard that holds its room, and the directory's own tick.
#include "service/server/server_parts.h"

namespace sb::server {

using namespace sb::proto;

void RoomServer::UseDirectory(std::unique_ptr<RoomDirectory> directory) {
  directory_ = std::move(directory);
}

RoomServer::Peer* RoomServer::Still(net::PeerId id) {
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : it->second.get();
}

void RoomServer::PlaceNewRoom(Peer& p, const std::string& name, const RoomOptions& o) {
  std::vector<ShardLoad> loads;
  if (const ShardLoad* other = ShardFor(o.maxPlayers, loads))
    return SendElsewhere(p, other->where, name, true, o);
  p.awaitingDirectory = true;
  const std::string realm = p.realm;
  directory_->Claim(
      realm, name, [this, id = p.id, realm, name, o](ClaimResult got, uint64_t order) {
        Peer* still = Still(id);
        if (still) still->awaitingDirectory = false;
        const bool made = got == ClaimResult::Claimed && still && !still->room &&
                          MakeRoom(*still, name, o, order);
        // A name claimed for a client that went (or was refused meanwhile) is given back, unless
        // a room of that name is here after all.
        if (got == ClaimResult::Claimed && !made && !rooms_.count(realm + "\n" + name))
          directory_->Release(realm, name);
        if (!still || made || got == ClaimResult::Claimed) return;
        if (got == ClaimResult::Taken)
          Fail(*still, Operation::CreateRoom, kRoomNameTaken,
               "a room named \"" + name + "\" already exists");
        else
          Fail(*still, Operation::CreateRoom, kTooManyRooms,
               "the room directory cannot be reached");
      });
}

void RoomServer::FindElsewhere(Peer& p, const std::string& name) {
  p.awaitingDirectory = true;
  directory_->Find(p.realm, name, [this, id = p.id, name](std::optional<ListedRoom> there) {
    Peer* still = Still(id);
    if (!still) return;
    still->awaitingDirectory = false;
    if (still->room) return;
    if (there && !there->removed) return SendElsewhere(*still, there->where, name, false, {});
    Fail(*still, Operation::JoinRoom, kRoomNotFound, "no room named \"" + name + "\"");
  });
}

// A front puts new rooms on the shard with the fewest seats that is no front, or on itself
// unless such a shard has a room's worth fewer; other shards keep the rooms they are sent, so
// that no creation goes back and forth between shards whose views of the seats differ.
const ShardLoad* RoomServer::ShardFor(std::size_t seats, std::vector<ShardLoad>& loads) {
  if (!directory_->front()) return nullptr;
  loads = directory_->Shards();
  std::size_t mine = 0;
  for (auto& [k, r] : rooms_)
    if (!r->removed) mine += r->options.maxPlayers;
  const ShardLoad* best = nullptr;
  std::size_t bestSeats = 0;
  for (const ShardLoad& s : loads) {
    if (s.id == directory_->shardId() || s.front) continue;
    std::size_t theirs = s.seats + sentSeats_[s.id];
    if (!best || theirs < bestSeats) {
      best = &s;
      bestSeats = theirs;
    }
  }
  if (!best || bestSeats + seats > mine) return nullptr;
  sentSeats_[best->id] += seats;
  return best;
}

void RoomServer::SendElsewhere(Peer& p, const ShardAddress& where, const std::string& room,
                               bool create, const RoomOptions& options) {
  log_(LogKind::Info, Describe(p) + " sent to " + where.host + ":" + std::to_string(where.port) +
                          (create ? " to create" : " to join") + " room \"" + room + "\"");
  LeaveLobbyIfIn(p);
  SendTo(p, JoinElsewhere{where.host, where.port, room, create, options});
}

std::optional<ListedRoom> RoomServer::OlderRoomElsewhere(const Peer& p, const JoinRandomRoom& m,
                                                         const Room* best) {
  std::optional<ListedRoom> elsewhere;
  for (ListedRoom& r : directory_->Others(p.realm)) {
    if (!r.isOpen || !r.isVisible || r.players >= r.maxPlayers) continue;
    if (m.expectedMaxPlayers && r.maxPlayers != m.expectedMaxPlayers) continue;
    if ((!best || r.order < best->order) && (!elsewhere || r.order < elsewhere->order))
      elsewhere = std::move(r);
  }
  return elsewhere;
}

void RoomServer::ShardHousekeeping() {
  directory_->Tick(now_);
  if (now_ >= seatsForgetAt_) {  // the directory shows them by now
    sentSeats_.clear();
    seatsForgetAt_ = now_ + 1;
  }
}

}  // namespace sb::server
