// ENet's header fields as they travel: big-endian, read straight from a datagram's bytes by
// the parts that look at a datagram before ENet does (enet_gate.h, enet_oversize.h).
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

namespace sb::net {

inline uint16_t Net16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t Net32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The first word of a datagram (at least 2 bytes), taken apart as ENet does, and where its
// first command starts (after the sent time and the checksum, when they are there).
struct DatagramHeader {
  uint16_t flags = 0;
  uint8_t session = 0;
  uint16_t peerId = 0;
  std::size_t commandsAt = 0;
};
inline DatagramHeader ReadHeader(const ENetHost* host, const uint8_t* data) {
  const uint16_t word = Net16(data);
  DatagramHeader h;
  h.flags = word & ENET_PROTOCOL_HEADER_FLAG_MASK;
  h.session = static_cast<uint8_t>((word & ENET_PROTOCOL_HEADER_SESSION_MASK) >>
                                   ENET_PROTOCOL_HEADER_SESSION_SHIFT);
  h.peerId = word & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  h.commandsAt = (h.flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
  if (host->checksum) h.commandsAt += 4;
  return h;
}

}  // namespace sb::net
