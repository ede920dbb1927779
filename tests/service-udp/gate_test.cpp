// The ENet server's gate, where every datagram is first seen: connection requests from
// forged sources take no slot, half-open connections are bounded per address, a flood of
// cheap datagrams is read and dropped within a tick instead of starving the players.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "service/client/room_client.h"
#include "service/transport/enet.h"
#include "service/transport/enet_cookie.h"
#include "tests/support/enet_connect_request.h"

namespace sb::test {
namespace {

using namespace sb::proto;

constexpr const char* kApp = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";

sockaddr_in Loopback(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A UDP socket sending from `ip`.
int Socket(const char* ip) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a = Loopback(ip, 0);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << ip;
  return s;
}

// The server's transport in this process, polled by hand.
struct Served {
  std::unique_ptr<net::ServerTransport> server;
  uint16_t port = 0;
  std::vector<net::TransportEvent> events;
  explicit Served(net::GateLimits gate = {}) {
    net::EnetOptions o;
    o.port = 0;
    o.gate = gate;
    o.receiveBudgetMs = 50;
    std::string error;
    server = net::CreateEnetServer(o, &error, &port);
    EXPECT_TRUE(server) << error;
  }
  // Polls for `seconds`, welcoming nobody; returns how many connected.
  int Connections(
      double seconds, const std::function<void()>& also = [] {}) {
    int n = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      events.clear();
      server->Poll(events);
      server->Flush();
      for (auto& e : events) n += e.kind == net::TransportEvent::Kind::Connected;
      also();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return n;
  }
};

TEST(Gate, ConnectionRequestsWithoutTheirSourcesCookieTakeNoSlot) {
  Served s;
  // 300 sources, none of which can have seen a cookie (as forged ones cannot).
  std::vector<int> sockets;
  const sockaddr_in to = Loopback("127.0.0.1", s.port);
  for (int i = 0; i < 300; ++i) {
    sockets.push_back(Socket(("127.0.4." + std::to_string(1 + i % 250)).c_str()));
    auto d = ConnectRequest(static_cast<uint32_t>(i + 1), 0x12345678u + i);
    ::sendto(sockets.back(), d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
  EXPECT_EQ(s.Connections(0.3), 0);
  const net::TransportCounts c = s.server->counts();
  EXPECT_EQ(c.connectsRefused, 300u);
  EXPECT_EQ(c.halfOpen, 0u);
  // Nothing went back to them: no slot, no answer to amplify.
  uint8_t buf[64];
  for (int fd : sockets) EXPECT_LT(::recv(fd, buf, sizeof buf, 0), 0);
  for (int fd : sockets) ::close(fd);
  // A player with its cookie connects at once.
  client::RoomClient player(net::CreateEnetClient());
  client::ConnectParams p;
  p.port = s.port;
  p.appId = kApp;
  p.region = "eu";
  p.nickName = "Ann";
  ASSERT_TRUE(player.Connect(p, nullptr));
  EXPECT_EQ(s.Connections(0.5, [&] { player.Service([](const ServerMessage&) {}); }), 1);
  EXPECT_EQ(s.server->counts().cookiesAnswered, 1u);
}

// A source with its cookie, sending connection requests it never finishes.
struct Source {
  ENetHost* host = nullptr;
  uint32_t cookie = 0;
  uint16_t port = 0;
  Source(Served& s, const char* ip, std::size_t peers = 1) : port(s.port) {
    ENetAddress a{};
    enet_address_set_host_ip(&a, ip);
    host = enet_host_create(&a, peers, 3, 0, 0);
    EXPECT_NE(host, nullptr) << ip;
    std::thread answer([&] { s.Connections(0.4); });
    cookie = net::FetchCookie(host, Server(), 350).value_or(0);
    answer.join();
    EXPECT_NE(cookie, 0u);
  }
  ~Source() { enet_host_destroy(host); }
  ENetAddress Server() const {
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = port;
    return a;
  }
  void HalfOpen(uint32_t connectId) {
    const sockaddr_in to = Loopback("127.0.0.1", port);
    auto d = ConnectRequest(connectId, cookie);
    ::sendto(host->socket, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
  void Service() {
    ENetEvent ev;
    while (enet_host_service(host, &ev, 0) > 0) {
    }
  }
};

TEST(Gate, HalfOpenConnectionsAreBoundedPerAddressAndSubnetAndTheirHandshakesExpire) {
  Served s({.maxHalfOpen = 64,
            .halfOpenPerAddress = 3,
            .halfOpenPerSubnet = 5,
            .handshakeSeconds = 1.5});
  Source silent(s, "127.0.5.1"), player(s, "127.0.5.2", 2), late(s, "127.0.5.3");
  // One source asks for 8 connections and finishes none: 3 are let through.
  for (uint32_t id = 1; id <= 8; ++id) silent.HalfOpen(id);
  s.Connections(0.1);
  net::TransportCounts c = s.server->counts();
  EXPECT_EQ(c.halfOpen, 3u);
  EXPECT_EQ(c.connectsRefused, 5u);
  // Its neighbours in the /24 share the subnet's 5: two connections, then no more.
  const ENetAddress server = player.Server();
  for (int k = 0; k < 2; ++k)
    ASSERT_NE(enet_host_connect(player.host, &server, 3, player.cookie), nullptr);
  EXPECT_EQ(s.Connections(0.3, [&] { player.Service(); }), 2);
  late.HalfOpen(100);
  s.Connections(0.05, [&] { player.Service(); });
  EXPECT_EQ(s.server->counts().connectsRefused, 6u) << "the subnet is full";
  // The silent source's handshakes run out and free their share.
  s.Connections(1.5, [&] { player.Service(); });
  c = s.server->counts();
  EXPECT_EQ(c.handshakesExpired, 3u);
  EXPECT_EQ(c.halfOpen, 2u) << "the player's two connections wait for their hello";
  late.HalfOpen(101);
  s.Connections(0.05, [&] { player.Service(); });
  EXPECT_EQ(s.server->counts().halfOpen, 3u);
}

TEST(Gate, AFloodOfTinyDatagramsIsDrainedWithinOnePoll) {
  Served s;
  int fd = Socket("127.0.6.1");
  const sockaddr_in to = Loopback("127.0.0.1", s.port);
  const uint8_t byte = 0x5A;
  const int sent = 450;  // within the socket's buffer, more than ENet reads in one call (256)
  for (int i = 0; i < sent; ++i)
    ::sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.events.clear();
  s.server->Poll(s.events);
  const uint64_t first = s.server->counts().garbage;
  EXPECT_GT(first, 256u);
  EXPECT_LE(first, static_cast<uint64_t>(sent));
  s.server->Poll(s.events);
  EXPECT_EQ(s.server->counts().garbage, first) << "the first poll left nothing behind";
  EXPECT_TRUE(s.events.empty());
  ::close(fd);
}

}  // namespace
}  // namespace sb::test
