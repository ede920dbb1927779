// The faulty in-process network: the link loses, delays, reorders and duplicates, and the
// channels on top keep ENet's promises (reliable complete and in order, sequenced never
// older, unreliable never twice), seeded.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "service/transport/lossy.h"

namespace sb::net {
namespace {

// One server and one client on a faulty network, driven by a clock that only Run moves. The
// network is declared first because members are initialised in that order and the two ends are
// created from it. The event lists grow over the whole test unless the test clears them.
struct Pair {
  std::shared_ptr<LossyNetwork> net;
  std::unique_ptr<ServerTransport> server;
  std::unique_ptr<ClientTransport> client;
  std::vector<TransportEvent> atServer, atClient;
  PeerId peer = 0;
  double now = 0;

  explicit Pair(const LinkFaults& f)
      : net(LossyNetwork::Create(f)), server(net->CreateServer()), client(net->CreateClient()) {
    client->Connect("", 0, nullptr);
  }
  // Advances time in steps of 10 ms and polls both ends after each, so no real time passes.
  // Messages sent between two calls all leave at the same moment.
  void Run(double seconds) {
    for (double end = now + seconds; now < end;) {
      now += 0.01;
      net->SetTime(now);
      std::vector<TransportEvent> got;
      server->Poll(got);
      for (auto& e : got) {
        // Holds the latest connection's id, so it changes after a reconnect; a test that needs the
        // old one must save it first.
        if (e.kind == TransportEvent::Kind::Connected) peer = e.peer;
        atServer.push_back(std::move(e));
      }
      client->Poll(atClient);
    }
  }
  // Copies the number in the machine's own byte order, which is enough because Received reads it
  // back in the same process.
  static std::vector<uint8_t> Number(uint32_t n) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &n, 4);
    return b;
  }
  // Keeps arrival order, which the ordering checks rely on, and expects at least 4 bytes in every
  // message.
  static std::vector<uint32_t> Received(const std::vector<TransportEvent>& events, Channel ch) {
    std::vector<uint32_t> out;
    for (const auto& e : events)
      if (e.kind == TransportEvent::Kind::Received && e.channel == ch) {
        uint32_t n;
        std::memcpy(&n, e.data.data(), 4);
        out.push_back(n);
      }
    return out;
  }
};

// Loses a fifth of the traffic. The jitter of 0.1 s is ten times Run's step, so messages sent
// close together can easily overtake one another.
LinkFaults Bad(uint64_t seed = 7) {
  LinkFaults f;
  f.loss = 0.2;
  f.delay = 0.03;
  f.jitter = 0.1;
  f.duplication = 0.05;
  f.seed = seed;
  return f;
}

