// The room table against one client or one address making room after room: caps per
// connection and per address, and empty rooms that are not kept for long.
#include "service/client/room_client.h"
#include "tests/service/sim.h"

namespace sb::test {
namespace {

using namespace sb::proto;

// A protocol-level client from a given address, recording its operation failures.
struct Maker {
  client::RoomClient rc;
  std::vector<int16_t> failures;
  Maker(Sim& sim, const std::string& host) : rc(sim.net->CreateClient(host)) {
    sim.harness.AddTicker([this](double) {
      rc.Service([this](const ServerMessage& m) {
        if (auto* f = std::get_if<OpFailed>(&m)) failures.push_back(f->code);
      });
      rc.Flush();
    });
  }
  void Connect(Sim& sim) {
    client::ConnectParams p;
    p.appId = kAppEu;
    p.region = "eu";
    p.nickName = "Maker";
    ASSERT_TRUE(rc.Connect(p, nullptr));
    ASSERT_TRUE(sim.Until([&] { return rc.state() == client::State::ConnectedToMasterServer; }));
  }
  // Creates `name` and waits for the answer: true when it is in the room.
  bool Create(Sim& sim, const std::string& name, proto::RoomOptions o = {}) {
    const std::size_t before = failures.size();
    if (!rc.CreateRoom(name, o)) return false;
    sim.Until([&] { return rc.inRoom() || failures.size() > before; });
    return rc.inRoom();
  }
  void Leave(Sim& sim) {
    ASSERT_TRUE(rc.LeaveRoom());
    ASSERT_TRUE(sim.Until([&] { return !rc.inRoom(); }));
  }
};

TEST(RoomTable, OneClientKeepsAtMostItsShareOfRoomsOpenAndEmptyRoomsGoSoon) {
  Sim sim(1);
  Maker m(sim, "host-a");
  m.Connect(sim);
  proto::RoomOptions linger;
  linger.emptyRoomTtl = sim.server->config().limits.maxEmptyRoomTtlMs;
  // Left behind empty, each room still counts for its maker while the server keeps it.
  ASSERT_TRUE(m.Create(sim, "A", linger));
  m.Leave(sim);
  ASSERT_TRUE(m.Create(sim, "B", linger));
  m.Leave(sim);
  EXPECT_FALSE(m.Create(sim, "C", linger));
  ASSERT_FALSE(m.failures.empty());
  EXPECT_EQ(m.failures.back(), kTooManyRooms);
  EXPECT_TRUE(sim.ServerLogged("this client already made 2 rooms that are still open"));
  EXPECT_EQ(sim.server->roomCount(), 2u);
  // An empty room may not be kept for minutes.
  proto::RoomOptions forever;
  forever.emptyRoomTtl = 300000;
  EXPECT_FALSE(m.Create(sim, "D", forever));
  EXPECT_EQ(m.failures.back(), kInvalidOptions);
  // Once the empty rooms are gone, the client may make rooms again.
  sim.harness.RunFor(linger.emptyRoomTtl / 1000.0 + 0.5);
  EXPECT_EQ(sim.server->roomCount(), 0u);
  EXPECT_TRUE(m.Create(sim, "C", linger));
}

TEST(RoomTable, OneAddressKeepsAtMostItsShareOfRoomsOpen) {
  server::ServerConfig c = TestConfig();
  c.limits.roomsPerAddress = 3;
  Sim sim(1, c);
  std::vector<std::unique_ptr<Maker>> same;
  for (int i = 0; i < 4; ++i) {
    same.push_back(std::make_unique<Maker>(sim, "host-a"));
    same.back()->Connect(sim);
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same[i]->Create(sim, "Room " + std::to_string(i)));
  EXPECT_FALSE(same[3]->Create(sim, "Room 3"));
  EXPECT_EQ(same[3]->failures.back(), kTooManyRooms);
  EXPECT_TRUE(sim.ServerLogged("this address already made 3 rooms"));
  // Another address is not held back by this one.
  Maker other(sim, "host-b");
  other.Connect(sim);
  EXPECT_TRUE(other.Create(sim, "Elsewhere"));
  // A room that empties is removed at once and its slot is the address's again; so is a
  // room whose maker's connection ended.
  same[0]->Leave(sim);
  EXPECT_TRUE(same[3]->Create(sim, "Room 3"));
  same[1]->rc.Disconnect();
  sim.Step(3);
  Maker late(sim, "host-a");
  late.Connect(sim);
  EXPECT_TRUE(late.Create(sim, "Room 4"));
}

}  // namespace
}  // namespace sb::test
