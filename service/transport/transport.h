// The transport the room service runs over: connections with three delivery channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/protocol/channel.h"

namespace sb::net {

using PeerId = uint32_t;
using proto::Channel;

struct TransportEvent {
  enum class Kind { Connected, Received, Disconnected };
  Kind kind = Kind::Received;
  PeerId peer = 0;  // server side: which connection
  Channel channel = Channel::Reliable;
  std::vector<uint8_t> data;
  std::string address;  // the remote end, for logs ("127.0.0.1:53211", "memory#3")
  // Disconnected: the remote end closed the connection on purpose (a client that quit), not
  // a lost link or a timeout.
  bool closedByPeer = false;
  // Disconnected, client side: the server's host answered that nothing listens on its port
  // (the server process is not running), so waiting or reconnecting would not help.
  bool refused = false;
  // Received: the transport refused a message of this many bytes without taking it in (it
  // is over what the transport lets a peer send); `data` is empty. The receiver decides.
  std::size_t refusedBytes = 0;
};

// What a transport refused before the server saw it.
struct TransportCounts {
  uint64_t datagrams = 0;        // seen
  uint64_t garbage = 0;          // dropped unread
  uint64_t cookiesAnswered = 0;  // connection cookies handed out
  uint64_t connectsRefused = 0;  // connection requests without their cookie or over a bound
  uint64_t handshakesExpired = 0;
  std::size_t halfOpen = 0;  // connections not yet welcomed
};

// What crossed the wire: datagrams and their bytes (UDP payload), both ways.
struct TransportCounters {
  uint64_t datagramsIn = 0, datagramsOut = 0, bytesIn = 0, bytesOut = 0;
};

// The server's end: many peers.
class ServerTransport {
 public:
  virtual ~ServerTransport() = default;
  // The server welcomed `peer` (its hello was good): it no longer counts as half-open.
  virtual void Welcomed(PeerId /*peer*/) {}
  virtual TransportCounts counts() const { return {}; }
  // Appends what happened since the last call.
  virtual void Poll(std::vector<TransportEvent>& out) = 0;
  // Gives back the buffers of events that were handled, so that the next Poll reuses them
  // instead of allocating.
  virtual void Recycle(std::vector<TransportEvent>& /*handled*/) {}
  // One packet: each becomes one message of the transport (one ENet packet).
  virtual void Send(PeerId peer, Channel channel, const uint8_t* data, std::size_t size) = 0;
  // Bytes handed to Send for `peer` that have not left for good: unsent, or sent and not yet
  // acknowledged. A peer that stops reading makes this grow; the server drops it past its cap.
  virtual std::size_t Queued(PeerId /*peer*/) const { return 0; }
  // Seconds since anything (data, an acknowledgement, a keep-alive ping) last came from
  // `peer`. A live connection is heard from about twice a second even when its player sends
  // nothing, so a silence of a second or more means its link is lost, long before the
  // time-out ends the connection. 0 where the transport cannot tell.
  virtual double SilentFor(PeerId /*peer*/) const { return 0; }
  // Ends the connection after what was already sent to it has been delivered.
  virtual void Disconnect(PeerId peer) = 0;
  virtual void Flush() = 0;
  // Blocks until traffic arrives or `timeoutMs` passed (a server's idle wait).
  virtual void Wait(uint32_t /*timeoutMs*/) {}
  // A descriptor that turns readable when traffic arrives, so that one wait can watch several
  // transports (JoinServerTransports); -1 when the transport has none.
  virtual int WaitFd() const { return -1; }
  virtual TransportCounters counters() const { return {}; }
};

// A client's end: one connection.
class ClientTransport {
 public:
  virtual ~ClientTransport() = default;
  // Starts connecting; a Connected or Disconnected event follows from Poll.
  virtual bool Connect(const std::string& host, uint16_t port, std::string* error) = 0;
  virtual void Disconnect() = 0;
  virtual void Poll(std::vector<TransportEvent>& out) = 0;
  virtual void Send(Channel channel, const uint8_t* data, std::size_t size) = 0;
  virtual void Flush() = 0;
  virtual TransportCounters counters() const { return {}; }
  // The descriptor that becomes readable when traffic arrives, -1 if there is none (tools
  // that run many clients wait on all of theirs at once).
  virtual int descriptor() const { return -1; }
};

}  // namespace sb::net