// Sends the same numbers both ways on all three channels, so each channel's promise can be read
// from the sequence that arrives.
TEST(Lossy, EachChannelKeepsWhatENetPromises) {
  LinkFaults f = Bad();
  f.timeout = 60;  // at this loss a message now and then fails for longer than 10 s
  Pair p(f);
  p.Run(3);
  ASSERT_NE(p.peer, 0u) << "connecting is resent until it gets through";
  constexpr uint32_t kCount = 2000;
  for (uint32_t i = 0; i < kCount; ++i) {
    for (Channel ch : {Channel::Reliable, Channel::Sequenced, Channel::Unreliable}) {
      auto b = Pair::Number(i);
      p.client->Send(ch, b.data(), b.size());
      p.server->Send(p.peer, ch, b.data(), b.size());
    }
    // A short run after every 20 numbers spreads the 2000 over about two seconds of simulated
    // time.
    if (i % 20 == 0) p.Run(0.02);
  }
  // Leaves time for lost reliable messages to be resent, since the checks below demand all of
  // them.
  p.Run(30);
  // The same checks are applied to both directions.
  for (const auto* events : {&p.atServer, &p.atClient}) {
    // Reliable: every one, once, in order, however the link treated them.
    std::vector<uint32_t> reliable = Pair::Received(*events, Channel::Reliable);
    ASSERT_EQ(reliable.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(reliable[i], i);
    // Sequenced: some lost, some overtaken and so dropped, the rest strictly newer.
    std::vector<uint32_t> sequenced = Pair::Received(*events, Channel::Sequenced);
    // The lower bound is wide, 100 of 2000, because one early arrival makes every older number
    // still on its way worthless.
    EXPECT_LT(sequenced.size(), kCount * 0.9);
    EXPECT_GT(sequenced.size(), kCount * 0.05);
    for (std::size_t i = 1; i < sequenced.size(); ++i) ASSERT_GT(sequenced[i], sequenced[i - 1]);
    // Unreliable: some lost, none twice, and the jitter reorders some.
    std::vector<uint32_t> loose = Pair::Received(*events, Channel::Unreliable);
    // With a fifth lost about 1600 of 2000 should arrive, and the bounds allow 1400 to 1800.
    // Duplicates cannot raise the count, as the set below confirms.
    EXPECT_LT(loose.size(), kCount * 0.9);
    EXPECT_GT(loose.size(), kCount * 0.7);
    std::set<uint32_t> distinct(loose.begin(), loose.end());
    EXPECT_EQ(distinct.size(), loose.size());
    std::size_t overtaken = 0;
    for (std::size_t i = 1; i < loose.size(); ++i) overtaken += loose[i] < loose[i - 1];
    EXPECT_GT(overtaken, 0u);
  }
  const auto& c = p.net->counts();
  EXPECT_GT(c.lost, 0u);
  EXPECT_GT(c.duplicated, 0u);
  EXPECT_GT(c.resent, 0u);
  EXPECT_EQ(c.drops, 0u);
}

// Each trace builds its own network, so the seed is all that differs between runs. The unreliable
// channel is used because its losses and reordering stay visible in what is received.
TEST(Lossy, TheSameSeedGivesTheSameRun) {
  auto trace = [](uint64_t seed) {
    Pair p(Bad(seed));
    p.Run(2);
    for (uint32_t i = 0; i < 300; ++i) {
      auto b = Pair::Number(i);
      p.client->Send(Channel::Unreliable, b.data(), b.size());
      p.Run(0.01);
    }
    p.Run(2);
    return Pair::Received(p.atServer, Channel::Unreliable);
  };
  EXPECT_EQ(trace(3), trace(3));
  EXPECT_NE(trace(3), trace(4));
}

TEST(Lossy, ALinkThatStaysDownDropsTheConnectionAtBothEndsAndANewOneWorks) {
  LinkFaults f = Bad();
  f.timeout = 2;
  Pair p(f);
  p.Run(2);
  ASSERT_NE(p.peer, 0u);
  p.net->SetLinkDown(p.peer, true);
  p.Run(1.5);
  // True only if the first disconnection was not the other end's doing, which tells a timeout from
  // a goodbye.
  auto dropped = [](const std::vector<TransportEvent>& events) {
    for (const auto& e : events)
      if (e.kind == TransportEvent::Kind::Disconnected) return !e.closedByPeer;
    return false;
  };
  // After 1.5 s of silence the 2 s timeout has not passed; the next 1.5 s bring it to 3 s, and
  // both ends must have given up.
  EXPECT_FALSE(dropped(p.atServer));
  p.Run(1.5);
  EXPECT_TRUE(dropped(p.atServer));
  EXPECT_TRUE(dropped(p.atClient));
  // Cleared so that the search below can find only the new connection's event, not the first
  // one's.
  p.atClient.clear();
  PeerId first = p.peer;
  ASSERT_TRUE(p.client->Connect("", 0, nullptr));
  p.Run(3);
  EXPECT_NE(p.peer, first);
  bool connected = false;
  for (const auto& e : p.atClient) connected |= e.kind == TransportEvent::Kind::Connected;
  EXPECT_TRUE(connected);
}

TEST(Lossy, APoliteGoodbyeComesAfterWhatWasSentBeforeIt) {
  Pair p(Bad());
  p.Run(2);
  for (uint32_t i = 0; i < 50; ++i) {
    auto b = Pair::Number(i);
    p.server->Send(p.peer, Channel::Reliable, b.data(), b.size());
  }
  // Called with no run since the sends, so all 50 messages are still outstanding when the goodbye
  // is asked for. They must still arrive, with the disconnection as the last event.
  p.server->Disconnect(p.peer);
  p.Run(10);
  ASSERT_FALSE(p.atClient.empty());
  EXPECT_EQ(p.atClient.back().kind, TransportEvent::Kind::Disconnected);
  EXPECT_EQ(Pair::Received(p.atClient, Channel::Reliable).size(), 50u);
  // The client's own goodbye: the server sees it was meant.
  Pair q(LinkFaults{});
  // The connection has to be made before the client can take leave of it; one second is ample on a
  // link with default faults.
  q.Run(1);
  q.client->Disconnect();
  q.Run(1);
  ASSERT_FALSE(q.atServer.empty());
  EXPECT_EQ(q.atServer.back().kind, TransportEvent::Kind::Disconnected);
  EXPECT_TRUE(q.atServer.back().closedByPeer);
}

}  // namespace
}  // namespace sb::net
