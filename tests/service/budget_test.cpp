// Byte budgets: per peer, per address and per room, so that big messages under the message
// rate cannot take the server's time, and one room's traffic leaves the others alone.
#include "service/client/room_client.h"
#include "tests/service/sim.h"

namespace sb::test {
namespace {

using namespace sb::proto;

// A protocol-level client from a given address, in a room, streaming big syncs on demand.
struct Streamer {
  client::RoomClient rc;
  std::string bye;
  int32_t avatar = 0;
  Streamer(Sim& sim, const std::string& host) : rc(sim.net->CreateClient(host)) {
    sim.harness.AddTicker([this](double) {
      rc.Service([this](const ServerMessage& m) {
        if (auto* b = std::get_if<Bye>(&m)) bye = b->reason;
      });
      rc.Flush();
    });
  }
  void Enter(Sim& sim, const std::string& room, bool create) {
    client::ConnectParams p;
    p.appId = kAppEu;
    p.region = "eu";
    p.nickName = "Streamer";
    ASSERT_TRUE(rc.Connect(p, nullptr));
    ASSERT_TRUE(sim.Until([&] { return rc.state() == client::State::ConnectedToMasterServer; }));
    ASSERT_TRUE(create ? rc.CreateRoom(room, {}) : rc.JoinRoom(room));
    ASSERT_TRUE(sim.Until([&] { return rc.inRoom(); }));
    avatar = rc.localActor() * kIdsPerActor + 1;
    ASSERT_TRUE(rc.SendInstantiate(avatar, "Player", {}, {}));
  }
  // One sync of 32 entries of its avatar: about 1 KB.
  void Big() {
    std::vector<SyncEntry> e(32, SyncEntry{avatar, {1, 2, 3}, {}});
    rc.SendSync(e);
  }
};

// The size of Streamer::Big()'s message.
double BigBytes() {
  return static_cast<double>(
      Encode(ClientMessage{Sync{1, std::vector<SyncEntry>(32, SyncEntry{100001, {1, 2, 3}, {}})}})
          .size());
}

// A peer's burst is 8 big messages, its address's 12.
server::ServerConfig Budgets() {
  server::ServerConfig c = TestConfig();
  c.limits.bytesPerSecond = 2000;
  c.limits.byteBurst = 8 * BigBytes();
  c.limits.addressBytesPerSecond = 3000;
  c.limits.addressByteBurst = 12 * BigBytes();
  c.limits.roomBytesPerSecond = 1e9;
  c.limits.roomByteBurst = 1e9;
  return c;
}

TEST(Budgets, APeerOverItsBytesIsDroppedThoughUnderItsMessages) {
  Sim sim(1, Budgets());
  Streamer a(sim, "host-a"), b(sim, "host-b");
  a.Enter(sim, "Camp", true);
  b.Enter(sim, "Camp", false);
  for (int i = 0; i < 7; ++i) a.Big();  // within the burst
  sim.Step(3);
  EXPECT_TRUE(a.bye.empty()) << a.bye;
  for (int i = 0; i < 3; ++i) a.Big();  // over it, though far under the message budget
  ASSERT_TRUE(sim.Until([&] { return !a.bye.empty(); }));
  EXPECT_EQ(a.bye, "too many bytes (over 2000 a second)");
  EXPECT_TRUE(b.bye.empty());
  EXPECT_EQ(b.rc.state(), client::State::Joined);
}

TEST(Budgets, AnAddressOverItsBytesLosesThePeerThatWentOver) {
  Sim sim(1, Budgets());
  Streamer a1(sim, "host-a"), a2(sim, "host-a"), b(sim, "host-b");
  a1.Enter(sim, "Camp", true);
  a2.Enter(sim, "Camp", false);
  b.Enter(sim, "Camp", false);
  // Each within its own burst, together over the address's.
  for (int i = 0; i < 7; ++i) a1.Big();
  sim.Step(2);
  for (int i = 0; i < 7; ++i) a2.Big();
  for (int i = 0; i < 7; ++i) b.Big();
  ASSERT_TRUE(sim.Until([&] { return !a2.bye.empty(); }));
  EXPECT_EQ(a2.bye, "too many bytes from its address (over 3000 a second)");
  sim.Step(3);
  EXPECT_TRUE(a1.bye.empty()) << a1.bye;
  EXPECT_TRUE(b.bye.empty()) << b.bye;
}

// A room whose players together relay more than the room's budget loses its heaviest sender;
// the players of another room see nothing of it.
TEST(Budgets, ARoomOverItsBytesLosesItsHeaviestSenderAndOtherRoomsGoOn) {
  server::ServerConfig c = TestConfig();
  c.limits.roomBytesPerSecond = 5000;
  c.limits.roomByteBurst = 20 * BigBytes();
  Sim sim(2, c);
  sim.Gather(2, "Quiet");
  GameObject* avatar = sim.client(0).Instantiate("Player", {}, {});
  ASSERT_NE(avatar, nullptr);
  sim.Step(3);
  Streamer heavy(sim, "host-a"), light(sim, "host-b"), third(sim, "host-c");
  heavy.Enter(sim, "Loud", true);
  light.Enter(sim, "Loud", false);
  third.Enter(sim, "Loud", false);
  light.Big();  // relayed to two
  sim.Step(2);
  for (int i = 0; i < 12; ++i) heavy.Big();  // 24 relayed: over the room's 20
  ASSERT_TRUE(sim.Until([&] { return !heavy.bye.empty(); }));
  EXPECT_EQ(heavy.bye, "its room's traffic is over 5000 bytes a second and it sent the most");
  sim.Step(3);
  EXPECT_TRUE(light.bye.empty()) << light.bye;
  EXPECT_TRUE(third.bye.empty()) << third.bye;
  // The quiet room is served as before.
  ASSERT_TRUE(
      sim.lobby(1).GetComponent<NetworkIdentity>()->Call(calls::Ping, RpcTarget::All, int32_t{4}));
  sim.Step(3);
  EXPECT_EQ(sim.lobby(0).calls.back(), "Ping 4");
  EXPECT_EQ(sim.client(0).state(), ClientState::Joined);
}

}  // namespace
}  // namespace sb::test
