// The datagram layer under ENet, over loopback: acknowledgements ride on the next datagram to
// the same peer instead of leaving alone, and a server's batched socket calls deliver all.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "service/transport/enet.h"

namespace sb::test {
namespace {

using net::TransportEvent;

// Connects an ENet server and client over loopback, both driven from the test's own thread, and
// measures what passes between them. Pair's constructor turns both ends until the server reports
// the connection, whose peer id then addresses the server's sends. After that a test moves traffic
// by polling and flushing, through Pump or step by step. One test compares how many datagrams the
// client sends with and without an acknowledgement hold; the other counts the messages arriving at
// both ends, with batching on and off.
struct Pair {
  std::unique_ptr<net::ServerTransport> server;
  std::unique_ptr<net::ClientTransport> client;
  net::PeerId peer = 0;
  std::vector<TransportEvent> serverEvents, clientEvents;

  Pair(bool batch, int clientAckHoldMs) {
    net::EnetOptions so;
    so.batchSocketCalls = batch;
    uint16_t port = 0;
    std::string error;
    server = net::CreateEnetServer(so, &error, &port);
    EXPECT_TRUE(server) << error;
    net::EnetOptions co;
    co.ackHoldMs = clientAckHoldMs;
    client = net::CreateEnetClient(co);
    EXPECT_TRUE(client->Connect("127.0.0.1", port, &error)) << error;
    // A peer of 0 means not connected yet; after 200 turns of at least 1 ms each the wait gives up
    // and the check below fails.
    for (int i = 0; i < 200 && !peer; ++i) {
      Pump();
      for (const TransportEvent& e : serverEvents)
        if (e.kind == TransportEvent::Kind::Connected) peer = e.peer;
    }
    EXPECT_NE(peer, 0u);
  }
  // Empties both event lists first, so a caller must read them before the next call or lose them.
  void Pump() {
    serverEvents.clear();
    clientEvents.clear();
    server->Poll(serverEvents);
    server->Flush();
    client->Poll(clientEvents);
    client->Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Each round the server sends a reliable message and the client answers with data of its own:
// the client's acknowledgements travel inside its data.
uint64_t ClientDatagramsFor(int rounds, int ackHoldMs, int* received) {
  Pair p(true, ackHoldMs);
  // Sampled once the connection stands, so the handshake's datagrams stay out of the difference
  // returned.
  const net::TransportCounters before = p.client->counters();
  const uint8_t hello[] = {1, 2, 3};
  *received = 0;
  for (int i = 0; i < rounds; ++i) {
    // Stepped by hand because Pump flushes the client right after polling it; here the client's
    // data must be queued between the two, so that an acknowledgement still held can share its
    // datagram.
    p.server->Send(p.peer, net::Channel::Reliable, hello, sizeof hello);
    p.server->Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    p.clientEvents.clear();
    p.client->Poll(p.clientEvents);
    for (const TransportEvent& e : p.clientEvents)
      *received += e.kind == TransportEvent::Kind::Received;
    p.client->Send(net::Channel::Sequenced, hello, sizeof hello);
    p.client->Flush();
    p.serverEvents.clear();
    p.server->Poll(p.serverEvents);
  }
  return p.client->counters().datagramsOut - before.datagramsOut;
}

TEST(Datagrams, AcknowledgementsRideOnTheNextDataToTheSamePeer) {
  int riding = 0, alone = 0;
  uint64_t withHold = ClientDatagramsFor(40, 100, &riding);
  uint64_t without = ClientDatagramsFor(40, -1, &alone);
  EXPECT_EQ(riding, 40);
  EXPECT_EQ(alone, 40);
  // One datagram a round (its data, with the acknowledgement inside), against two.
  EXPECT_LE(withHold, 44u);
  // Two datagrams in each of 40 rounds make 80, so this bound leaves a margin of four, as does the
  // 44 above over 40.
  EXPECT_GE(without, 76u);
}

TEST(Datagrams, BatchedSocketCallsDeliverEveryPacketBothWays) {
  for (bool batch : {true, false}) {
    SCOPED_TRACE(batch ? "batched" : "one call a datagram");
    Pair p(batch, 100);
    int toClient = 0, toServer = 0;
    for (int i = 0; i < 50; ++i) {
      const uint8_t n = static_cast<uint8_t>(i);
      p.server->Send(p.peer, net::Channel::Reliable, &n, 1);
      p.client->Send(net::Channel::Reliable, &n, 1);
      p.Pump();
      for (const TransportEvent& e : p.clientEvents)
        toClient += e.kind == TransportEvent::Kind::Received;
      for (const TransportEvent& e : p.serverEvents)
        toServer += e.kind == TransportEvent::Kind::Received;
    }
    // The last messages may still be under way, so this pumps without sending, up to 100 turns,
    // until both counts reach 50.
    for (int i = 0; i < 100 && (toClient < 50 || toServer < 50); ++i) {
      p.Pump();
      for (const TransportEvent& e : p.clientEvents)
        toClient += e.kind == TransportEvent::Kind::Received;
      for (const TransportEvent& e : p.serverEvents)
        toServer += e.kind == TransportEvent::Kind::Received;
    }
    EXPECT_EQ(toClient, 50);
    EXPECT_EQ(toServer, 50);
  }
}

// The server's transport counts what waits for each peer (its backlog, by which the room server
// drops a peer that does not take what it is sent): the peer's own, none for another id, and
// none once the peer was let go, when sending to it does nothing.
TEST(Datagrams, APeersBacklogIsItsOwnAndEndsWithItsConnection) {
  Pair p(true, 100);
  const std::vector<uint8_t> message(300, 7);
  p.server->Send(p.peer, net::Channel::Reliable, message.data(), message.size());
  EXPECT_EQ(p.server->Queued(p.peer), message.size());
  EXPECT_EQ(p.server->Queued(p.peer + 1), 0u);
  EXPECT_EQ(p.server->Queued(p.peer), message.size());
  p.server->Disconnect(p.peer);
  EXPECT_EQ(p.server->Queued(p.peer), 0u);
  EXPECT_EQ(p.server->SilentFor(p.peer), 0.0);
  p.server->Send(p.peer, net::Channel::Reliable, message.data(), message.size());
  EXPECT_EQ(p.server->Queued(p.peer), 0u);
  p.Pump();
}

}  // namespace
}  // namespace sb::test
