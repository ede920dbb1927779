/*
 * Proves that a peer can receive at the address it sends from, before a connection is opened.
 * FetchCookie sends a request with a fresh nonce, CookieJar::Answer replies with a hash, and
 * ConnectWithCookie passes that value on in the connection request. Valid recomputes the hash
 * instead of looking it up, so the key, fixed at construction, is the only state the server side
 * holds.
 */
#include "service/transport/enet_cookie.h"

#include <sys/random.h>

#include <cstring>
#include <stdexcept>

namespace sb::net {

namespace {

constexpr uint8_t kRequestTag[4] = {'S', 'B', 'C', 'Q'};
constexpr uint8_t kReplyTag[4] = {'S', 'B', 'C', 'A'};
constexpr double kEpochSeconds = 16;

uint64_t Rotl(uint64_t x, int b) {
  // b must stay between 1 and 63: a shift by 64 is undefined.
  return (x << b) | (x >> (64 - b));
}

// SipHash-2-4 of `in` under `key`: a keyed hash a peer cannot forge without the key.
uint64_t SipHash(const std::array<uint8_t, 16>& key, const uint8_t* in, std::size_t n) {
  uint64_t k0, k1;
  std::memcpy(&k0, key.data(), 8);
  std::memcpy(&k1, key.data() + 8, 8);
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = Rotl(v1, 13) ^ v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = Rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = Rotl(v1, 17) ^ v2;
    v2 = Rotl(v2, 32);
  };
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    std::memcpy(&m, in + i, 8);
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  // The final word carries the length in its top byte and the leftover bytes below. For the 14
  // bytes Cookie hashes, bytes 8 to 13 fill the low 48 bits and 14 goes in the top 8.
  uint64_t last = static_cast<uint64_t>(n) << 56;
  for (std::size_t i = whole; i < n; ++i) last |= static_cast<uint64_t>(in[i]) << (8 * (i - whole));
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::array<uint8_t, kCookieRequestBytes> CookieRequest(uint32_t nonce) {
  std::array<uint8_t, kCookieRequestBytes> r{};
  std::memcpy(r.data(), kRequestTag, 4);
  std::memcpy(r.data() + 4, &nonce, 4);
  return r;
}

std::optional<uint32_t> ReadCookieReply(const uint8_t* data, std::size_t size, uint32_t nonce) {
  // The size is tested first, so the compare and the fixed offsets below stay inside the data.
  if (size != kCookieReplyBytes || std::memcmp(data, kReplyTag, 4) != 0) return std::nullopt;
  uint32_t echoed, cookie;
  std::memcpy(&echoed, data + 4, 4);
  std::memcpy(&cookie, data + 8, 4);
  // A reply to some other request carries a different nonce and is ignored.
  if (echoed != nonce) return std::nullopt;
  return cookie;
}

CookieJar::CookieJar() {
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop goes on until the key is full.
  while (got < key_.size()) {
    ssize_t n = ::getrandom(key_.data() + got, key_.size() - got, 0);
    if (n <= 0) throw std::runtime_error("no random source for the connection cookies");
    got += static_cast<std::size_t>(n);
  }
}

uint32_t CookieJar::Cookie(uint32_t ip, uint16_t port, uint64_t epoch) const {
  // Address, port and epoch are packed with no gaps (4 + 2 + 8 bytes), so no undefined padding
  // reaches the hash.
  uint8_t in[14];
  std::memcpy(in, &ip, 4);
  std::memcpy(in + 4, &port, 2);
  std::memcpy(in + 6, &epoch, 8);
  // Only the low 32 bits are kept, the size of the data field in a connection request.
  return static_cast<uint32_t>(SipHash(key_, in, sizeof in));
}

std::optional<std::array<uint8_t, kCookieReplyBytes>> CookieJar::Answer(const uint8_t* data,
                                                                        std::size_t size,
                                                                        uint32_t ip, uint16_t port,
                                                                        double now) const {
  if (size != kCookieRequestBytes || std::memcmp(data, kRequestTag, 4) != 0) return std::nullopt;
  std::array<uint8_t, kCookieReplyBytes> r{};
  std::memcpy(r.data(), kReplyTag, 4);
  std::memcpy(r.data() + 4, data + 4, 4);
  const uint32_t cookie = Cookie(ip, port, static_cast<uint64_t>(now / kEpochSeconds));
  std::memcpy(r.data() + 8, &cookie, 4);
  return r;
}

bool CookieJar::Valid(uint32_t cookie, uint32_t ip, uint16_t port, double now) const {
  const auto epoch = static_cast<uint64_t>(now / kEpochSeconds);
  // The previous epoch counts too, or a cookie fetched just before a boundary would fail at once.
  // One made at 40 s belongs to epoch 2 and holds until 64 s, when epoch 4 begins. In epoch 0,
  // subtracting 1 would wrap around.
  return cookie == Cookie(ip, port, epoch) || (epoch > 0 && cookie == Cookie(ip, port, epoch - 1));
}

ENetPeer* ConnectWithCookie(ENetHost* host, const ENetAddress& server, std::size_t channels,
                            uint32_t timeoutMs) {
  auto cookie = FetchCookie(host, server, timeoutMs);
  return cookie ? enet_host_connect(host, &server, channels, *cookie) : nullptr;
}

std::optional<uint32_t> FetchCookie(ENetHost* host, const ENetAddress& server, uint32_t timeoutMs) {
  uint32_t nonce = 0;
  ::getrandom(&nonce, sizeof nonce, 0);
  const auto request = CookieRequest(nonce);
  // Each try counts as 250 ms even if a datagram ends it early, so timeoutMs bounds the sends:
  // 3000 allows 12, and 0 sends nothing.
  for (uint32_t waited = 0; waited < timeoutMs; waited += 250) {
    ENetBuffer out{const_cast<uint8_t*>(request.data()), request.size()};
    enet_socket_send(host->socket, &server, &out, 1);
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    if (enet_socket_wait(host->socket, &condition, 250) != 0 ||
        !(condition & ENET_SOCKET_WAIT_RECEIVE))
      continue;
    uint8_t reply[64];
    ENetBuffer in{reply, sizeof reply};
    ENetAddress from{};
    const int n = enet_socket_receive(host->socket, &from, &in, 1);
    if (n <= 0) continue;
    if (auto cookie = ReadCookieReply(reply, static_cast<std::size_t>(n), nonce)) return cookie;
  }
  return std::nullopt;
}

}  // namespace sb::net
