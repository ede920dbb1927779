// Spotting, in a datagram ENet is about to read, a message larger than the host accepts.
//
// ENet refuses such a message by skipping the rest of its datagram without acknowledging it:
// the sender resends it for ever, its reliable channel stays jammed behind it, and nobody
// is told. Read before ENet sees the datagram, the message's size is known at its first
// fragment, so the transport can report it and the server end the connection with a reason.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

namespace sb::net {

struct Oversized {
  ENetPeer* peer = nullptr;  // the connected peer that sent it
  std::size_t bytes = 0;     // the whole message's size
  uint8_t channel = 0;
};

// Looks at `host->receivedData` (what an intercept callback sees). True when it comes from
// a connected peer of `host` (address and session as ENet checks them) and holds a message,
// whole or the fragment of one, larger than `host->maximumPacketSize`.
bool FindOversized(const ENetHost* host, Oversized& out);

}  // namespace sb::net
