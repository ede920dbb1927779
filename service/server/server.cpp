// The server's frame: connections come and go, packets are taken apart and each message
// checked and handed to its room of the server (server.h), and what is queued is sent.
#include <algorithm>

#include "service/server/log_line.h"
#include "service/server/server_parts.h"

namespace sb::server {

using namespace sb::proto;
using net::PeerId;
using net::TransportEvent;

RoomServer::RoomServer(ServerConfig config, std::unique_ptr<net::ServerTransport> transport,
                       Logger log)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      out_(config_.limits.maxUnreliableBytes,
           [this](PeerId peer, Channel c, const uint8_t* data, std::size_t size) {
             ++stats_.packetsOut;
             transport_->Send(peer, c, data, size);
             if (transport_->Queued(peer) > config_.limits.maxQueuedBytes)
               overfull_.push_back(peer);
           }) {
  // Names, room names, property values and settings come from outside: every line is
  // escaped on its way out, so none can forge or hide another.
  if (log) log_ = [log](LogKind k, const std::string& line) { log(k, Printable(line)); };
  const Limits& l = config_.limits;
  decodeLimits_.maxString = std::max({l.maxStringLength, l.maxNameLength, l.maxRoomNameLength,
                                      l.maxMethodLength, l.maxPropertyKeyLength, std::size_t{64}});
  decodeLimits_.maxValues = l.maxArgs;
  decodeLimits_.maxProperties = l.maxProperties;
  decodeLimits_.maxListEntries = l.maxSyncEntries;
  decodeLimits_.maxBytes = std::max(l.maxVoiceFrameBytes, proto::kRejoinTokenBytes);
  if (!log_) log_ = [](LogKind, const std::string&) {};
  for (auto& [name, rule] : config_.remoteCalls) {
    callSlot_.emplace(name, callRules_.size());
    callRules_.push_back(&rule);
  }
}

RoomServer::~RoomServer() = default;

// Cuts a trailing port made of digits: "host:5000" gives "host", while "host", "host:" and
// "host:abc" come back unchanged. The result is the key for per-address budgets and room caps.
std::string HostOf(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return address;
  for (std::size_t i = colon + 1; i < address.size(); ++i)
    if (address[i] < '0' || address[i] > '9') return address;
  return address.substr(0, colon);
}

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

void RoomServer::Service(double now) {
  Take(now);
  // Peers that never introduce themselves are not kept.
  while (!greeting_.empty() && now - greeting_.front().first > config_.limits.helloTimeoutSeconds) {
    auto it = peers_.find(greeting_.front().second);
    greeting_.pop_front();
    if (it != peers_.end() && !it->second->welcomed) Drop(*it->second, "no hello in time");
  }
  if (now >= nextHousekeeping_) {
    nextHousekeeping_ = now + 0.05;
    Housekeeping();
  }
  FlushRoomLists();
  SendQueued();
}

void RoomServer::Take(double now) {
  now_ = now;
  transport_->Recycle(events_);
  events_.clear();
  transport_->Poll(events_);
  for (TransportEvent& e : events_) {
    switch (e.kind) {
      case TransportEvent::Kind::Connected:
        Accept(e);
        break;
      case TransportEvent::Kind::Received: {
        auto it = peers_.find(e.peer);
        if (it != peers_.end()) OnPacket(*it->second, e);
        break;
      }
      case TransportEvent::Kind::Disconnected:
        Lose(e);
        break;
    }
  }
}

// A new connection: refused with a goodbye when the server holds its maximum or is shutting
// down, else a peer with full budgets that has `helloTimeoutSeconds` to introduce itself.
void RoomServer::Accept(const TransportEvent& e) {
  if (!shutdownReason_.empty() ||
      peers_.size() >= config_.limits.maxPeers + config_.limits.maxHalfOpen) {
    const std::string why = shutdownReason_.empty() ? "server full" : shutdownReason_;
    ++stats_.refusedConnections;
    log_(LogKind::Refusal, "refused connection from " + e.address + ": " + why);
    Peer refused{e.peer, e.address};
    SendTo(refused, Bye{why});
    out_.FlushPeer(refused.lane, refused.id);
    transport_->Disconnect(e.peer);
    return;
  }
  auto p = std::make_unique<Peer>();
  p->id = e.peer;
  p->address = e.address;
  p->host = HostOf(e.address);
  p->connectedAt = now_;
  p->tokens = config_.limits.messageBurst;
  p->lastRefill = now_;
  p->voiceFrames = config_.limits.voiceFrameBurst;
  p->voiceBytes = config_.limits.voiceByteBurst;
  p->voiceRefill = now_;
  p->from = &addresses_[p->host];
  ++p->from->peers;
  peers_[e.peer] = std::move(p);
  greeting_.emplace_back(now_, e.peer);
}

// A connection ended by the peer or by its link.
void RoomServer::Lose(const TransportEvent& e) {
  auto it = peers_.find(e.peer);
  if (it == peers_.end()) return;
  Peer& p = *it->second;
  if (p.welcomed)
    log_(LogKind::Info, Describe(p) + (e.closedByPeer ? " disconnected" : " lost its connection"));
  if (p.room) {
    // A lost link keeps the slot where the room keeps absent players; quitting does not.
    if (!e.closedByPeer && KeepsAbsent(*p.room))
      GoAway(p);
    else
      ExitRoom(p, false);
  }
  Forget(it);
}

// What runs on time rather than on traffic walks every room; a few times a second is enough
// for time-to-lives counted in seconds.
void RoomServer::Housekeeping() {
  ExpireAbsent();
  WatchMasters();
  SendPendingLists();
  if (directory_) ShardHousekeeping();
  std::vector<Room*> expired;
  for (auto& [k, r] : rooms_)
    if (r->members.empty() && r->expires >= 0 && now_ >= r->expires) expired.push_back(r.get());
  for (Room* r : expired) RemoveRoom(*r);
}

void RoomServer::SendQueued() {
  out_.Flush([this](PeerId id) -> OutQueue::Lane* {
    auto it = peers_.find(id);
    return it == peers_.end() ? nullptr : &it->second->lane;
  });
  DropOverfull();
  transport_->Flush();
}

// A peer that does not take what it is sent (it stopped acknowledging, or reads slower than
// its room talks) would make the server hold ever more for it: past its cap it goes.
void RoomServer::DropOverfull() {
  while (!overfull_.empty()) {
    std::vector<PeerId> over;
    over.swap(overfull_);
    for (PeerId id : over) {
      auto it = peers_.find(id);
      if (it == peers_.end()) continue;
      const std::size_t queued = transport_->Queued(id);
      if (queued <= config_.limits.maxQueuedBytes) continue;
      Drop(*it->second, "does not take what it is sent (" + std::to_string(queued) +
                            " bytes waiting, over the limit of " +
                            std::to_string(config_.limits.maxQueuedBytes) + ")");
    }
  }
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
  if (!MessageBudget(p)) return;
  std::string why;
  const ClientMessage* m = decoder_.Decode(data, size, decodeLimits_, &why);
  if (!m) return Drop(p, "malformed message: " + why);
  if (ChannelOf(*m) != channel) return Drop(p, std::string(NameOf(*m)) + " on the wrong channel");
  if (!p.welcomed && !std::holds_alternative<Hello>(*m))
    return Drop(p, std::string(NameOf(*m)) + " before hello");
  std::visit([&](const auto& x) { Handle(p, x); }, *m);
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
  shutdownReason_ = reason;
  while (!peers_.empty()) {
    auto it = peers_.begin();
    Peer& p = *it->second;
    SendTo(p, Bye{reason});
    out_.FlushPeer(p.lane, p.id);
    if (p.room) ExitRoom(p, false);
    transport_->Disconnect(p.id);
    Forget(it);  // its counts go with it
  }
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

void RoomServer::Fail(Peer& p, Operation op, int16_t code, const std::string& message) {
  SendTo(p, OpFailed{op, code, message});
  Refused(p, std::to_string(int(op)) + "/" + std::to_string(code), message);
}

bool RoomServer::Refused(Peer& p, const std::string& cause, const std::string& line) {
  const Limits& l = config_.limits;
  Peer::RefusalLog& entry = p.refusalLog[cause];
  if (entry.since < 0 || now_ - entry.since >= l.refusalLogSeconds) {
    std::string more;
    if (entry.unlogged)
      more = " (and " + std::to_string(entry.unlogged) + " more like it since the last line)";
    log_(LogKind::Refusal, "refused " + Describe(p) + ": " + line + more);
    entry.since = now_;
    entry.unlogged = 0;
  } else {
    ++entry.unlogged;
  }
  if (p.refusals.Take(1, now_, l.refusalsPerSecond, l.refusalBurst)) return true;
  uint64_t count = 1;
  for (auto& [c, e] : p.refusalLog) count += e.unlogged;
  Drop(p, "refused too often (" + std::to_string(count) + " refusals not logged one by one)");
  return false;
}

}  // namespace sb::server
