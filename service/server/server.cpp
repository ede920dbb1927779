/*
 * Runs the rooms of one game server: each call to Service polls the transport, answers the peers'
 * messages, applies timeouts and sends what was queued. A packet passes the byte budgets, is split
 * into messages, and each message is rate limited, decoded and given to the Handle overload for
 * its type. Handlers change the shared peers_ and rooms_ maps and queue replies through SendTo or
 * Broadcast. Peers and rooms point at each other, by Room pointer and actor number one way and by
 * PeerId the other, so both ends have to be updated together. Drop destroys the peer it is given,
 * so a caller must not touch that peer afterwards.
 */
#include "service/server/server.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "service/server/call_schema.h"
#include "service/server/log_line.h"
#include "service/server/secret.h"

namespace sb::server {

using namespace sb::proto;
using net::PeerId;
using net::TransportEvent;

// Takes `amount` from a bucket refilled at `rate` a second up to `burst`; false when short.
bool RoomServer::Bucket::Take(double amount, double now, double rate, double burst) {
  // A negative last marks a bucket never used, which starts full. With rate 100 and burst 200, an
  // idle bucket grants 200 at once; half a second later it holds 50 again, and a request for 60 is
  // refused and takes nothing.
  if (last < 0) tokens = burst;
  tokens = std::min(burst, tokens + (now - std::max(last, 0.0)) * rate);
  last = now;
  if (tokens < amount) return false;
  tokens -= amount;
  return true;
}

// One seat in a room, held by a connected player or kept for an absent one. While the player is
// away, peer is 0 and awayUntil holds the deadline; GoAway and Rejoin change the two together.
struct RoomServer::Member {
  PeerId peer = 0;  // 0 while away
  // Unique within the room and the key by which peers, objects and kept calls refer to this
  // member.
  int32_t actor = 0;
  std::string nickName;
  // The smallest number no other member has, chosen on entry; unlike the actor number it is reused
  // at once when its holder leaves.
  int32_t number = 0;
  Properties properties;
  uint64_t joinOrder = 0;  // the longest present becomes master
  bool hasToken = false;   // rooms that keep absent players issue one
  Secret token{};
  double awayUntil = -1;  // >= 0: the connection was lost; the slot is kept until then
  bool away() const { return awayUntil >= 0; }
};

// A room is owned by rooms_ and reached from its peers by raw pointer. Removal comes in two steps:
// RemoveRoom marks it, and the entry is erased later, so pointers held during a tick stay valid
// across RemoveRoom.
struct RoomServer::Room {
  std::string realm;
  std::string name;
  RoomOptions options;
  uint64_t order = 0;  // creation order, for join-random
  Properties properties;
  std::vector<Member> members;  // actor order
  int32_t nextActor = 1;        // where the search for a free actor number starts
  uint64_t nextJoin = 1;
  int32_t master = 0;  // an active member while there is one, else 0
  struct Object {
    int32_t creator = 0;
    std::string templateName;
    Vec3 position;
    Quat rotation;
    // Drawn from the same nextSeq counter as the kept calls, so that SendRoom can merge both into
    // one order of creation.
    uint64_t seq = 0;
  };
  std::map<int32_t, Object> objects;
  struct Kept {
    uint64_t seq = 0;
    RpcEvent call;
    bool roomOwned = false;  // stays when its sender leaves
  };
  std::vector<Kept> kept;
  uint64_t nextSeq = 1;
  // Set when the last member leaves a room with an empty-room time-to-live, and back to -1 as soon
  // as someone enters.
  double expires = -1;  // empty rooms with a time-to-live
  Bucket relayed;       // bytes relayed (a message's size times its receivers)
  PeerId creator = 0;   // the connection that made it, and its address, for their room caps
  std::string creatorHost;
  // Set through MarkListed, which also raises the server-wide flag; without that one
  // FlushRoomLists would not look at the room.
  bool listDirty = false;
  bool listed = false;  // lobbies were last told it is visible
  bool removed = false;
};

// A connection's state, from its Connected event until Forget. The fields room and actor are set
// and cleared together: null and 0 mean that it is in no room.
struct RoomServer::Peer {
  PeerId id = 0;
  std::string address;
  std::string host;  // the address without its port
  double connectedAt = 0;
  bool welcomed = false;
  std::string nickName;
  std::string realm;  // region '/' realtime id
  bool voice = false;
  bool inLobby = false;
  Room* room = nullptr;
  int32_t actor = 0;
  double tokens = 0;
  double lastRefill = 0;
  Bucket bytes;
  // Points into addresses_, shared by the connections from one host. Forget lowers its count of
  // peers and erases the entry at zero.
  AddressState* from = nullptr;  // its address's budget
  double roomBytes = 0;          // what it had relayed in its room lately (decays by half a second)
  double roomBytesAt = 0;
  OutQueue::Lane lane;  // what waits to be sent to it this tick
  // The voice budget: frames and bytes, refilled at each voice frame.
  double voiceFrames = 0;
  double voiceBytes = 0;
  double voiceRefill = 0;
  double voiceOverSince = -1;  // when the last frame over the budget came, -1: none lately
  // Per remote call (by its slot in the server's table) with a rate of its own.
  struct CallBucket {
    // A negative value is replaced by the rule's burst on first use, because the burst differs
    // from call to call.
    double tokens = -1;  // -1: not used yet (full)
    double refill = 0;
    double overSince = -1;
  };
  std::vector<CallBucket> calls;
};

// The callback given to out_ is the one place where packets reach the transport, so packetsOut
// counts packets, while Queue counts the messages put into them.
RoomServer::RoomServer(ServerConfig config, std::unique_ptr<net::ServerTransport> transport,
                       Logger log)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      out_(config_.limits.maxUnreliableBytes,
           [this](PeerId peer, Channel c, const uint8_t* data, std::size_t size) {
             ++stats_.packetsOut;
             transport_->Send(peer, c, data, size);
           }) {
  // Names, room names, property values and settings come from outside: every line is
  // escaped on its way out, so none can forge or hide another.
  if (log) log_ = [log](LogKind k, const std::string& line) { log(k, Printable(line)); };
  const Limits& l = config_.limits;
  // The decoder has one limit for strings of any kind, so it gets the largest of them, and at
  // least 64. The handlers then apply the narrower limit of each field, such as the one for room
  // names.
  decodeLimits_.maxString = std::max({l.maxStringLength, l.maxNameLength, l.maxRoomNameLength,
                                      l.maxMethodLength, l.maxPropertyKeyLength, std::size_t{64}});
  decodeLimits_.maxValues = l.maxArgs;
  decodeLimits_.maxProperties = l.maxProperties;
  decodeLimits_.maxListEntries = l.maxSyncEntries;
  // A rejoin token is decoded as bytes too, so the limit must admit one even when voice frames are
  // set to be shorter.
  decodeLimits_.maxBytes = std::max(l.maxVoiceFrameBytes, proto::kRejoinTokenBytes);
  if (!log_) log_ = [](LogKind, const std::string&) {};
  // The first call gets slot 0, the next slot 1, and so on; Peer::calls uses the same index.
  // callRules_ holds pointers into config_.remoteCalls, so that table must not be replaced or have
  // entries removed while the server runs.
  for (auto& [name, rule] : config_.remoteCalls) {
    callSlot_.emplace(name, callRules_.size());
    callRules_.push_back(&rule);
  }
}

RoomServer::~RoomServer() = default;

void RoomServer::UseDirectory(std::unique_ptr<RoomDirectory> directory) {
  directory_ = std::move(directory);
}

// Cuts a trailing port made of digits: "host:5000" gives "host", while "host", "host:" and
// "host:abc" come back unchanged. The result is the key for per-address budgets and room caps.
std::string HostOf(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return address;
  for (std::size_t i = colon + 1; i < address.size(); ++i)
    if (address[i] < '0' || address[i] > '9') return address;
  return address.substr(0, colon);
}

namespace {

// Reads a counter without creating an entry for a missing key, as operator[] would.
template <class Map, class Key>
std::size_t Count(const Map& m, const Key& k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

// Lowers a counter and erases it at zero, so the maps do not grow with peers and hosts whose rooms
// are gone. An unknown key is ignored.
template <class Map, class Key>
void Uncount(Map& m, const Key& k) {
  auto it = m.find(k);
  if (it != m.end() && --it->second == 0) m.erase(it);
}

}  // namespace

// Counts seats, so absent players whose slots are kept are included.
std::size_t RoomServer::playerCount() const {
  std::size_t n = 0;
  for (auto& [k, r] : rooms_) n += r->members.size();
  return n;
}

// Names are given without their realm, so the same name can appear more than once when several
// realms use it.
std::vector<std::pair<std::string, int>> RoomServer::Rooms() const {
  std::vector<std::pair<std::string, int>> out;
  for (auto& [k, r] : rooms_) out.emplace_back(r->name, static_cast<int>(r->members.size()));
  return out;
}

// The room part appears only while p.room is set, so callers that want it in the log must describe
// the peer before taking it out of its room.
std::string RoomServer::Describe(const Peer& p) const {
  std::string s = "peer " + std::to_string(p.id) + " (" + p.address;
  if (!p.nickName.empty()) s += ", \"" + p.nickName + "\"";
  if (p.room) s += ", room \"" + p.room->name + "\" actor " + std::to_string(p.actor);
  return s + ")";
}

// One tick. The events come first, then the timeouts, then the room lists and last the sending, so
// that what the earlier steps queued goes out in the same tick. The time in now_ stays fixed
// throughout, and every budget and deadline is measured against it.
void RoomServer::Service(double now) {
  now_ = now;
  transport_->Recycle(events_);
  events_.clear();
  transport_->Poll(events_);
  for (TransportEvent& e : events_) {
    switch (e.kind) {
      case TransportEvent::Kind::Connected: {
        // Connections may exceed maxPeers by maxHalfOpen, to leave room for those that have not
        // said hello. With 100 and 20, the 121st is refused here, while the cap of 100 welcomed
        // peers is applied in the Hello handler.
        if (peers_.size() >= config_.limits.maxPeers + config_.limits.maxHalfOpen) {
          ++stats_.refusedConnections;
          log_(LogKind::Refusal, "refused connection from " + e.address + ": server full");
          // This temporary peer never enters peers_, so its farewell must be flushed before it
          // goes out of scope; SendQueued would not find its lane.
          Peer refused{e.peer, e.address};
          SendTo(refused, Bye{"server full"});
          out_.FlushPeer(refused.lane, refused.id);
          transport_->Disconnect(e.peer);
          break;
        }
        auto p = std::make_unique<Peer>();
        p->id = e.peer;
        p->address = e.address;
        p->host = HostOf(e.address);
        p->connectedAt = now;
        p->tokens = config_.limits.messageBurst;
        p->lastRefill = now;
        p->voiceFrames = config_.limits.voiceFrameBurst;
        p->voiceBytes = config_.limits.voiceByteBurst;
        p->voiceRefill = now;
        // The first connection from a host creates the entry. The count raised here is lowered in
        // Forget, so a peer put into peers_ has to leave by that way for the two to balance.
        p->from = &addresses_[p->host];
        ++p->from->peers;
        peers_[e.peer] = std::move(p);
        // Entries are added in order of time, which lets the timeout check below look at the front
        // alone.
        greeting_.emplace_back(now, e.peer);
        break;
      }
      case TransportEvent::Kind::Received: {
        // An earlier event of the same batch may have dropped the peer, in which case its later
        // events find nothing and are ignored.
        auto it = peers_.find(e.peer);
        if (it != peers_.end()) OnPacket(*it->second, e);
        break;
      }
      case TransportEvent::Kind::Disconnected: {
        auto it = peers_.find(e.peer);
        if (it == peers_.end()) break;
        Peer& p = *it->second;
        if (p.welcomed)
          log_(LogKind::Info,
               Describe(p) + (e.closedByPeer ? " disconnected" : " lost its connection"));
        if (p.room) {
          // A lost link keeps the slot where the room keeps absent players; quitting does not.
          if (!e.closedByPeer && KeepsAbsent(*p.room))
            GoAway(p);
          else
            ExitRoom(p, false);
        }
        // The room was left above because Forget does not do it: a member whose peer is merely
        // forgotten would keep its seat with an id that leads nowhere.
        Forget(it);
        break;
      }
    }
  }
  // Peers that never introduce themselves are not kept.
  while (!greeting_.empty() && now - greeting_.front().first > config_.limits.helloTimeoutSeconds) {
    auto it = peers_.find(greeting_.front().second);
    // Taken off before the drop, so that an entry is handled once. Its peer may have been welcomed
    // or be gone already, and then nothing happens.
    greeting_.pop_front();
    if (it != peers_.end() && !it->second->welcomed) Drop(*it->second, "no hello in time");
  }
  // Housekeeping runs at most once per 0.05 seconds, however often Service is called.
  if (now >= nextHousekeeping_) {
    nextHousekeeping_ = now + 0.05;
    Housekeeping();
  }
  // Comes after everything that can change a room, so several changes in one tick give one list
  // entry, and before SendQueued, so that entry leaves now.
  FlushRoomLists();
  SendQueued();
}

// What runs on time rather than on traffic walks every room; a few times a second is enough
// for time-to-lives counted in seconds.
void RoomServer::Housekeeping() {
  // Runs before the scan for expired rooms, since the expiry of the last absent player is what
  // starts an empty room's own countdown.
  ExpireAbsent();
  if (directory_) {
    directory_->Tick(now_);
    // Seats promised to other shards are remembered for about a second, to bridge the time until
    // the loads they publish include them; kept longer, they would be counted twice.
    if (now_ >= seatsForgetAt_) {  // the directory shows them by now
      sentSeats_.clear();
      seatsForgetAt_ = now_ + 1;
    }
  }
  // RemoveRoom marks these rooms, and FlushRoomLists erases them later in the same tick, after the
  // lobbies and the directory have been told.
  std::vector<Room*> expired;
  for (auto& [k, r] : rooms_)
    if (r->members.empty() && r->expires >= 0 && now_ >= r->expires) expired.push_back(r.get());
  for (Room* r : expired) RemoveRoom(*r);
}

// The queue knows peers by id and asks for their lanes at the time of sending. A null answer
// stands for a peer that has gone since its messages were queued.
void RoomServer::SendQueued() {
  out_.Flush([this](PeerId id) -> OutQueue::Lane* {
    auto it = peers_.find(id);
    return it == peers_.end() ? nullptr : &it->second->lane;
  });
  transport_->Flush();
}

void RoomServer::OnPacket(Peer& p, const TransportEvent& e) {
  ++stats_.packetsIn;
  stats_.bytesIn += e.data.size();
  const Limits& l = config_.limits;
  // The two channels have separate size limits, and the check covers the whole packet, before it
  // is split into messages.
  std::size_t cap = e.channel == Channel::Reliable ? l.maxPacketBytes : l.maxUnreliableBytes;
  // A packet the transport refused for its size comes with its size alone.
  std::size_t size = e.refusedBytes ? e.refusedBytes : e.data.size();
  if (size > cap)
    return Drop(p, "message of " + std::to_string(size) + " bytes over the limit of " +
                       std::to_string(cap));
  // False means that this peer was dropped and p no longer exists. If another member of the room
  // was dropped instead, the result is true and the packet is processed.
  if (!ByteBudgets(p, size)) return;
  std::string why;
  // A message may end the peer's connection: the rest of its packet is not looked at.
  const PeerId id = p.id;
  bool gone = false;
  auto each = [&](const uint8_t* data, std::size_t size) {
    if (gone) return;
    OnMessage(p, e.channel, data, size);
    gone = !peers_.count(id);
  };
  if (!proto::ForEachMessage(e.data.data(), e.data.size(), each, &why))
    Drop(p, "malformed packet: " + why);
}

void RoomServer::OnMessage(Peer& p, Channel channel, const uint8_t* data, std::size_t size) {
  ++stats_.messagesIn;
  const Limits& l = config_.limits;
  // Rate: a token bucket per peer.
  p.tokens = std::min(l.messageBurst, p.tokens + (now_ - p.lastRefill) * l.messagesPerSecond);
  p.lastRefill = now_;
  // The count is taken before decoding, so malformed messages use up the allowance too. With a
  // rate of 50 and a burst of 100, an idle peer may send 100 at once and then one every 20 ms.
  if (p.tokens < 1) return Drop(p, "too many messages");
  p.tokens -= 1;
  std::string why;
  const ClientMessage* m = decoder_.Decode(data, size, decodeLimits_, &why);
  if (!m) return Drop(p, "malformed message: " + why);
  // A message type belongs to one channel, and one that arrives on the other ends the connection.
  if (ChannelOf(*m) != channel) return Drop(p, std::string(NameOf(*m)) + " on the wrong channel");
  if (!p.welcomed && !std::holds_alternative<Hello>(*m))
    return Drop(p, std::string(NameOf(*m)) + " before hello");
  // Must stay the last step: the handler may drop the peer, and then p refers to a destroyed
  // object.
  std::visit([&](const auto& x) { Handle(p, x); }, *m);
}

// Bytes, before anything is decoded: the peer's, its address's, and its room's (what the
// message costs to relay); over the room's, the room's heaviest sender goes.
bool RoomServer::ByteBudgets(Peer& p, std::size_t size) {
  // A peer over its own or its address's budget is dropped itself. Over the room's budget the
  // choice is different, because the one whose packet overflows it need not be the one who filled
  // it.
  const Limits& l = config_.limits;
  const auto bytes = static_cast<double>(size);
  if (!p.bytes.Take(bytes, now_, l.bytesPerSecond, l.byteBurst)) {
    Drop(p, "too many bytes (over " + std::to_string(static_cast<int64_t>(l.bytesPerSecond)) +
                " a second)");
    return false;
  }
  if (!p.from->bytes.Take(bytes, now_, l.addressBytesPerSecond, l.addressByteBurst)) {
    Drop(p, "too many bytes from its address (over " +
                std::to_string(static_cast<int64_t>(l.addressBytesPerSecond)) + " a second)");
    return false;
  }
  if (!p.room) return true;
  Room& r = *p.room;
  // A message goes to the members other than its sender: 100 bytes in a room of 5 cost 400. The
  // lower bound of 2 makes a player alone in a room pay for one receiver, so 100 bytes cost 100,
  // not 0.
  const double cost = bytes * static_cast<double>(std::max<std::size_t>(r.members.size(), 2) - 1);
  // The sum halves every half second: 800 bytes counted half a second ago weigh 400 now. A steady
  // sender therefore outweighs one whose burst is long past.
  p.roomBytes = p.roomBytes * std::exp2(-(now_ - p.roomBytesAt) / 0.5) + cost;
  p.roomBytesAt = now_;
  if (r.relayed.Take(cost, now_, l.roomBytesPerSecond, l.roomByteBurst)) return true;
  // Starting with the sender guarantees a candidate even if no other member is connected; ties
  // stay with it.
  Peer* heaviest = &p;
  for (const Member& m : r.members) {
    auto it = m.peer ? peers_.find(m.peer) : peers_.end();
    if (it == peers_.end()) continue;
    Peer& q = *it->second;
    // Sums were last updated at different times, so both sides are decayed to the present before
    // they are compared.
    const double recent = q.roomBytes * std::exp2(-(now_ - q.roomBytesAt) / 0.5);
    if (recent > heaviest->roomBytes * std::exp2(-(now_ - heaviest->roomBytesAt) / 0.5))
      heaviest = &q;
  }
  // Worked out before the drop, which destroys the heaviest peer. When that is someone else, the
  // sender's message goes on although the room's bucket was short and took nothing for it.
  const bool self = heaviest == &p;
  Drop(*heaviest, "its room's traffic is over " +
                      std::to_string(static_cast<int64_t>(l.roomBytesPerSecond)) +
                      " bytes a second and it sent the most");
  return !self;
}

// Ends a connection with a reason. The peer is described while still in its room, the farewell is
// flushed before the disconnect, the room is left so that the others learn of it, and Forget comes
// last. The peer is destroyed on return, so callers return at once.
void RoomServer::Drop(Peer& p, const std::string& reason) {
  ++stats_.peersDropped;
  log_(LogKind::Refusal, "dropped " + Describe(p) + ": " + reason);
  SendTo(p, Bye{reason});
  out_.FlushPeer(p.lane, p.id);
  PeerId id = p.id;
  // Goes through ExitRoom even in rooms that keep absent players: a dropped peer loses its slot,
  // unlike one whose link was lost.
  if (p.room) ExitRoom(p, false);
  transport_->Disconnect(id);
  Forget(peers_.find(id));
}

// The last step in a connection's life; its room must have been left or handed over before. An end
// iterator is accepted and does nothing.
void RoomServer::Forget(std::unordered_map<PeerId, std::unique_ptr<Peer>>::iterator it) {
  if (it == peers_.end()) return;
  Peer& p = *it->second;
  // The flag counts as 1 or 0, so peers that never said hello leave the total alone.
  welcomed_ -= p.welcomed;
  if (p.from && --p.from->peers == 0) addresses_.erase(p.host);
  peers_.erase(it);
}

void RoomServer::Shutdown(const std::string& reason) {
  log_(LogKind::Info,
       "shutting down: " + std::to_string(peers_.size()) + " peers told \"" + reason + "\"");
  // Written out instead of calling Drop, because Drop erases from peers_ and would invalidate this
  // loop.
  for (auto& [id, p] : peers_) {
    SendTo(*p, Bye{reason});
    out_.FlushPeer(p->lane, p->id);
    if (p->room) ExitRoom(*p, false);
    transport_->Disconnect(id);
  }
  peers_.clear();
  SendQueued();  // what is left was queued for peers now gone: dropped
}

// Counts messages and their own bytes at the moment of queueing; packets are counted when out_
// hands them to the transport.
void RoomServer::Queue(Peer& p, Channel channel, const uint8_t* data, std::size_t size) {
  ++stats_.messagesOut;
  stats_.bytesOut += size;
  out_.Add(p.lane, p.id, channel, data, size);
}

// Encodes into scratch_, which the next SendTo or Broadcast overwrites, so the encoded bytes must
// be queued before another message is encoded.
void RoomServer::SendTo(Peer& p, const ServerMessage& m) {
  scratch_.clear();
  EncodeTo(m, scratch_);
  Queue(p, ChannelOf(m), scratch_.data(), scratch_.size());
}

// Encodes once and queues the same bytes for the receivers, so a large room costs one encoding.
// The buffer is shared with SendTo, which therefore must not be called inside the loop.
template <class M>
void RoomServer::Broadcast(Room& r, const M& m, PeerId except) {
  scratch_.clear();
  const Channel channel = EncodeMessage(m, scratch_);
  for (const Member& mem : r.members) {
    if (mem.peer == except || mem.peer == 0) continue;  // 0: away
    auto it = peers_.find(mem.peer);
    if (it != peers_.end()) Queue(*it->second, channel, scratch_.data(), scratch_.size());
  }
}

// Refuses an operation but keeps the connection, for requests an honest client can make, such as
// joining a full room. Breaches of the protocol go to Drop instead.
void RoomServer::Fail(Peer& p, Operation op, int16_t code, const std::string& message) {
  log_(LogKind::Info, Describe(p) + ": " + message);
  SendTo(p, OpFailed{op, code, message});
}

// ---- connection and lobby ---------------------------------------------------------------

void RoomServer::Handle(Peer& p, const Hello& m) {
  // The steps that can refuse come before any state changes, so a peer is either fully welcomed or
  // dropped. Until this handler succeeds, OnMessage accepts no other message type.
  if (p.welcomed) return Drop(p, "second hello");
  if (m.version != kProtocolVersion)
    return Drop(p, "protocol version " + std::to_string(m.version) +
                       " is not served (server speaks " + std::to_string(kProtocolVersion) + ")");
  // Application id and region must both match one entry. If several match, the last one is used,
  // as the loop does not stop early.
  const Application* app = nullptr;
  for (const Application& a : config_.applications)
    if (a.realtimeId == m.appId && a.region == m.region) app = &a;
  if (!app) {
    // Separates a known application in the wrong region from an unknown id, so that the client
    // gets the fitting reason.
    bool known = false;
    for (const Application& a : config_.applications) known |= a.realtimeId == m.appId;
    ++stats_.refusedConnections;
    return Drop(p, known ? "region \"" + m.region + "\" is not served for this application"
                         : "unknown application id");
  }
  // An empty voice id is accepted and means no voice: the Voice handler then ignores the peer's
  // frames.
  if (!m.voiceAppId.empty() && m.voiceAppId != app->voiceId)
    return Drop(p, "voice application id does not belong to the application");
  if (!wire::ValidName(m.nickName, config_.limits.maxNameLength))
    return Drop(p, "player name must be 1 to " + std::to_string(config_.limits.maxNameLength) +
                       " bytes without control characters");
  // Compared with the number of welcomed peers, not with peers_, which also holds connections
  // still waiting to say hello.
  if (welcomed_ >= config_.limits.maxPeers) {
    ++stats_.refusedConnections;
    return Drop(p, "server full");
  }
  p.welcomed = true;
  ++welcomed_;
  transport_->Welcomed(p.id);
  p.nickName = m.nickName;
  // Part of the key of every room this peer makes or looks for, so equal room names in different
  // regions or applications never meet.
  p.realm = app->region + "/" + app->realtimeId;
  p.voice = !m.voiceAppId.empty();
  log_(LogKind::Info, "welcomed " + Describe(p) + " in region " + app->region);
  SendTo(p, Welcome{static_cast<uint16_t>(config_.syncRateHz)});
  // Tells the client which calls the policy lets it send as latest values; it is left out when
  // there are none.
  LatestCalls latest;
  for (const auto& [name, rule] : config_.remoteCalls)
    if (rule.latest) latest.methods.push_back(name);
  if (!latest.methods.empty()) SendTo(p, latest);
  const Limits& l = config_.limits;
  SendTo(p, ServerLimits{
                static_cast<int32_t>(l.maxPacketBytes), static_cast<uint16_t>(l.maxUnreliableBytes),
                static_cast<uint16_t>(l.maxStringLength), static_cast<uint8_t>(l.maxArgs)});
}

// The newcomer gets the present state as a list here and later changes from FlushRoomLists. Inside
// a room the request is logged and ignored, with no answer to the client.
void RoomServer::Handle(Peer& p, const JoinLobby&) {
  if (p.room) return log_(LogKind::Info, Describe(p) + ": join lobby ignored inside a room");
  if (directory_) {
    // What other shards changed before now reaches the lobbies first, so that the newcomer's
    // list is never followed by an older state of a room.
    std::map<std::string, RoomList> byRealm;
    ListRemoteChanges(byRealm);
    SendLists(byRealm);
  }
  // Set after the pending changes went out, so the newcomer does not receive them ahead of its
  // JoinedLobby.
  p.inLobby = true;
  SendTo(p, JoinedLobby{});
  // The opening list holds rooms that are both open and visible, whereas later updates also carry
  // rooms that have closed, so that clients can mark them.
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
  // At most 32 rooms go into a message: 70 rooms make lists of 32, 32 and 6. With no rooms, no
  // list follows JoinedLobby.
  for (std::size_t i = 0; i < list.rooms.size(); i += 32) {
    RoomList part;
    part.rooms.assign(
        list.rooms.begin() + static_cast<std::ptrdiff_t>(i),
        list.rooms.begin() + static_cast<std::ptrdiff_t>(std::min(list.rooms.size(), i + 32)));
    SendTo(p, part);
  }
}

void RoomServer::Handle(Peer& p, const LeaveLobby&) {
  LeaveLobbyIfIn(p);
}

// A peer is in a lobby or in a room, not both, so this is called before entering, rejoining or
// being sent to another shard. Outside a lobby it sends nothing.
void RoomServer::LeaveLobbyIfIn(Peer& p) {
  if (!p.inLobby) return;
  p.inLobby = false;
  SendTo(p, LeftLobby{});
}

// Records that a room changed without sending anything; FlushRoomLists reads the state at the end
// of the tick, however often this was called.
void RoomServer::MarkListed(Room& r) {
  r.listDirty = true;
  listsDirty_ = true;
}

// The form in which a room is published to the directory. Its players include absent ones, whose
// seats are not free.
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
    // A hidden or removed room that the lobbies never heard of stays unnamed. One they know gets a
    // last entry saying that it is gone, after which its key is forgotten.
    if (!visible && !remoteListed_.count(key)) continue;
    if (visible)
      remoteListed_.insert(key);
    else
      remoteListed_.erase(key);
    byRealm[r.realm].rooms.push_back(
        {r.name, r.players, r.maxPlayers, r.isOpen, r.isVisible, r.removed});
  }
}

