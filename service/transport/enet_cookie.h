// The stateless cookie a client fetches before it may open an ENet connection to the server.
//
// ENet gives a connection request a peer slot at once, so requests from forged sources would
// fill the table. The client first asks for a cookie ("SBCQ", a nonce, padding: 16 bytes);
// the server answers, keeping nothing, with a keyed hash of the client's address and the time
// ("SBCA", the nonce, the cookie: 12 bytes, never more than the request); the client puts the
// cookie in its connection request's data. A request without the cookie for its source takes
// no slot: only a source that can receive the answer gets one.
#pragma once

#include <enet/enet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sb::net {

inline constexpr std::size_t kCookieRequestBytes = 16;
inline constexpr std::size_t kCookieReplyBytes = 12;

// What the client sends and how it reads the answer.
std::array<uint8_t, kCookieRequestBytes> CookieRequest(uint32_t nonce);
std::optional<uint32_t> ReadCookieReply(const uint8_t* data, std::size_t size, uint32_t nonce);

// For tools and tests that speak raw ENet: connects `host` (with no other peers) to `server`
// as the client transport does, the cookie first; null when none came within `timeoutMs`.
ENetPeer* ConnectWithCookie(ENetHost* host, const ENetAddress& server, std::size_t channels,
                            uint32_t timeoutMs = 3000);
// The cookie alone (the same for every connection from that socket for 16 to 32 seconds).
std::optional<uint32_t> FetchCookie(ENetHost* host, const ENetAddress& server,
                                    uint32_t timeoutMs = 3000);

// The server's side: a secret key of its own, drawn at start.
class CookieJar {
 public:
  CookieJar();  // a fresh random key (throws when the system has no random source)
  explicit CookieJar(const std::array<uint8_t, 16>& key) : key_(key) {}
  // The answer to a request `data` from (ip, port) at `nowSeconds`; empty for what is not a
  // well-formed request.
  std::optional<std::array<uint8_t, kCookieReplyBytes>> Answer(const uint8_t* data,
                                                               std::size_t size, uint32_t ip,
                                                               uint16_t port,
                                                               double nowSeconds) const;
  // Whether `cookie` was handed to (ip, port) in the last 16 to 32 seconds.
  bool Valid(uint32_t cookie, uint32_t ip, uint16_t port, double nowSeconds) const;

 private:
  uint32_t Cookie(uint32_t ip, uint16_t port, uint64_t epoch) const;
  std::array<uint8_t, 16> key_;
};

}  // namespace sb::net
