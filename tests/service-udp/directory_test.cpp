// Room shards over the real server process: shards of one process, and processes that share
// one Redis (started by the test) for their room directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "service/client/room_client.h"
#include "service/transport/enet.h"
#include "tests/service-udp/directory_support.h"

namespace sb::test {
namespace {

using namespace sb::proto;
using Clock = std::chrono::steady_clock;

TEST(Directory, TwoProcessesShareOneRedisAndADeadOneLeavesTheLobby) {
  Redis redis;
  if (!redis.Started()) return;
  const std::string cfg = Config(redis.Directory());
  ServerProcess front(cfg);
  auto holder = std::make_unique<ServerProcess>(cfg);

  Player host(holder->port(), "Host"), guest(front.port(), "Guest"), watcher(front.port(), "Eve");
  std::vector<Player*> all{&host, &guest, &watcher};
  ASSERT_TRUE(AllConnected(all));
  ASSERT_TRUE(host.rc.CreateRoom("Lodge", {8, 0, 0, true, true}));
  ASSERT_TRUE(Until(
      all, [&] { return host.rc.inRoom(); }, 5));
  ASSERT_TRUE(guest.rc.JoinLobby());
  ASSERT_TRUE(watcher.rc.JoinLobby());
  // The other process lists the room with its player.
  ASSERT_TRUE(Until(
      all,
      [&] {
        const RoomListEntry* e = guest.Listed("Lodge");
        return e && !e->removed && e->playerCount == 1;
      },
      5))
      << front.Log();
  // Joining it there sends the guest to the process that holds it.
  ASSERT_TRUE(guest.rc.LeaveLobby());
  ASSERT_TRUE(guest.rc.JoinRoom("Lodge"));
  ASSERT_TRUE(Until(
      all, [&] { return guest.rc.inRoom() && host.rc.room()->players.size() == 2; }, 5))
      << holder->Log();
  EXPECT_EQ(guest.rc.room()->name, "Lodge");
  EXPECT_EQ(guest.rc.room()->players.size(), 2u);
  EXPECT_EQ(guest.rc.room()->master, host.rc.localActor());
  EXPECT_TRUE(Until(
      all, [&] { return watcher.Listed("Lodge")->playerCount == 2; }, 5));

  // The holder dies without a word: its room leaves the other process's lobby.
  holder->Kill();
  auto killed = Clock::now();
  ASSERT_TRUE(Until(
      all,
      [&] {
        const RoomListEntry* e = watcher.Listed("Lodge");
        return e && e->removed;
      },
      10))
      << front.Log();
  double took = std::chrono::duration<double>(Clock::now() - killed).count();
  RecordProperty("seconds_until_gone", std::to_string(took));
  // A lobby joined afresh does not list it either.
  Player late(front.port(), "Late");
  ASSERT_TRUE(AllConnected({&late}));
  ASSERT_TRUE(late.rc.JoinLobby());
  ASSERT_TRUE(Until(
      {&late}, [&] { return late.rc.inLobby(); }, 5));
  Until(
      {&late}, [] { return false; }, 0.3);
  EXPECT_EQ(late.Listed("Lodge"), nullptr);
  // And the name is free again.
  ASSERT_TRUE(late.rc.CreateRoom("Lodge", {4, 0, 0, true, true}));
  EXPECT_TRUE(Until(
      {&late}, [&] { return late.rc.inRoom(); }, 5))
      << front.Log();
}

TEST(Directory, ShardsOfOneProcessListEveryRoomAndSendJoinersWhereTheRoomIs) {
  ServerProcess server(Config(R"("shards": 3)"));
  Player a(server.port(), "A"), b(server.port(), "B"), c(server.port(), "C"), d(server.port(), "D");
  std::vector<Player*> all{&a, &b, &c, &d};
  ASSERT_TRUE(AllConnected(all));
  // Three rooms, one after the other: the front keeps the first and sends the next ones to
  // the emptier shards.
  std::vector<std::string> names{"Cabin", "Attic", "Barn"};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(all[i]->rc.CreateRoom(names[i], {8, 0, 0, true, true}));
    ASSERT_TRUE(Until(
        all, [&] { return all[i]->rc.inRoom(); }, 5))
        << server.Log();
  }
  EXPECT_NE(server.Log().find("room \"Cabin\" created"), std::string::npos);
  EXPECT_NE(server.Log().find("shard 1: room"), std::string::npos) << server.Log();
  EXPECT_NE(server.Log().find("shard 2: room"), std::string::npos) << server.Log();

  // The front's lobby lists every shard's rooms, by name.
  ASSERT_TRUE(d.rc.JoinLobby());
  ASSERT_TRUE(Until(
      all, [&] { return d.Listed("Attic") && d.Listed("Barn") && d.Listed("Cabin"); }, 5));
  std::vector<std::string> order;
  for (const ServerMessage& m : d.got)
    if (auto* l = std::get_if<RoomList>(&m))
      for (const RoomListEntry& e : l->rooms) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"Attic", "Barn", "Cabin"}));

  // A room of another shard is joined there; the lobby hears its new count.
  Player e(server.port(), "E");
  ASSERT_TRUE(AllConnected({&e}));
  ASSERT_TRUE(e.rc.JoinRoom("Barn"));
  ASSERT_TRUE(Until(
      {&a, &b, &c, &d, &e}, [&] { return e.rc.inRoom(); }, 5))
      << server.Log();
  EXPECT_EQ(e.rc.room()->players.size(), 2u);
  EXPECT_TRUE(Until(
      all, [&] { return d.Listed("Barn")->playerCount == 2; }, 5));
  // Join-random takes the oldest open room, whichever shard has it.
  ASSERT_TRUE(d.rc.LeaveLobby());
  ASSERT_TRUE(Until(
      all, [&] { return !d.rc.inLobby(); }, 5));
  ASSERT_TRUE(d.rc.JoinRandomRoom());
  ASSERT_TRUE(Until(
      all, [&] { return d.rc.inRoom(); }, 5))
      << server.Log();
  EXPECT_EQ(d.rc.room()->name, "Cabin");
  // A name held by one shard cannot be taken on another.
  ASSERT_TRUE(e.rc.LeaveRoom());
  ASSERT_TRUE(AllConnected({&e}));
  ASSERT_TRUE(e.rc.CreateRoom("Attic", {8, 0, 0, true, true}));
  ASSERT_TRUE(Until(
      {&e},
      [&] {
        for (const ServerMessage& m : e.got)
          if (auto* f = std::get_if<OpFailed>(&m); f && f->code == kRoomNameTaken) return true;
        return false;
      },
      5));
}

}  // namespace
}  // namespace sb::test