// Collects changes by realm, so that peers in a lobby hear of their own realm alone, then erases
// the removed rooms. Doing both here makes sure a removed room is announced before its entry
// disappears.
void RoomServer::FlushRoomLists() {
  std::map<std::string, RoomList> byRealm;
  if (directory_) ListRemoteChanges(byRealm);
  if (listsDirty_) {
    listsDirty_ = false;
    for (auto& [k, r] : rooms_) {
      if (!r->listDirty) continue;
      r->listDirty = false;
      // Comes before the visibility check because the directory has to know hidden rooms too:
      // their names are taken, and their seats count as load.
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
    // Keys are gathered first, since erasing inside the range loop would invalidate its iterator.
    // RemoveRoom marks the room as changed, so a removal always leads into this branch.
    std::vector<std::string> gone;
    for (auto& [k, r] : rooms_)
      if (r->removed) gone.push_back(k);
    for (auto& k : gone) rooms_.erase(k);
  }
  // Stands outside the branch because changes from other shards must go out even when no room here
  // changed.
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

// ---- rooms ------------------------------------------------------------------------------

void RoomServer::Handle(Peer& p, const CreateRoom& m) {
  // Checks run from the cheap local ones to those that ask the directory. The room and its
  // counters are made only after the last refusal.
  const Limits& l = config_.limits;
  if (p.room) return Fail(p, Operation::CreateRoom, kWrongState, "already in a room");
  if (!wire::ValidName(m.name, l.maxRoomNameLength))
    return Fail(p, Operation::CreateRoom, kInvalidOptions, "invalid room name");
  RoomOptions o = m.options;
  // Zero asks for the largest room the server allows. It is replaced before the range check, so
  // that later code can take maxPlayers as the real number of seats.
  if (o.maxPlayers == 0) o.maxPlayers = static_cast<uint8_t>(l.maxPlayersPerRoom);
  if (o.maxPlayers > l.maxPlayersPerRoom || o.playerTtl < 0 || o.playerTtl > l.maxRoomTtlMs ||
      o.emptyRoomTtl < 0 || o.emptyRoomTtl > l.maxRoomTtlMs)
    return Fail(p, Operation::CreateRoom, kInvalidOptions,
                "room options out of range (at most " + std::to_string(l.maxPlayersPerRoom) +
                    " players, time-to-live 0 to " + std::to_string(l.maxRoomTtlMs) + " ms)");
  // A room's key is its realm and name with a line break between them; the other lookups build the
  // same key and must change with it.
  std::string key = p.realm + "\n" + m.name;
  auto it = rooms_.find(key);
  if (it != rooms_.end() && !it->second->removed)
    return Fail(p, Operation::CreateRoom, kRoomNameTaken,
                "a room named \"" + m.name + "\" already exists");
  if (it != rooms_.end()) rooms_.erase(it);
  // Before the directory is asked: a refused creation claims no name there.
  if (o.emptyRoomTtl > l.maxEmptyRoomTtlMs)
    return Fail(p, Operation::CreateRoom, kInvalidOptions,
                "an empty room is kept for at most " + std::to_string(l.maxEmptyRoomTtlMs) + " ms");
  // Counts rooms this connection made that are not yet removed, whether or not it is still in
  // them. RemoveRoom lowers the count, so leaving a room that lives on does not free a place.
  if (Count(roomsByPeer_, p.id) >= l.roomsPerClient)
    return Fail(p, Operation::CreateRoom, kTooManyRooms,
                "this client already made " + std::to_string(l.roomsPerClient) +
                    " rooms that are still open");
  if (Count(roomsByHost_, p.host) >= l.roomsPerAddress)
    return Fail(p, Operation::CreateRoom, kTooManyRooms,
                "this address already made " + std::to_string(l.roomsPerAddress) +
                    " rooms that are still open");
  // A lower number means an older room. The directory is handed its address when claiming the
  // name, because JoinRandomRoom compares orders across shards. Refused creations may leave gaps,
  // which do no harm as only the order matters.
  uint64_t order = nextRoomOrder_++;
  if (directory_) {
    // Must outlive the pointer returned by ShardFor, which points into this vector.
    std::vector<ShardLoad> loads;
    if (const ShardLoad* other = ShardFor(o.maxPlayers, loads))
      return SendElsewhere(p, other->where, m.name, true, o);
    // A failed claim has two meanings, and available() tells them apart: the name is taken on some
    // shard, or the directory could not be asked.
    if (!directory_->Claim(p.realm, m.name, &order))
      return directory_->available() ? Fail(p, Operation::CreateRoom, kRoomNameTaken,
                                            "a room named \"" + m.name + "\" already exists")
                                     : Fail(p, Operation::CreateRoom, kTooManyRooms,
                                            "the room directory cannot be reached");
  }
  if (rooms_.size() >= l.maxRooms)
    return Fail(p, Operation::CreateRoom, kTooManyRooms, "the server holds its maximum of rooms");
  auto r = std::make_unique<Room>();
  r->realm = p.realm;
  r->name = m.name;
  r->options = o;
  r->order = order;
  r->creator = p.id;
  r->creatorHost = p.host;
  // Raised for the creator once the room is certain to exist, and lowered in RemoveRoom from the
  // creator's id and host stored in it, as that peer may be gone by then.
  ++roomsByPeer_[p.id];
  ++roomsByHost_[p.host];
  // Taken before the pointer is moved into the map; the Room itself does not move, so the
  // reference stays good.
  Room& room = *r;
  rooms_[key] = std::move(r);
  log_(LogKind::Info, "room \"" + m.name + "\" created by " + Describe(p) + " for " +
                          std::to_string(o.maxPlayers) + " players");
  EnterRoom(p, room, true);
}

void RoomServer::Handle(Peer& p, const JoinRoom& m) {
  if (p.room) return Fail(p, Operation::JoinRoom, kWrongState, "already in a room");
  auto it = rooms_.find(p.realm + "\n" + m.name);
  if (it == rooms_.end() || it->second->removed) {
    // A room on this shard is preferred; the directory is asked only when none is here.
    if (directory_)
      if (auto there = directory_->Find(p.realm, m.name); there && !there->removed)
        return SendElsewhere(p, there->where, m.name, false, {});
    return Fail(p, Operation::JoinRoom, kRoomNotFound, "no room named \"" + m.name + "\"");
  }
  Room& r = *it->second;
  if (!r.options.isOpen) return Fail(p, Operation::JoinRoom, kRoomClosed, "the room is closed");
  // Absent players count as seated, so nobody can take the place of one who may still come back.
  if (static_cast<int>(r.members.size()) >= r.options.maxPlayers)
    return Fail(p, Operation::JoinRoom, kRoomFull, "the room is full");
  EnterRoom(p, r, false);
}

// Picks the oldest room that fits, which fills existing rooms before newer ones. Between
// candidates with orders 3 and 7 the peer enters the first, even if the second has more players.
void RoomServer::Handle(Peer& p, const JoinRandomRoom& m) {
  if (p.room) return Fail(p, Operation::JoinRandomRoom, kWrongState, "already in a room");
  Room* best = nullptr;
  for (auto& [k, r] : rooms_) {
    if (r->realm != p.realm || r->removed || !r->options.isOpen || !r->options.isVisible) continue;
    if (static_cast<int>(r->members.size()) >= r->options.maxPlayers) continue;
    // Zero means any size; otherwise the room's maximum must equal the wish exactly.
    if (m.expectedMaxPlayers && r->options.maxPlayers != m.expectedMaxPlayers) continue;
    if (!best || r->order < best->order) best = r.get();
  }
  if (directory_) {
    // An older room of another shard is joined there.
    std::optional<ListedRoom> elsewhere;
    for (ListedRoom& r : directory_->Others(p.realm)) {
      if (!r.isOpen || !r.isVisible || r.players >= r.maxPlayers) continue;
      if (m.expectedMaxPlayers && r.maxPlayers != m.expectedMaxPlayers) continue;
      // A room elsewhere must be strictly older than the best one here, so on equal order the
      // player stays on this shard.
      if ((!best || r.order < best->order) && (!elsewhere || r.order < elsewhere->order))
        elsewhere = std::move(r);
    }
    if (elsewhere) return SendElsewhere(p, elsewhere->where, elsewhere->name, false, {});
  }
  if (!best) return Fail(p, Operation::JoinRandomRoom, kNoMatchFound, "no open room to join");
  EnterRoom(p, *best, false);
}

// A front puts new rooms on the shard with the fewest seats that is no front, or on itself
// unless such a shard has a room's worth fewer; other shards keep the rooms they are sent, so
// that no creation goes back and forth between shards whose views of the seats differ.
const ShardLoad* RoomServer::ShardFor(std::size_t seats, std::vector<ShardLoad>& loads) {
  // Only a front hands rooms away. Null means the room is to be made here.
  if (!directory_->front()) return nullptr;
  loads = directory_->Shards();
  // Load is measured in seats offered, not in players present, since a room may fill up at any
  // time.
  std::size_t mine = 0;
  for (auto& [k, r] : rooms_)
    if (!r->removed) mine += r->options.maxPlayers;
  const ShardLoad* best = nullptr;
  std::size_t bestSeats = 0;
  for (const ShardLoad& s : loads) {
    if (s.id == directory_->shardId() || s.front) continue;
    // Adds what was sent there recently but may not show in its published load yet; otherwise a
    // run of creations would all pick the same shard.
    std::size_t theirs = s.seats + sentSeats_[s.id];
    if (!best || theirs < bestSeats) {
      best = &s;
      bestSeats = theirs;
    }
  }
  // With 40 seats here and a room for 8, a shard holding 30 gets it, as 38 is not above 40, while
  // one holding 33 would reach 41 and the room stays.
  if (!best || bestSeats + seats > mine) return nullptr;
  sentSeats_[best->id] += seats;
  return best;
}

// The peer is told where to go and remains connected here without a room; moving is left to the
// client. It leaves the lobby first, so that it gets no further lists.
void RoomServer::SendElsewhere(Peer& p, const ShardAddress& where, const std::string& room,
                               bool create, const RoomOptions& options) {
  log_(LogKind::Info, Describe(p) + " sent to " + where.host + ":" + std::to_string(where.port) +
                          (create ? " to create" : " to join") + " room \"" + room + "\"");
  LeaveLobbyIfIn(p);
  SendTo(p, JoinElsewhere{where.host, where.port, room, create, options});
}

// Actor numbers are handed out in turn and reused once the turn comes round again (their
// objects' ids are actor x 100000 and must fit), so a room serves any number of comings and
// goings, and a number comes back only after kMaxActorNumber others.
int32_t RoomServer::FreeActor(Room& r) {
  // With 1, 2 and 3 taken the next is 4, and if 2 then leaves, the following one is still 5, so
  // late messages about the old 2 do not hit a new player. The search ends only if some number is
  // free, so a room must have fewer members than kMaxActorNumber.
  std::set<int32_t> used;
  for (const Member& m : r.members) used.insert(m.actor);
  int32_t a = r.nextActor;
  while (used.count(a)) a = a % kMaxActorNumber + 1;
  // The step wraps from kMaxActorNumber to 1 and never yields 0, which stands for no actor.
  r.nextActor = a % kMaxActorNumber + 1;
  return a;
}

// Expects a peer in no room and a room with a free seat; the callers check both. Member and peer
// are linked before anything is sent, because SendRoom finds the member through the peer.
void RoomServer::EnterRoom(Peer& p, Room& r, bool created) {
  LeaveLobbyIfIn(p);
  Member mem;
  mem.peer = p.id;
  mem.actor = FreeActor(r);
  mem.nickName = p.nickName;
  mem.joinOrder = r.nextJoin++;
  // With 0 and 2 in use the newcomer gets 1.
  std::set<int32_t> used;
  for (const Member& x : r.members) used.insert(x.number);
  while (used.count(mem.number)) ++mem.number;
  // Keeps the members sorted by actor number even after the numbers have wrapped round.
  auto at = std::lower_bound(r.members.begin(), r.members.end(), mem.actor,
                             [](const Member& m, int32_t a) { return m.actor < a; });
  r.members.insert(at, mem);
  // Stops the countdown of an empty room; otherwise a later moment of emptiness could meet an old
  // deadline.
  r.expires = -1;
  p.room = &r;
  p.actor = mem.actor;
  log_(LogKind::Info, Describe(p) + " joined (" + std::to_string(r.members.size()) + "/" +
                          std::to_string(r.options.maxPlayers) + ")");
  // The master is 0 in a new or empty room and in one whose players are all away. It is set before
  // SendRoom, so the newcomer learns of its role from Joined and is excepted from the
  // MasterSwitched below.
  const bool takesOver = r.master == 0;
  if (takesOver) r.master = mem.actor;
  SendRoom(p, r, created);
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
  // Calls and creations are paired with their sequence numbers and sorted, so a call on an object
  // follows the creation it came after.
  std::vector<std::pair<uint64_t, BatchItem>> items;
  for (const auto& k : r.kept) items.emplace_back(k.seq, k.call);
  for (const auto& [id, o] : r.objects)
    items.emplace_back(o.seq,
                       InstantiateEvent{o.creator, id, o.templateName, o.position, o.rotation});
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // The counts go ahead in Joined, so the client knows how many players and how many batch items
  // follow. The loops below must send exactly as many.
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
    // A new token is made at each entry and each return, so the one used to rejoin stops working
    // once the player is back.
    me->token = NewSecret();
    me->hasToken = true;
    SendTo(p, RejoinToken{std::vector<uint8_t>(me->token.begin(), me->token.end())});
  }
}

// With a playerTtl of 0 a lost connection empties the slot at once and no token is issued.
bool RoomServer::KeepsAbsent(const Room& r) const {
  return r.options.playerTtl > 0;
}

void RoomServer::Handle(Peer& p, const LeaveRoom&) {
  if (!p.room) return;
  ExitRoom(p, true);
}

// Takes a peer out for good, whether it asked to leave, quit or was dropped. It must be in a room,
// as p.room is used without a check.
void RoomServer::ExitRoom(Peer& p, bool tellPeer) {
  Room& r = *p.room;
  int32_t actor = p.actor;
  // The peer's side is cleared first; RemoveMember then works by actor number alone, which also
  // lets it serve players who have no connection.
  p.room = nullptr;
  p.actor = 0;
  if (tellPeer) SendTo(p, Left{});
  RemoveMember(r, actor);
}

void RoomServer::RemoveMember(Room& r, int32_t actor) {
  r.members.erase(std::remove_if(r.members.begin(), r.members.end(),
                                 [&](const Member& m) { return m.actor == actor; }),
                  r.members.end());
  // Calls sent by the one who leaves are no longer replayed to newcomers, except those the policy
  // marked as owned by the room.
  r.kept.erase(
      std::remove_if(r.kept.begin(), r.kept.end(),
                     [&](const Room::Kept& k) { return k.call.sender == actor && !k.roomOwned; }),
      r.kept.end());
  // No DestroyEvent is sent for these objects; the PlayerLeft message below is all the others are
  // told.
  for (auto it = r.objects.begin(); it != r.objects.end();)
    it = it->second.creator == actor ? r.objects.erase(it) : std::next(it);
  log_(LogKind::Info, "actor " + std::to_string(actor) + " left room \"" + r.name + "\" (" +
                          std::to_string(r.members.size()) + " left)");
  if (r.members.empty()) {
    r.master = 0;
    if (r.options.emptyRoomTtl > 0) {
      // The option is in milliseconds and the clock in seconds: 5000 keeps the empty room until
      // now_ + 5.
      r.expires = now_ + r.options.emptyRoomTtl / 1000.0;
      MarkListed(r);
    } else {
      RemoveRoom(r);
    }
    return;
  }
  // Sent before the change of master, so clients see the old one leave first. The member is
  // already erased and cannot be chosen again.
  Broadcast(r, PlayerLeft{actor});
  if (r.master == actor) PassMaster(r);
  MarkListed(r);
}

// The longest present of the players still connected becomes master; with none connected
// the room has no master until one comes.
void RoomServer::PassMaster(Room& r) {
  // The smallest joinOrder wins. A rejoin keeps its joinOrder, so a player who comes back has its
  // old rank, but the role itself is not handed back while another holds it.
  const Member* next = nullptr;
  for (const Member& m : r.members)
    if (!m.away() && (!next || m.joinOrder < next->joinOrder)) next = &m;
  r.master = next ? next->actor : 0;
  if (next) Broadcast(r, MasterSwitched{r.master});
}

// The connection of a player in a room that keeps absent players was lost: its slot, actor
// number, properties, objects and kept calls stay for the room's time-to-live; the others
// see it away (its objects simply stop moving).
void RoomServer::GoAway(Peer& p) {
  Room& r = *p.room;
  // Looked up before p.room is cleared, since MemberOf searches that room for the peer's id.
  Member* me = MemberOf(p);
  p.room = nullptr;
  p.actor = 0;
  if (!me) return;
  // Both fields are set before the messages below: peer 0 makes Broadcast skip the slot, and the
  // deadline makes PassMaster pass it over. With a playerTtl of 30000 the slot lasts 30 seconds.
  me->peer = 0;
  me->awayUntil = now_ + r.options.playerTtl / 1000.0;
  log_(LogKind::Info, "actor " + std::to_string(me->actor) + " of room \"" + r.name +
                          "\" is away; its slot is kept for " +
                          std::to_string(r.options.playerTtl) + " ms");
  Broadcast(r, PlayerAway{me->actor, true});
  if (r.master == me->actor) PassMaster(r);
}

void RoomServer::ExpireAbsent() {
  // Collected first because RemoveMember changes the list of members being walked. The room
  // pointers stay valid, as a room emptied here is only marked as removed.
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

void RoomServer::Handle(Peer& p, const Rejoin& m) {
  if (p.room) return Fail(p, Operation::Rejoin, kWrongState, "already in a room");
  auto it = rooms_.find(p.realm + "\n" + m.roomName);
  // A room marked as removed counts as missing, since its entry may still be in the map until the
  // lists are flushed.
  Room* r = it == rooms_.end() || it->second->removed ? nullptr : it->second.get();
  Member* mem = nullptr;
  if (r)
    for (Member& x : r->members)
      if (x.actor == m.actor) mem = &x;
  // The token alone proves who comes back; which check failed is not told.
  if (!mem || !mem->hasToken || !SameSecret(mem->token, m.token)) {
    log_(LogKind::Refusal, Describe(p) + ": refused to rejoin room \"" + m.roomName +
                               "\" as actor " + std::to_string(m.actor));
    return Fail(p, Operation::Rejoin, kRejoinRefused,
                "no slot to take back in room \"" + m.roomName + "\"");
  }
  Room& room = *r;
  const int32_t actor = mem->actor;
  // The old connection may not have timed out yet: the rejoin replaces it.
  if (mem->peer != 0) {
    // Drop is not used for the old connection, as it would leave the room and destroy the very
    // slot being taken back. The steps are done by hand instead, with the link to the room cut
    // before the peer is forgotten.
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
  // The seat is linked to the new connection before SendRoom, which looks the member up by peer
  // id. Neither isOpen nor the player count is checked, because this seat was never given up.
  mem->peer = p.id;
  mem->awayUntil = -1;
  p.room = &room;
  p.actor = actor;
  // The name from the slot replaces the one given in Hello, so the others keep seeing the same
  // player.
  p.nickName = mem->nickName;
  log_(LogKind::Info, Describe(p) + " rejoined");
  const bool takesOver = room.master == 0;
  if (takesOver) room.master = actor;
  SendRoom(p, room, false);
  // The others never saw the player leave, so they are told that it is no longer away instead of
  // getting a PlayerEntered.
  Broadcast(room, PlayerAway{actor, false}, p.id);
  if (takesOver) Broadcast(room, MasterSwitched{actor}, p.id);
}

// Takes a room without members out of use. The early return keeps a second call from lowering the
// creator's counts twice.
void RoomServer::RemoveRoom(Room& r) {
  if (r.removed) return;
  log_(LogKind::Info, "room \"" + r.name + "\" removed");
  Uncount(roomsByPeer_, r.creator);
  Uncount(roomsByHost_, r.creatorHost);
  r.removed = true;
  MarkListed(r);  // erased once the lobbies have been told
}

// Returns a pointer into the room's vector of members, valid until someone is added or removed.
// Null means that the peer is in no room.
RoomServer::Member* RoomServer::MemberOf(Peer& p) {
  if (!p.room) return nullptr;
  for (Member& m : p.room->members)
    if (m.peer == p.id) return &m;
  return nullptr;
}

// The test against 0 keeps a room without a master from matching an actor number of 0.
bool RoomServer::IsMaster(const Peer& p) const {
  return p.room && p.room->master != 0 && p.room->master == p.actor;
}

// ---- properties -------------------------------------------------------------------------

bool RoomServer::CheckProperties(Peer& p, const Properties& props, const Properties& current) {
  // Checks the whole set before the caller applies any of it. False means that the peer was
  // dropped and p is gone.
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
    // Only new keys add to the total: 3 present properties and a message with one known and one
    // new key make 4.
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
  if (!IsMaster(p)) return Drop(p, "room properties may only be set by the master client");
  if (!CheckProperties(p, m.properties, p.room->properties)) return;
  // Merges into the present properties: keys not named keep their values. The broadcast then
  // carries the changes alone, and newcomers get the full set from SendRoom.
  for (const auto& [k, v] : m.properties) p.room->properties[k] = v;
  log_(LogKind::Info, Describe(p) + " set room properties " + wire::ToString(m.properties));
  Broadcast(*p.room, RoomPropertiesChanged{p.actor, m.properties});
}

void RoomServer::Handle(Peer& p, const SetPlayerProperties& m) {
  // Null outside a room, and the message is then ignored. The actor in the message must be the
  // sender's own; not even the master may set another player's properties.
  Member* me = MemberOf(p);
  if (!me) return;
  if (m.actor != p.actor) return Drop(p, "player properties may only be set by that player");
  if (!CheckProperties(p, m.properties, me->properties)) return;
  for (const auto& [k, v] : m.properties) me->properties[k] = v;
  Broadcast(*p.room, PlayerPropertiesChanged{p.actor, m.properties});
}

// A closed room refuses JoinRoom and JoinRandomRoom but not Rejoin, and a hidden one can still be
// joined by name.
void RoomServer::Handle(Peer& p, const SetRoomFlags& m) {
  if (!p.room) return;
  if (!IsMaster(p)) return Drop(p, "room flags may only be set by the master client");
  p.room->options.isOpen = m.isOpen;
  p.room->options.isVisible = m.isVisible;
  Broadcast(*p.room, RoomFlagsChanged{m.isOpen, m.isVisible});
  MarkListed(*p.room);
}

// ---- remote calls and objects -----------------------------------------------------------

bool RoomServer::Allowed(server::Who who, const Peer& p, int32_t ownerActor) const {
  // An ownerActor of 0 stands for a scene object, which no player created; its owner is taken to
  // be the master.
  switch (who) {
    case Who::Nobody:
      return false;
    case Who::Owner:
      return ownerActor ? p.actor == ownerActor : IsMaster(p);
    case Who::Master:
      return IsMaster(p);
    default:
      return true;
  }
}

// Applies the limits on number and string length that hold for any call; the rule's own schema is
// checked afterwards in CheckCall. False means that the peer was dropped.
bool RoomServer::CheckArgs(Peer& p, const Values& args) {
  if (args.size() > config_.limits.maxArgs) {
    Drop(p, "too many arguments");
    return false;
  }
  for (const Value& v : args)
    if (auto* s = std::get_if<std::string>(&v); s && s->size() > config_.limits.maxStringLength) {
      Drop(p, "string argument too long");
      return false;
    }
  return true;
}

// Send lets the caller relay the call; Skip ignores it and keeps the connection, and after Dropped
// the peer no longer exists. The caller may use the rule only after Send.
RoomServer::Verdict RoomServer::CheckCall(Peer& p, int32_t viewId, const std::string& method,
                                          const Values& args, const CallRule** rule) {
  Room& r = *p.room;
  if (!wire::ValidName(method, config_.limits.maxMethodLength)) {
    Drop(p, "invalid remote call name");
    return Verdict::Dropped;
  }
  auto slot = callSlot_.find(method);
  if (slot == callSlot_.end()) {
    Drop(p, "remote call \"" + method + "\" is not in the policy table");
    return Verdict::Dropped;
  }
  const CallRule& rl = *callRules_[slot->second];
  *rule = &rl;
  if (!CheckArgs(p, args)) return Verdict::Dropped;
  if (rl.args)
    if (std::string why = server::CheckArgs(*rl.args, args); !why.empty()) {
      Drop(p, "remote call \"" + method + "\" " + why);
      return Verdict::Dropped;
    }
  if (viewId <= 0) {
    Drop(p, "remote call on an invalid object id");
    return Verdict::Dropped;
  }
  // Scene objects are not recorded in r.objects, so permission is all that can be checked. Objects
  // made by players must still exist, and their creator counts as the owner.
  if (IsSceneViewId(viewId)) {
    if (!Allowed(rl.onSceneObject, p, 0)) {
      Drop(p,
           "remote call \"" + method + "\" on a scene object is for " + WhoName(rl.onSceneObject));
      return Verdict::Dropped;
    }
  } else {
    auto obj = r.objects.find(viewId);
    if (obj == r.objects.end()) return Verdict::Skip;  // destroyed meanwhile: nothing to call
    if (!Allowed(rl.onPlayerObject, p, obj->second.creator)) {
      Drop(p, "remote call \"" + method + "\" on a player's object is for " +
                  WhoName(rl.onPlayerObject));
      return Verdict::Dropped;
    }
  }
  // The rate comes last, so calls refused for other reasons take no tokens. A perSecond of 0 means
  // that the call has no rate of its own.
  if (rl.perSecond > 0 && !CallBudget(p, slot->second, method)) return Verdict::Skip;
  return Verdict::Send;
}

void RoomServer::Handle(Peer& p, const Rpc& m) {
  if (!p.room) return;
  Room& r = *p.room;
  const CallRule* rule = nullptr;
  if (CheckCall(p, m.viewId, m.method, m.args, &rule) != Verdict::Send) return;
  rpcOut_.sender = p.actor;
  rpcOut_.viewId = m.viewId;
  rpcOut_.method = m.method;
  rpcOut_.args = m.args;
  if (m.group == RpcGroup::AllBufferedViaServer) {
    if (!rule->kept) return Drop(p, "remote call \"" + m.method + "\" may not be kept");
    if (r.kept.size() >= config_.limits.maxKeptCallsPerRoom)
      return Drop(p, "the room keeps its maximum of calls");
    // Stored with the actor number as sender, which RemoveMember uses to delete it when that
    // player leaves, and numbered so that SendRoom replays it in order.
    r.kept.push_back({r.nextSeq++, rpcOut_, rule->roomOwned});
    log_(LogKind::Info, Describe(p) + " sent kept call \"" + m.method + "\"");
    // No one is excepted here, so the sender also gets its call back in the order the server
    // chose; in the other branch only the others receive it.
    Broadcast(r, rpcOut_);
  } else {
    Broadcast(r, rpcOut_, p.id);
  }
}

bool RoomServer::CallBudget(Peer& p, std::size_t slot, const std::string& method) {
  const CallRule& rule = *callRules_[slot];
  // Sized on first use, so peers that never make a rate-limited call hold no buckets.
  if (p.calls.size() < callRules_.size()) p.calls.resize(callRules_.size());
  Peer::CallBucket& b = p.calls[slot];
  // With perSecond 5 and burst 10 a peer can make ten calls at once and then one every 200 ms. A
  // call over the rate is discarded, but the peer stays.
  if (b.tokens < 0) b.tokens = rule.burst;
  b.tokens = std::min(rule.burst, b.tokens + (now_ - b.refill) * rule.perSecond);
  b.refill = now_;
  if (b.tokens >= 1) {
    b.tokens -= 1;
    // Cleared by an accepted call more than ten seconds after the last refusal. Until then
    // overSince stays set, which holds back another log line during a continuing flood.
    if (b.overSince >= 0 && now_ - b.overSince > 10) b.overSince = -1;
    return true;
  }
  ++stats_.callsOverRate;
  // One line per flood: its first refused call after ten quiet seconds.
  if (b.overSince < 0)
    log_(LogKind::Refusal,
         "remote call \"" + method + "\" from " + Describe(p) + " over its rate of " +
             std::to_string(static_cast<int>(rule.perSecond)) + " a second: calls not relayed");
  b.overSince = now_;
  return false;
}

// A call whose latest value replaces the one before, on the sequenced channel: to the others
// only, never kept.
void RoomServer::Handle(Peer& p, const RpcLatest& m) {
  if (!p.room) return;
  const CallRule* rule = nullptr;
  if (CheckCall(p, m.viewId, m.method, m.args, &rule) != Verdict::Send) return;
  // Checked apart from CheckCall because both kinds of message share that function, and only the
  // rule says whether losing older values of this call is acceptable.
  if (!rule->latest)
    return Drop(p, "remote call \"" + m.method + "\" may not travel as a latest value");
  latestOut_.sender = p.actor;
  latestOut_.viewId = m.viewId;
  latestOut_.method = m.method;
  latestOut_.args = m.args;
  Broadcast(*p.room, latestOut_, p.id);
}

void RoomServer::Handle(Peer& p, const Instantiate& m) {
  if (!p.room) return;
  Room& r = *p.room;
  // The table of templates works as an allow list: a name missing from it ends the connection.
  auto rule = config_.templates.find(m.templateName);
  if (rule == config_.templates.end())
    return Drop(p, "template \"" + m.templateName + "\" may not be created through the network");
  if (m.interestGroup != 0) return Drop(p, "only interest group 0 is served");
  // Ids are divided among the actors, so two players can create objects at the same moment without
  // clashing; an id belonging to another actor or to the scene is refused.
  if (ActorOfViewId(m.viewId) != p.actor || IsSceneViewId(m.viewId))
    return Drop(p, "object id " + std::to_string(m.viewId) + " is not in the sender's range");
  if (r.objects.count(m.viewId))
    return Drop(p, "object id " + std::to_string(m.viewId) + " in use");
  // Two limits are counted in one pass: the player's objects in total and those of this template.
  // With perActor 2, the third of the same template is refused.
  std::size_t mine = 0, same = 0;
  for (const auto& [id, o] : r.objects)
    if (o.creator == p.actor) {
      ++mine;
      same += o.templateName == m.templateName;
    }
  if (mine >= config_.limits.maxObjectsPerActor) return Drop(p, "too many objects");
  if (static_cast<int>(same) >= rule->second.perActor)
    return Drop(p, "at most " + std::to_string(rule->second.perActor) + " \"" + m.templateName +
                       "\" per player");
  // Recorded so that newcomers receive the object from SendRoom, and so that later calls, syncs
  // and removals can be checked against its creator.
  r.objects[m.viewId] = {p.actor, m.templateName, m.position, m.rotation, r.nextSeq++};
  Broadcast(r, InstantiateEvent{p.actor, m.viewId, m.templateName, m.position, m.rotation}, p.id);
}

void RoomServer::Handle(Peer& p, const Destroy& m) {
  if (!p.room) return;
  Room& r = *p.room;
  auto it = r.objects.find(m.viewId);
  // An unknown id is ignored, since the object may have been removed while the message was under
  // way. Scene objects are not in this map, so they cannot be destroyed here.
  if (it == r.objects.end()) return;
  if (it->second.creator != p.actor && !IsMaster(p))
    return Drop(p, "objects may only be removed by their owner or the master client");
  r.objects.erase(it);
  Broadcast(r, DestroyEvent{m.viewId}, p.id);
}

// Builds a filtered copy of the sender's update: entries for missing objects are left out, and
// naming an object of another player ends the connection, even for the master.
void RoomServer::Handle(Peer& p, const Sync& m) {
  if (!p.room) return;
  Room& r = *p.room;
  SyncEvent& ev = syncOut_;
  ev.sender = p.actor;
  ev.sequence = m.sequence;
  ev.entries.clear();
  for (const SyncEntry& e : m.entries) {
    if (IsSceneViewId(e.viewId)) {
      if (!IsMaster(p)) continue;  // the master may have changed while this was on its way
    } else {
      auto it = r.objects.find(e.viewId);
      if (it == r.objects.end()) continue;
      if (it->second.creator != p.actor)
        return Drop(p, "object sync of object " + std::to_string(e.viewId) + " it does not own");
      // Keeps the latest pose on the server, so that someone entering later sees the object where
      // it is and not where it was created.
      it->second.position = e.position;
      it->second.rotation = e.rotation;
    }
    ev.entries.push_back(e);
  }
  // When every entry was filtered out, nothing is sent.
  if (!ev.entries.empty()) Broadcast(r, ev, p.id);
}

// Frames and bytes have separate buckets, because many tiny frames and a few large ones burden the
// server differently. A frame over budget is lost, but the peer stays connected.
bool RoomServer::VoiceBudget(Peer& p, std::size_t bytes) {
  const Limits& l = config_.limits;
  const double dt = now_ - p.voiceRefill;
  p.voiceRefill = now_;
  p.voiceFrames = std::min(l.voiceFrameBurst, p.voiceFrames + dt * l.voiceFramesPerSecond);
  p.voiceBytes = std::min(l.voiceByteBurst, p.voiceBytes + dt * l.voiceBytesPerSecond);
  const auto size = static_cast<double>(bytes);
  // Both buckets must suffice before either is charged. With 3 frames left but 50 bytes, a frame
  // of 80 bytes is refused and both keep what they have.
  if (p.voiceFrames >= 1 && p.voiceBytes >= size) {
    p.voiceFrames -= 1;
    p.voiceBytes -= size;
    if (p.voiceOverSince >= 0 && now_ - p.voiceOverSince > 10) p.voiceOverSince = -1;
    return true;
  }
  ++stats_.voiceFramesDropped;
  // One line per flood: its first dropped frame after ten quiet seconds.
  if (p.voiceOverSince < 0)
    log_(LogKind::Refusal, "voice from " + Describe(p) + " over its budget of " +
                               std::to_string(static_cast<int>(l.voiceFramesPerSecond)) +
                               " frames and " +
                               std::to_string(static_cast<int>(l.voiceBytesPerSecond)) +
                               " bytes a second: frames dropped");
  p.voiceOverSince = now_;
  return false;
}

void RoomServer::Handle(Peer& p, const Voice& m) {
  // Frames from a peer that gave no voice id in its Hello are ignored. The flag is tested for the
  // sender only: the broadcast goes to the other connected members whatever theirs says.
  if (!p.room || !p.voice) return;
  if (m.frame.empty()) return;
  if (!VoiceBudget(p, m.frame.size())) return;
  ++stats_.voiceFramesRelayed;
  voiceOut_.actor = p.actor;
  voiceOut_.frame = m.frame;
  Broadcast(*p.room, voiceOut_, p.id);
}

}  // namespace sb::server
