// What leaves the server in a tick: one packet per peer and channel carrying every message due
// to it, latest-value calls on the sequenced channel, voice frames two to a packet when asked.
#include <gtest/gtest.h>

#include "service/client/room_client.h"
#include "service/protocol/bundle.h"
#include "service/server/server.h"
#include "service/transport/memory.h"
#include "tests/service/sim.h"

namespace sb::test {
namespace {

using namespace sb::proto;

// A client transport that counts the packets it receives and sends, per channel.
class Counting : public net::ClientTransport {
 public:
  explicit Counting(std::unique_ptr<net::ClientTransport> inner) : inner_(std::move(inner)) {}
  bool Connect(const std::string& h, uint16_t p, std::string* e) override {
    return inner_->Connect(h, p, e);
  }
  void Disconnect() override { inner_->Disconnect(); }
  void Poll(std::vector<net::TransportEvent>& out) override {
    std::size_t from = out.size();
    inner_->Poll(out);
    for (std::size_t i = from; i < out.size(); ++i)
      if (out[i].kind == net::TransportEvent::Kind::Received)
        ++in[static_cast<int>(out[i].channel)];
  }
  void Send(Channel c, const uint8_t* d, std::size_t n) override {
    ++out[static_cast<int>(c)];
    inner_->Send(c, d, n);
  }
  void Flush() override { inner_->Flush(); }
  int in[kChannelCount] = {0, 0, 0};
  int out[kChannelCount] = {0, 0, 0};

 private:
  std::unique_ptr<net::ClientTransport> inner_;
};

struct Bot {
  Counting* wire = nullptr;
  std::unique_ptr<client::RoomClient> rc;
  std::vector<ServerMessage> got;
  void Pump() {
    rc->Service([&](const ServerMessage& m) { got.push_back(m); });
    rc->Flush();
  }
  int Count(const std::string& method) const {
    int n = 0;
    for (const ServerMessage& m : got) {
      if (auto* r = std::get_if<RpcEvent>(&m)) n += r->method == method;
      if (auto* r = std::get_if<RpcLatestEvent>(&m)) n += r->method == method;
    }
    return n;
  }
};

struct Tick {
  std::shared_ptr<net::MemoryNetwork> net = net::MemoryNetwork::Create();
  std::unique_ptr<server::RoomServer> server;
  std::vector<std::unique_ptr<Bot>> bots;
  double now = 0;

  explicit Tick(int players, int voiceFramesPerPacket = 1) {
    server::ServerConfig c = TestConfig();
    server = std::make_unique<server::RoomServer>(c, net->CreateServer(), nullptr);
    for (int i = 0; i < players; ++i) {
      auto b = std::make_unique<Bot>();
      auto wire = std::make_unique<Counting>(net->CreateClient());
      b->wire = wire.get();
      b->rc = std::make_unique<client::RoomClient>(std::move(wire));
      client::ConnectParams p;
      p.appId = kAppEu;
      p.voiceAppId = kVoiceEu;
      p.region = "eu";
      p.nickName = "P" + std::to_string(i);
      p.voiceFramesPerPacket = voiceFramesPerPacket;
      EXPECT_TRUE(b->rc->Connect(p, nullptr));
      bots.push_back(std::move(b));
    }
    Run(3);
    EXPECT_TRUE(bots[0]->rc->CreateRoom("Room", {8, 0, 0, true, true}));
    Run(3);
    for (int i = 1; i < players; ++i) EXPECT_TRUE(bots[i]->rc->JoinRoom("Room"));
    Run(3);
    for (auto& b : bots) {
      EXPECT_TRUE(b->rc->inRoom());
      b->rc->SendInstantiate(b->rc->localActor() * kIdsPerActor + 1, "Player", {}, {});
    }
    Run(2);
    Forget();
  }
  // One tick of the server between the clients' sends and their receipts.
  void Run(int ticks = 1) {
    for (int t = 0; t < ticks; ++t) {
      for (auto& b : bots) b->Pump();
      now += 0.02;
      server->Service(now);
      for (auto& b : bots) b->Pump();
    }
  }
  void Forget() {
    for (auto& b : bots) {
      b->got.clear();
      for (int c = 0; c < kChannelCount; ++c) b->wire->in[c] = b->wire->out[c] = 0;
    }
  }
};

TEST(Tick, WhatIsDueToAPeerInATickLeavesAsOnePacketPerChannel) {
  Tick t(4);
  const server::Stats before = t.server->stats();
  // Everyone calls four times and streams its avatar within one tick.
  for (auto& b : t.bots) {
    int32_t avatar = b->rc->localActor() * kIdsPerActor + 1;
    for (int i = 0; i < 4; ++i) b->rc->SendRpc(avatar, "Ping", RpcGroup::All, {int32_t{i}});
    b->rc->SendSync({{avatar, {1, 2, 3}, {}}});
  }
  for (auto& b : t.bots) b->rc->Flush();
  // Each client sent one reliable and one sequenced packet.
  for (auto& b : t.bots) {
    EXPECT_EQ(b->wire->out[0], 1);
    EXPECT_EQ(b->wire->out[1], 1);
  }
  t.now += 0.02;
  t.server->Service(t.now);
  for (auto& b : t.bots) b->Pump();
  for (auto& b : t.bots) {
    // Twelve calls and three syncs from the three others, in one packet per channel.
    EXPECT_EQ(b->Count("Ping"), 12);
    EXPECT_EQ(b->wire->in[0], 1);
    EXPECT_EQ(b->wire->in[1], 1);
    // In the order each sender sent them.
    std::map<int32_t, int32_t> next;
    for (const ServerMessage& m : b->got) {
      if (auto* r = std::get_if<RpcEvent>(&m)) {
        EXPECT_EQ(std::get<int32_t>(r->args[0]), next[r->sender]++);
      }
    }
  }
  EXPECT_EQ(t.server->stats().packetsIn - before.packetsIn, 8u);
  EXPECT_EQ(t.server->stats().packetsOut - before.packetsOut, 8u);
}

// Input taken in while the tick runs waits for the tick's end, and leaves with what came
// later in the same packet, in the order it was sent.
TEST(Tick, WhatIsTakenInWithinATickLeavesAtItsEnd) {
  Tick t(3);
  Bot& a = *t.bots[0];
  int32_t avatar = a.rc->localActor() * kIdsPerActor + 1;
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < 3; ++i)
      a.rc->SendRpc(avatar, "Ping", RpcGroup::All, {int32_t{half * 3 + i}});
    a.rc->Flush();
    t.now += 0.005;
    if (half == 0) {
      t.server->Take(t.now);
      for (auto& b : t.bots) b->Pump();
      for (auto& b : t.bots) EXPECT_EQ(b->Count("Ping"), 0);
    }
  }
  t.server->Service(t.now);
  for (std::size_t i = 1; i < 3; ++i) {
    Bot& b = *t.bots[i];
    b.Pump();
    EXPECT_EQ(b.wire->in[0], 1);
    int32_t next = 0;
    for (const ServerMessage& m : b.got)
      if (auto* r = std::get_if<RpcEvent>(&m)) {
        EXPECT_EQ(std::get<int32_t>(r->args[0]), next);
        ++next;
      }
    EXPECT_EQ(next, 6);
  }
}

