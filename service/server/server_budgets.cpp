// The room server's budgets: bytes per peer, per address and per room, messages per peer,
// voice frames and bytes per speaker, and each remote call's own rate. Over a byte or message
// budget the peer is dropped; over a voice or call budget only what is over is not relayed.
#include <algorithm>
#include <cmath>

#include "service/server/server_parts.h"

namespace sb::server {

using namespace sb::proto;
using net::PeerId;

// Takes `amount` from a bucket refilled at `rate` a second up to `burst`; false when short.
bool RoomServer::Bucket::Take(double amount, double now, double rate, double burst) {
  if (last < 0) tokens = burst;
  tokens = std::min(burst, tokens + (now - std::max(last, 0.0)) * rate);
  last = now;
  if (tokens < amount) return false;
  tokens -= amount;
  return true;
}

// A reply larger than what is left still goes while anything is left, and its debt is
// repaid before the next: the size of a reply is known once it was queued.
bool RoomServer::RepliesLeft(Peer& p) {
  const Limits& l = config_.limits;
  const bool mine = p.replies.Take(0, now_, l.replyBytesPerSecond, l.replyByteBurst);
  const bool address =
      p.from->replies.Take(0, now_, l.addressReplyBytesPerSecond, l.addressReplyByteBurst);
  return mine && address;
}

void RoomServer::ChargeReply(Peer& p, uint64_t bytes) {
  p.replies.tokens -= static_cast<double>(bytes);
  p.from->replies.tokens -= static_cast<double>(bytes);
}

// Bytes, before anything is decoded: the peer's, its address's, and its room's (what the
// message costs to relay); over the room's, the room's heaviest sender goes.
bool RoomServer::ByteBudgets(Peer& p, std::size_t size) {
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
  const double cost = bytes * static_cast<double>(std::max<std::size_t>(r.members.size(), 2) - 1);
  p.roomBytes = p.roomBytes * std::exp2(-(now_ - p.roomBytesAt) / 0.5) + cost;
  p.roomBytesAt = now_;
  if (r.relayed.Take(cost, now_, l.roomBytesPerSecond, l.roomByteBurst)) return true;
  Peer* heaviest = &p;
  for (const Member& m : r.members) {
    auto it = m.peer ? peers_.find(m.peer) : peers_.end();
    if (it == peers_.end()) continue;
    Peer& q = *it->second;
    const double recent = q.roomBytes * std::exp2(-(now_ - q.roomBytesAt) / 0.5);
    if (recent > heaviest->roomBytes * std::exp2(-(now_ - heaviest->roomBytesAt) / 0.5))
      heaviest = &q;
  }
  const bool self = heaviest == &p;
  Drop(*heaviest, "its room's traffic is over " +
                      std::to_string(static_cast<int64_t>(l.roomBytesPerSecond)) +
                      " bytes a second and it sent the most");
  return !self;
}

// Rate: a token bucket per peer.
bool RoomServer::MessageBudget(Peer& p) {
  const Limits& l = config_.limits;
  p.tokens = std::min(l.messageBurst, p.tokens + (now_ - p.lastRefill) * l.messagesPerSecond);
  p.lastRefill = now_;
  if (p.tokens < 1) {
    Drop(p, "too many messages");
    return false;
  }
  p.tokens -= 1;
  return true;
}

bool RoomServer::CallBudget(Peer& p, std::size_t slot, const std::string& method) {
  const CallRule& rule = *callRules_[slot];
  if (p.calls.size() < callRules_.size()) p.calls.resize(callRules_.size());
  Peer::CallBucket& b = p.calls[slot];
  if (b.tokens < 0) b.tokens = rule.burst;
  b.tokens = std::min(rule.burst, b.tokens + (now_ - b.refill) * rule.perSecond);
  b.refill = now_;
  if (b.tokens >= 1) {
    b.tokens -= 1;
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

bool RoomServer::VoiceBudget(Peer& p, std::size_t bytes) {
  const Limits& l = config_.limits;
  const double dt = now_ - p.voiceRefill;
  p.voiceRefill = now_;
  p.voiceFrames = std::min(l.voiceFrameBurst, p.voiceFrames + dt * l.voiceFramesPerSecond);
  p.voiceBytes = std::min(l.voiceByteBurst, p.voiceBytes + dt * l.voiceBytesPerSecond);
  const auto size = static_cast<double>(bytes);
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

}  // namespace sb::server
