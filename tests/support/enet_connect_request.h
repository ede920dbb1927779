// ENet's connection request as a client's first datagram carries it, made by hand for tests
// and the attack tool that speak to the server's gate directly: a request with any cookie, or
// one that is never followed up (a half-open connection). Needs ENet's headers.
#pragma once

#include <arpa/inet.h>
#include <enet/enet.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace sb::test {

// The request for connection `connectId` with `cookie` as its data, three channels, ENet's
// own window, throttle and MTU, from no peer yet.
inline std::vector<uint8_t> ConnectRequest(uint32_t connectId, uint32_t cookie) {
  std::vector<uint8_t> d(2 + sizeof(ENetProtocolConnect));
  const uint16_t peer = htons(ENET_PROTOCOL_MAXIMUM_PEER_ID);
  std::memcpy(d.data(), &peer, 2);
  ENetProtocolConnect c{};
  c.header.command = static_cast<enet_uint8>(int{ENET_PROTOCOL_COMMAND_CONNECT} |
                                             int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE});
  c.header.channelID = 0xFF;
  c.header.reliableSequenceNumber = htons(1);
  c.outgoingPeerID = htons(0);
  c.incomingSessionID = 0xFF;
  c.outgoingSessionID = 0xFF;
  c.mtu = htonl(1392);
  c.windowSize = htonl(32768);
  c.channelCount = htonl(3);
  c.packetThrottleInterval = htonl(5000);
  c.packetThrottleAcceleration = htonl(2);
  c.packetThrottleDeceleration = htonl(2);
  c.connectID = connectId;
  c.data = htonl(cookie);
  std::memcpy(d.data() + 2, &c, sizeof c);
  return d;
}

}  // namespace sb::test