TEST(Tick, CallsThePolicyMarksAsLatestValuesTravelSequenced) {
  Tick t(3);
  Bot& a = *t.bots[0];
  int32_t avatar = a.rc->localActor() * kIdsPerActor + 1;
  // The server named its latest-value calls after the welcome.
  EXPECT_TRUE(a.rc->IsLatestCall("SyncBody"));
  EXPECT_FALSE(a.rc->IsLatestCall("Ping"));
  a.rc->SendRpc(avatar, "SyncBody", RpcGroup::All, {Vec3{1, 2, 3}});
  a.rc->SendRpc(avatar, "Ping", RpcGroup::All, {int32_t{7}});
  t.Run();
  EXPECT_EQ(a.wire->out[1], 1);  // the look target, sequenced
  EXPECT_EQ(a.wire->out[0], 1);  // the ping, reliable
  for (int i = 1; i < 3; ++i) {
    Bot& b = *t.bots[static_cast<std::size_t>(i)];
    ASSERT_EQ(b.Count("SyncBody"), 1);
    for (const ServerMessage& m : b.got)
      if (auto* r = std::get_if<RpcLatestEvent>(&m)) {
        EXPECT_EQ(r->sender, a.rc->localActor());
        EXPECT_EQ(r->viewId, avatar);
      }
    EXPECT_EQ(b.wire->in[1], 1);
    EXPECT_EQ(b.Count("Ping"), 1);
  }
  // The sender does not get its own latest value back.
  EXPECT_EQ(a.Count("SyncBody"), 0);
}

TEST(Tick, VoiceFramesTravelTwoToAPacketWhenAsked) {
  Tick t(2, 2);
  Bot& a = *t.bots[0];
  std::vector<uint8_t> frame(40, 1);
  a.rc->SendVoice(frame.data(), frame.size());
  a.rc->Flush();
  EXPECT_EQ(a.wire->out[2], 0);  // held for its pair
  a.rc->SendVoice(frame.data(), frame.size());
  a.rc->Flush();
  EXPECT_EQ(a.wire->out[2], 1);
  t.now += 0.02;
  t.server->Service(t.now);
  t.bots[1]->Pump();
  int frames = 0;
  for (const ServerMessage& m : t.bots[1]->got) frames += std::holds_alternative<VoiceEvent>(m);
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(t.bots[1]->wire->in[2], 1);
}

}  // namespace
}  // namespace sb::test
