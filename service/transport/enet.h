// The UDP transport of the room service, on ENet.
#pragma once

#include <memory>
#include <string>

#include "service/transport/transport.h"

namespace sb::net {

// Connections not yet welcomed (from their request to their hello), server side; see
// enet_gate.h.
struct GateLimits {
  std::size_t maxHalfOpen = 256;
  std::size_t halfOpenPerAddress = 4;
  std::size_t halfOpenPerSubnet = 16;  // per /24
  double handshakeSeconds = 2;
};

struct EnetOptions {
  std::string bindAddress = "127.0.0.1";  // server only
  std::string clientSource;               // client: the local address to send from (any)
  uint16_t port = 0;                      // server: 0 picks a free port
  std::size_t maxPeers = 1024;
  std::size_t peersPerAddress = 64;
  // ENet's own defaults are 32 MB for both; a peer may never make us hold that much.
  std::size_t maxPacketBytes = 64 * 1024;
  std::size_t maxWaitingData = 1024 * 1024;
  // Server: a peer disconnected with more than this waiting for it (Queued) goes at once, its
  // backlog freed, instead of after everything was delivered.
  std::size_t maxQueuedBytes = 1024 * 1024;
  uint32_t timeoutMs = 10000;  // silence after which a peer counts as gone
  // Socket buffers of a server: what arrives between two ticks must fit (the kernel may cap
  // them lower). 0 keeps ENet's own.
  int socketBufferBytes = 0;
  // Server: how long one Poll may read the socket (a flood must not starve the tick), and
  // the bounds on connections not yet welcomed.
  double receiveBudgetMs = 3;
  GateLimits gate;
  // Server: a tick's datagrams are read with recvmmsg and sent with sendmmsg (enet_socket.h).
  bool batchSocketCalls = false;
  // Acknowledgements wait for data to the same peer and travel inside it: a server's until
  // the end of its tick, a client's up to this long. Negative: they leave at once.
  int ackHoldMs = 100;
};

// A client counts its server as gone after this long without an answer: long enough for a
// mobile link's usual stalls (the room's rejoin covers longer ones), short enough that a
// player whose server died learns it in seconds.
inline constexpr uint32_t kClientTimeoutMs = 4000;

std::unique_ptr<ServerTransport> CreateEnetServer(const EnetOptions& options, std::string* error,
                                                  uint16_t* boundPort = nullptr);
// Also learns at once, where the server's host says so (an ICMP port unreachable), that the
// server process is not running: the connection ends with `refused` set.
std::unique_ptr<ClientTransport> CreateEnetClient(const EnetOptions& options = EnetOptions{
                                                      .timeoutMs = kClientTimeoutMs});

}  // namespace sb::net
