#include "service/transport/enet_oversize.h"

#include <cstring>

#include "service/transport/enet_bytes.h"

namespace sb::net {

namespace {

// The fixed part of each command, as ENet lays them out (its protocol header is public).
std::size_t CommandSize(uint8_t command) {
  switch (command) {
    case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE:
      return sizeof(ENetProtocolAcknowledge);
    case ENET_PROTOCOL_COMMAND_CONNECT:
      return sizeof(ENetProtocolConnect);
    case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT:
      return sizeof(ENetProtocolVerifyConnect);
    case ENET_PROTOCOL_COMMAND_DISCONNECT:
      return sizeof(ENetProtocolDisconnect);
    case ENET_PROTOCOL_COMMAND_PING:
      return sizeof(ENetProtocolPing);
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
      return sizeof(ENetProtocolSendReliable);
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
      return sizeof(ENetProtocolSendUnreliable);
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
      return sizeof(ENetProtocolSendFragment);
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
      return sizeof(ENetProtocolSendUnsequenced);
    case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT:
      return sizeof(ENetProtocolBandwidthLimit);
    case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE:
      return sizeof(ENetProtocolThrottleConfigure);
    default:
      // Zero means an unknown command: without its length the next command cannot be found, so the
      // walk has to stop.
      return 0;
  }
}

}  // namespace

bool FindOversized(const ENetHost* host, Oversized& out) {
  const uint8_t* data = host->receivedData;
  const std::size_t size = host->receivedDataLength;
  if (!data || size < 2) return false;
  const DatagramHeader h = ReadHeader(host, data);
  // Compressed datagrams are dropped by a host without a compressor, ours among them.
  if (h.flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return false;
  if (h.peerId >= host->peerCount) return false;
  const ENetPeer* peer = &host->peers[h.peerId];
  if (peer->state != ENET_PEER_STATE_CONNECTED ||
      peer->address.host != host->receivedAddress.host ||
      peer->address.port != host->receivedAddress.port ||
      (peer->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID &&
       h.session != peer->incomingSessionID))
    return false;
  std::size_t at = h.commandsAt;
  while (at + sizeof(ENetProtocolCommandHeader) <= size) {
    const uint8_t* c = data + at;
    const uint8_t command = c[0] & ENET_PROTOCOL_COMMAND_MASK;
    const std::size_t fixed = CommandSize(command);
    if (fixed == 0 || at + fixed > size) return false;
    std::size_t payload = 0, whole = 0;
    switch (command) {
      case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
      case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
      case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        // The data length is the command's last field.
        payload = whole = Net16(c + fixed - 2);
        break;
      case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
      case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
        payload = Net16(c + offsetof(ENetProtocolSendFragment, dataLength));
        whole = Net32(c + offsetof(ENetProtocolSendFragment, totalLength));
        break;
      default:
        break;
    }
    if (whole > host->maximumPacketSize) {
      out.peer = const_cast<ENetPeer*>(peer);
      out.bytes = whole;
      out.channel = c[1];
      return true;
    }
    at += fixed + payload;
  }
  return false;
}

}  // namespace sb::net
