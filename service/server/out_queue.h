// What the server has to send until the end of the tick, per peer: the one place where a
// peer's outgoing traffic waits, and is counted, before it leaves in one packet per channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "service/protocol/bundle.h"
#include "service/protocol/messages.h"
#include "service/transport/transport.h"

namespace sb::server {

// Messages are appended as they are relayed and handed to the transport once per tick: per
// peer and channel one packet (bundle.h), cut where a packet would outgrow `packetBytes` so
// that none is fragmented. The messages of all peers share one buffer that keeps its size
// from tick to tick, so queueing allocates nothing once it has grown to the traffic of a tick.
class OutQueue {
 public:
  // A peer's place in the queue; it lives in the peer's own record.
  struct Lane {
    static constexpr uint32_t kNone = 0xffffffff;
    uint32_t head = kNone, tail = kNone;
    std::size_t bytes = 0;     // waiting now
    std::size_t messages = 0;  // waiting now
  };
  using Sink = std::function<void(net::PeerId, proto::Channel, const uint8_t*, std::size_t)>;

  OutQueue(std::size_t packetBytes, Sink send)
      : packetBytes_(packetBytes), send_(std::move(send)) {}

  void Add(Lane& lane, net::PeerId peer, proto::Channel channel, const uint8_t* data,
           std::size_t size);
  // Hands one peer's messages to the sink now (before it is disconnected, say) and empties
  // its lane.
  void FlushPeer(Lane& lane, net::PeerId peer);
  // Hands every peer's messages to the sink. `laneOf` finds a peer's lane, null for a peer
  // that is gone (what was queued for it is dropped).
  void Flush(const std::function<Lane*(net::PeerId)>& laneOf);
  std::size_t bytesWaiting() const { return arena_.size(); }

 private:
  static constexpr std::size_t kHeader = 4 + 1 + 2;  // next, channel, length
  void Send(net::PeerId peer, proto::Channel channel);
  void Drain(Lane& lane, net::PeerId peer);

  std::size_t packetBytes_;
  Sink send_;
  std::vector<uint8_t> arena_;      // records: next (u32), channel (u8), length (u16), bytes
  std::vector<net::PeerId> dirty_;  // peers with something waiting, in the order they got it
  std::array<proto::Bundle, proto::kChannelCount> packets_;
};

}  // namespace sb::server
