// The room server's front door and its lobby: the hello that admits a peer to a region, the
// lobby's room list on joining, and the changes of rooms (this shard's and the others')
// told to every lobby at the end of the tick.
#include <algorithm>

#include "service/server/server_parts.h"

namespace sb::server {

using namespace sb::proto;
using net::PeerId;

void RoomServer::Handle(Peer& p, const Hello& m) {
  if (p.welcomed) return Drop(p, "second hello");
  if (m.version != kProtocolVersion)
    return Drop(p, "protocol version " + std::to_string(m.version) +
                       " is not served (server speaks " + std::to_string(kProtocolVersion) + ")");
  const Application* app = nullptr;
  for (const Application& a : config_.applications)
    if (a.realtimeId == m.appId && a.region == m.region) app = &a;
  if (!app) {
    bool known = false;
    for (const Application& a : config_.applications) known |= a.realtimeId == m.appId;
    ++stats_.refusedConnections;
    return Drop(p, known ? "region \"" + m.region + "\" is not served for this application"
                         : "unknown application id");
  }
  if (!m.voiceAppId.empty() && m.voiceAppId != app->voiceId)
    return Drop(p, "voice application id does not belong to the application");
  if (!wire::ValidName(m.nickName, config_.limits.maxNameLength))
    return Drop(p, "player name must be 1 to " + std::to_string(config_.limits.maxNameLength) +
                       " bytes without control characters");
  if (welcomed_ >= config_.limits.maxPeers) {
    ++stats_.refusedConnections;
    return Drop(p, "server full");
  }
  p.welcomed = true;
  ++welcomed_;
  transport_->Welcomed(p.id);
  p.nickName = m.nickName;
  p.realm = app->region + "/" + app->realtimeId;
  p.voice = !m.voiceAppId.empty();
  log_(LogKind::Info, "welcomed " + Describe(p) + " in region " + app->region);
  SendTo(p, Welcome{static_cast<uint16_t>(config_.syncRateHz)});
  LatestCalls latest;
  for (const auto& [name, rule] : config_.remoteCalls)
    if (rule.latest) latest.methods.push_back(name);
  if (!latest.methods.empty()) SendTo(p, latest);
  const Limits& l = config_.limits;
  SendTo(p, ServerLimits{
                static_cast<int32_t>(l.maxPacketBytes), static_cast<uint16_t>(l.maxUnreliableBytes),
                static_cast<uint16_t>(l.maxStringLength), static_cast<uint8_t>(l.maxArgs)});
}

void RoomServer::Handle(Peer& p, const JoinLobby&) {
  if (p.room) {
    Refused(p, "join lobby in a room", "join lobby ignored inside a room");
    return;
  }
  if (directory_) {
    // What other shards changed before now reaches the lobbies first, so that the newcomer's
    // list is never followed by an older state of a room.
    std::map<std::string, RoomList> byRealm;
    ListRemoteChanges(byRealm);
    SendLists(byRealm);
  }
  p.inLobby = true;
  SendTo(p, JoinedLobby{});
  // Asked again while its list waits: the list it gets is the one of when it leaves.
  if (p.listPending) return;
  if (!SendLobbyList(p)) ++listsPending_;
}

// The whole list costs its bytes from the peer's and its address's reply budgets: a client
// that asks for the lobby again and again gets its list as often as the budget allows, and
// in between only the changes every lobby hears.
bool RoomServer::SendLobbyList(Peer& p) {
  if (!RepliesLeft(p)) {
    p.listPending = true;
    return false;
  }
  p.listPending = false;
  RoomList list;
  for (auto& [k, r] : rooms_)
    if (r->realm == p.realm && r->options.isVisible && r->options.isOpen && !r->removed)
      list.rooms.push_back({r->name, static_cast<uint8_t>(r->members.size()), r->options.maxPlayers,
                            r->options.isOpen, r->options.isVisible, false});
  if (directory_)
    for (const ListedRoom& r : directory_->Others(p.realm))
      if (r.isVisible && r.isOpen)
        list.rooms.push_back({r.name, r.players, r.maxPlayers, r.isOpen, r.isVisible, false});
  // By name, whichever shard holds each; a list message stays below the packet limit.
  std::sort(list.rooms.begin(), list.rooms.end(),
            [](const RoomListEntry& a, const RoomListEntry& b) { return a.name < b.name; });
  const uint64_t before = stats_.bytesOut;
  for (std::size_t i = 0; i < list.rooms.size(); i += 32) {
    RoomList part;
    part.rooms.assign(
        list.rooms.begin() + static_cast<std::ptrdiff_t>(i),
        list.rooms.begin() + static_cast<std::ptrdiff_t>(std::min(list.rooms.size(), i + 32)));
    SendTo(p, part);
  }
  ChargeReply(p, stats_.bytesOut - before);
  return true;
}

// Lists that waited for their budget, a few times a second (Housekeeping).
void RoomServer::SendPendingLists() {
  if (listsPending_ == 0) return;
  listsPending_ = 0;
  for (auto& [id, p] : peers_) {
    if (!p->listPending) continue;
    if (!p->inLobby)
      p->listPending = false;
    else if (!SendLobbyList(*p))
      ++listsPending_;
  }
}

void RoomServer::Handle(Peer& p, const LeaveLobby&) {
  LeaveLobbyIfIn(p);
}

void RoomServer::LeaveLobbyIfIn(Peer& p) {
  if (!p.inLobby) return;
  p.inLobby = false;
  p.listPending = false;
  SendTo(p, LeftLobby{});
}

void RoomServer::MarkListed(Room& r) {
  r.listDirty = true;
  listsDirty_ = true;
}

ListedRoom RoomServer::Listing(const Room& r) const {
  ListedRoom l;
  l.realm = r.realm;
  l.name = r.name;
  l.players = static_cast<uint8_t>(r.members.size());
  l.maxPlayers = r.options.maxPlayers;
  l.isOpen = r.options.isOpen;
  l.isVisible = r.options.isVisible;
  l.order = r.order;
  l.removed = r.removed;
  return l;
}

// Rooms of other shards, as they changed: told to the lobbies like this shard's own.
void RoomServer::ListRemoteChanges(std::map<std::string, RoomList>& byRealm) {
  std::vector<ListedRoom> changes;
  directory_->TakeChanges(changes);
  for (const ListedRoom& r : changes) {
    std::string key = r.realm + "\n" + r.name;
    bool visible = r.isVisible && !r.removed;
    if (!visible && !remoteListed_.count(key)) continue;
    if (visible)
      remoteListed_.insert(key);
    else
      remoteListed_.erase(key);
    byRealm[r.realm].rooms.push_back(
        {r.name, r.players, r.maxPlayers, r.isOpen, r.isVisible, r.removed});
  }
}

void RoomServer::FlushRoomLists() {
  std::map<std::string, RoomList> byRealm;
  if (directory_) ListRemoteChanges(byRealm);
  if (listsDirty_) {
    listsDirty_ = false;
    for (auto& [k, r] : rooms_) {
      if (!r->listDirty) continue;
      r->listDirty = false;
      if (directory_) {
        if (r->removed)
          directory_->Release(r->realm, r->name);
        else
          directory_->Publish(Listing(*r));
      }
      bool visible = r->options.isVisible && !r->removed;
      // An invisible room is never named to a lobby, unless it was listed before.
      if (!visible && !r->listed) continue;
      r->listed = visible;
      byRealm[r->realm].rooms.push_back({r->name, static_cast<uint8_t>(r->members.size()),
                                         r->options.maxPlayers, r->options.isOpen,
                                         r->options.isVisible, r->removed});
    }
    std::vector<std::string> gone;
    for (auto& [k, r] : rooms_)
      if (r->removed) gone.push_back(k);
    for (auto& k : gone) rooms_.erase(k);
  }
  SendLists(byRealm);
}

void RoomServer::SendLists(std::map<std::string, RoomList>& byRealm) {
  if (byRealm.empty()) return;
  for (auto& [id, p] : peers_) {
    if (!p->inLobby) continue;
    auto it = byRealm.find(p->realm);
    if (it == byRealm.end()) continue;
    // A list message stays below the packet limit.
    const auto& rooms = it->second.rooms;
    for (std::size_t i = 0; i < rooms.size(); i += 32) {
      RoomList part;
      part.rooms.assign(rooms.begin() + i, rooms.begin() + std::min(rooms.size(), i + 32));
      SendTo(*p, part);
    }
  }
}

}  // namespace sb::server
