#include "service/transport/enet_gate.h"

#include <algorithm>
#include <cstring>

#include "service/transport/enet_bytes.h"

namespace sb::net {

namespace {

// The /24 of an address as ENet keeps it (network byte order).
uint32_t Subnet(uint32_t ip) {
  uint8_t b[4];
  std::memcpy(b, &ip, 4);
  b[3] = 0;
  uint32_t s;
  std::memcpy(&s, b, 4);
  return s;
}

}  // namespace

Gate::Verdict Gate::Look(ENetHost* host, double now, Oversized& oversized) {
  ++counts_.datagrams;
  const uint8_t* data = host->receivedData;
  const std::size_t size = host->receivedDataLength;
  const ENetAddress& from = host->receivedAddress;
  if (!data || size < 2) {
    ++counts_.garbage;
    return Verdict::Drop;
  }
  if (auto reply = cookies_.Answer(data, size, from.host, from.port, now)) {
    ENetBuffer b{reply->data(), reply->size()};
    enet_socket_send(host->socket, &from, &b, 1);
    ++counts_.cookiesAnswered;
    return Verdict::Drop;
  }
  const DatagramHeader h = ReadHeader(host, data);
  const uint16_t peerId = h.peerId;
  const std::size_t at = h.commandsAt;
  if ((h.flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) ||
      at + sizeof(ENetProtocolCommandHeader) > size) {
    ++counts_.garbage;
    return Verdict::Drop;
  }
  if (peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID)
    return LookAtConnect(host, data + at, size - at, now);
  const ENetPeer* peer = peerId < host->peerCount ? &host->peers[peerId] : nullptr;
  if (!peer || peer->state == ENET_PEER_STATE_DISCONNECTED || peer->address.host != from.host ||
      peer->address.port != from.port) {
    ++counts_.garbage;
    return Verdict::Drop;
  }
  return FindOversized(host, oversized) ? Verdict::Oversized : Verdict::Pass;
}

Gate::Verdict Gate::LookAtConnect(ENetHost* host, const uint8_t* c, std::size_t size, double now) {
  const ENetAddress& from = host->receivedAddress;
  if (size < sizeof(ENetProtocolConnect) ||
      (c[0] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) {
    ++counts_.garbage;
    return Verdict::Drop;
  }
  uint32_t connectId;  // as ENet keeps it: as sent
  // Left unswapped so that it equals the peer's connectID in Connected and Expire; the cookie
  // below travels in network order and is converted.
  std::memcpy(&connectId, c + offsetof(ENetProtocolConnect, connectID), 4);
  const uint32_t cookie = Net32(c + offsetof(ENetProtocolConnect, data));
  if (!cookies_.Valid(cookie, from.host, from.port, now)) {
    ++counts_.connectsRefused;
    return Verdict::Drop;
  }
  // A request sent again (its answer was lost) is the same handshake.
  for (const Handshake& h : handshakes_)
    if (h.ip == from.host && h.port == from.port && h.connectId == connectId) return Verdict::Pass;
  // Tested only after the search for a repeat, so a resent request passes even when the bounds are
  // reached.
  if (!RoomFor(from.host)) {
    ++counts_.connectsRefused;
    return Verdict::Drop;
  }
  handshakes_.push_back({from.host, from.port, connectId, now});
  return Verdict::Pass;
}

bool Gate::RoomFor(uint32_t ip) const {
  // Also keeps the two scans below short, since together they hold fewer than maxHalfOpen entries.
  if (halfOpen() >= limits_.maxHalfOpen) return false;
  std::size_t address = 0, subnet = 0;
  auto count = [&](uint32_t other) {
    address += other == ip;
    subnet += Subnet(other) == Subnet(ip);
  };
  for (const Handshake& h : handshakes_) count(h.ip);
  for (const ENetPeer* p : unwelcomed_) count(p->address.host);
  // The counts leave out the new request, hence the strict compare: with a bound of 4, a fifth is
  // refused.
  return address < limits_.halfOpenPerAddress && subnet < limits_.halfOpenPerSubnet;
}

void Gate::Connected(ENetPeer* peer) {
  std::erase_if(handshakes_, [&](const Handshake& h) {
    return h.ip == peer->address.host && h.port == peer->address.port &&
           h.connectId == peer->connectID;
  });
  unwelcomed_.insert(peer);
}

void Gate::Welcomed(ENetPeer* peer) {
  unwelcomed_.erase(peer);
}

// Needed for each lost peer, welcomed or not: ENet reuses its slots, so a stale pointer would
// count the next peer there as half-open. Erasing an absent one does nothing.
void Gate::Gone(ENetPeer* peer) {
  unwelcomed_.erase(peer);
}

void Gate::Expire(ENetHost* host, double now) {
  for (auto it = handshakes_.begin(); it != handshakes_.end();) {
    if (now - it->since < limits_.handshakeSeconds) {
      ++it;
      continue;
    }
    for (std::size_t i = 0; i < host->peerCount; ++i) {
      ENetPeer& p = host->peers[i];
      // A slot already connected is left alone and just the handshake entry goes. The connectID
      // keeps a newer attempt from the same address and port from being reset.
      if (p.state != ENET_PEER_STATE_DISCONNECTED && p.state != ENET_PEER_STATE_CONNECTED &&
          p.address.host == it->ip && p.address.port == it->port && p.connectID == it->connectId)
        enet_peer_reset(&p);
    }
    ++counts_.handshakesExpired;
    it = handshakes_.erase(it);
  }
}

}  // namespace sb::net
