/*
 * Queues outgoing messages as linked records in one shared buffer and sends them bundled by
 * channel. Add appends a record and links it to the peer's lane; Flush drains the lanes of the
 * peers in dirty_, then clears the buffer. Order is kept within a channel, not across channels.
 */
#include "service/server/out_queue.h"

#include <cstring>

namespace sb::server {

void OutQueue::Add(Lane& lane, net::PeerId peer, proto::Channel channel, const uint8_t* data,
                   std::size_t size) {
  if (size == 0) return;
  if (size > proto::kMaxBundledMessage) {
    // Too long for a bundle: it goes at once, after what was queued before it.
    FlushPeer(lane, peer);
    send_(peer, channel, data, size);
    return;
  }
  const auto at = static_cast<uint32_t>(arena_.size());
  arena_.resize(arena_.size() + kHeader + size);
  uint8_t* r = arena_.data() + at;
  // Links are offsets, not pointers, because arena_ may move as it grows; memcpy is used since
  // records are not aligned.
  const uint32_t none = Lane::kNone;
  std::memcpy(r, &none, 4);
  r[4] = static_cast<uint8_t>(channel);
  // Low byte first: 300 is stored as 44 and 1, and Drain reads 44 + 256.
  r[5] = static_cast<uint8_t>(size);
  r[6] = static_cast<uint8_t>(size >> 8);
  std::memcpy(r + kHeader, data, size);
  if (lane.head == Lane::kNone) {
    lane.head = at;
    dirty_.push_back(peer);
  } else {
    std::memcpy(arena_.data() + lane.tail, &at, 4);
  }
  lane.tail = at;
  lane.bytes += size;
  ++lane.messages;
}

void OutQueue::Send(net::PeerId peer, proto::Channel channel) {
  proto::Bundle& b = packets_[static_cast<std::size_t>(channel)];
  if (b.empty()) return;
  send_(peer, channel, b.data(), b.size());
  b.Clear();
}

void OutQueue::Drain(Lane& lane, net::PeerId peer) {
  for (uint32_t at = lane.head; at != Lane::kNone;) {
    // `r` points into arena_, so the sink must not call Add while a lane drains.
    const uint8_t* r = arena_.data() + at;
    auto channel = static_cast<proto::Channel>(r[4]);
    std::size_t size = r[5] | (std::size_t{r[6]} << 8);
    proto::Bundle& b = packets_[static_cast<std::size_t>(channel)];
    if (!b.empty() && b.SizeWith(size) > packetBytes_) Send(peer, channel);
    b.Add(r + kHeader, size);
    std::memcpy(&at, r, 4);
  }
  // The bundles are shared by all peers, so they must be empty before the next lane.
  for (int c = 0; c < proto::kChannelCount; ++c) Send(peer, static_cast<proto::Channel>(c));
  lane = Lane{};
}

void OutQueue::FlushPeer(Lane& lane, net::PeerId peer) {
  if (lane.head == Lane::kNone) return;
  Drain(lane, peer);
}

void OutQueue::Flush(const std::function<Lane*(net::PeerId)>& laneOf) {
  for (net::PeerId peer : dirty_)
    if (Lane* lane = laneOf(peer); lane && lane->head != Lane::kNone) Drain(*lane, peer);
  dirty_.clear();
  arena_.clear();
}

}  // namespace sb::server
