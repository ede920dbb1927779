// What the ENet server does with a datagram the moment it arrives, before ENet reads it: the
// one place where a datagram is first seen.
//
// - Garbage (too short, compressed, for a peer slot that is not the sender's) is dropped
//   before it costs ENet anything.
// - A cookie request is answered without keeping anything (enet_cookie.h); a connection
//   request must carry the cookie of its source, so forged sources take no slot.
// - A connection is half-open from its request until the server welcomes it (its hello): at
//   most `maxHalfOpen` at once, `halfOpenPerAddress` per address and `halfOpenPerSubnet` per
//   /24; requests over these are dropped, and a handshake not done in `handshakeSeconds` is
//   reset, so a source that never finishes cannot hold a slot.
// - A message larger than the host accepts is reported (enet_oversize.h).
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "service/transport/enet.h"
#include "service/transport/enet_cookie.h"
#include "service/transport/enet_oversize.h"

namespace sb::net {

struct GateCounts {
  uint64_t datagrams = 0;  // seen
  uint64_t garbage = 0;    // dropped unread
  uint64_t cookiesAnswered = 0;
  uint64_t connectsRefused = 0;  // no valid cookie, or over a half-open bound
  uint64_t handshakesExpired = 0;
};

class Gate {
 public:
  enum class Verdict { Pass, Drop, Oversized };

  explicit Gate(GateLimits limits) : limits_(limits) {}

  // Looks at what an intercept callback sees (`host->receivedData` from
  // `host->receivedAddress`); answers cookie requests itself.
  Verdict Look(ENetHost* host, double nowSeconds, Oversized& oversized);
  // ENet reported `peer` connected: still half-open until Welcomed, or gone.
  void Connected(ENetPeer* peer);
  void Welcomed(ENetPeer* peer);
  void Gone(ENetPeer* peer);
  // Resets the handshakes that ran out of time.
  void Expire(ENetHost* host, double nowSeconds);

  const GateCounts& counts() const { return counts_; }
  std::size_t halfOpen() const { return handshakes_.size() + unwelcomed_.size(); }

 private:
  struct Handshake {
    uint32_t ip;
    uint16_t port;
    uint32_t connectId;
    double since;
  };
  Verdict LookAtConnect(ENetHost* host, const uint8_t* command, std::size_t size, double now);
  bool RoomFor(uint32_t ip) const;

  GateLimits limits_;
  CookieJar cookies_;
  GateCounts counts_;
  std::vector<Handshake> handshakes_;         // requests let through, not yet connected
  std::unordered_set<ENetPeer*> unwelcomed_;  // connected, no hello yet
};

}  // namespace sb::net
