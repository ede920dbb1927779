// The WebSocket door of the room service: browsers cannot send UDP, so they reach the same
// rooms over WebSocket (libwebsockets on the server). Each WebSocket message carries one
// transport message: one byte naming its channel, then the bytes. TCP delivers every channel
// reliably and in order, which keeps the channels' promises (sequenced and unreliable traffic
// merely never gets lost).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/transport/transport.h"

namespace sb::net {

// The close code of a client that ends its connection on purpose (its player quit or left):
// the server then lets its room slot go. Any other end is a lost connection, which a room
// that keeps absent players' slots keeps the slot for: a page that was reloaded or whose tab
// was closed (the browser closes with 1001, "going away"), a dropped link, a timeout.
inline constexpr uint16_t kQuitCloseCode = 1000;

// Whether a close frame's payload (a big-endian status code, then a reason) is a quit.
bool IsQuitClose(const uint8_t* payload, std::size_t size);

struct WebSocketOptions {
  std::string bindAddress = "127.0.0.1";  // server only
  uint16_t port = 0;                      // server: 0 picks a free port
  // The same limits as the UDP transport's (EnetOptions), applied to the door's own peers.
  std::size_t maxPeers = 1024;
  std::size_t peersPerAddress = 64;
  std::size_t maxPacketBytes = 64 * 1024;    // a larger message is refused (refusedBytes)
  std::size_t maxWaitingData = 1024 * 1024;  // unsent bytes past this drop the peer
  uint32_t timeoutMs = 10000;  // silence after which a peer counts as gone (pings keep it)
  // Pages whose scripts may connect ("http://host:port", exactly). Empty: a page served by
  // the host the socket was opened to (its Origin's host is the request's Host's host) and
  // programs that send no Origin. Any other page is refused at the handshake.
  std::vector<std::string> allowedOrigins;
  // Refused handshakes, one line each (the server's log).
  std::function<void(const std::string&)> log;
  // Client only: the Origin header it sends, as a page's browser would ("": none; natively an
  // http:// origin only).
  std::string origin;
};

// Whether a page from `origin` may open a socket that was addressed to `host` (the request's
// Host header, "name:port"); `origin` empty means no Origin header was sent.
bool WebSocketOriginAllowed(const std::vector<std::string>& allowed, const std::string& origin,
                            const std::string& host);

std::unique_ptr<ServerTransport> CreateWebSocketServer(const WebSocketOptions& options,
                                                       std::string* error,
                                                       uint16_t* boundPort = nullptr);
// A client: libwebsockets natively (tests and benchmarks), the page's WebSocket in the browser
// build. `Connect` opens ws://host:port/.
std::unique_ptr<ClientTransport> CreateWebSocketClient(const WebSocketOptions& options = {});

// Serves the peers of several transports as one (the UDP and WebSocket doors of one server);
// peer ids are its own.
std::unique_ptr<ServerTransport> JoinServerTransports(
    std::vector<std::unique_ptr<ServerTransport>> transports);

}  // namespace sb::net
