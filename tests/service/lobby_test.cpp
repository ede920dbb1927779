// Connecting, the lobby's room list, and creating and joining rooms.
#include "tests/service/sim.h"

namespace sb::test {
namespace {

// Walks the client through its states in order. Connecting is only begun by the call, so the state
// read right after it is still the connecting one, and the connected state needs the simulation to
// run.
TEST(Lobby, ConnectsAndShowsReadableStates) {
  Sim sim(1);
  EXPECT_STREQ(ClientStateName(sim.client(0).state()), "PeerCreated");
  sim.client(0).SetNickName("Ann");
  ASSERT_TRUE(sim.client(0).ConnectUsingSettings());
  EXPECT_STREQ(ClientStateName(sim.client(0).state()), "ConnectingToMasterServer");
  ASSERT_TRUE(sim.Until([&] { return sim.lobby(0).Saw("connected"); }));
  EXPECT_STREQ(ClientStateName(sim.client(0).state()), "ConnectedToMasterServer");
  sim.client(0).Disconnect();
  sim.Step(2);
  EXPECT_STREQ(ClientStateName(sim.client(0).state()), "Disconnected");
  EXPECT_TRUE(sim.lobby(0).Saw("disconnected: disconnected by the client"));
}

// These faults are found by the server, so ConnectUsingSettings still returns true and the refusal
// arrives as a disconnection carrying the reason. The last name is 39 bytes long, seven over the
// limit of 32.
TEST(Lobby, RefusesUnknownApplicationsRegionsAndBadNames) {
  struct Case {
    const char* app;
    const char* region;
    const char* name;
    const char* reason;
  } cases[] = {
      {"00000000-0000-0000-0000-000000000000", "eu", "Ann", "unknown application id"},
      {kAppEu, "us", "Ann", "region \"us\" is not served"},
      {kAppEu, "eu", "Bad\nName", "player name must be"},
      {kAppEu, "eu", "a-name-far-longer-than-thirty-two-bytes", "player name must be"},
  };
  // A new simulation for each row means that the events and the server's log hold nothing from an
  // earlier refusal.
  for (const Case& c : cases) {
    Sim sim(1);
    sim.client(0).settings().appIdRealtime = c.app;
    sim.client(0).settings().fixedRegion = c.region;
    sim.client(0).SetNickName(c.name);
    ASSERT_TRUE(sim.client(0).ConnectUsingSettings());
    ASSERT_TRUE(sim.Until([&] { return sim.client(0).state() == ClientState::Disconnected; }))
        << c.reason;
    ASSERT_FALSE(sim.lobby(0).events.empty());
    EXPECT_NE(sim.lobby(0).events.back().find(c.reason), std::string::npos)
        << sim.lobby(0).events.back();
    // The client must not report a connection first and lose it afterwards; a refused login never
    // counts as connected.
    EXPECT_FALSE(sim.lobby(0).Saw("connected"));
    EXPECT_TRUE(sim.ServerLogged(c.reason));
  }
}

// Unlike the bad names above, an empty one is caught by the client itself: the call returns false
// and the state does not move.
TEST(Lobby, EmptyNameDoesNotConnect) {
  Sim sim(1);
  EXPECT_FALSE(sim.client(0).ConnectUsingSettings());
  EXPECT_EQ(sim.client(0).state(), ClientState::PeerCreated);
}

// A failed random join reports code 5 and puts the client back to ConnectedToMasterServer, from
// where it can go on to create a room. The second client's random join then has exactly one room
// to find.
TEST(Lobby, JoinRandomWithNoRoomFailsThenCreatingWorks) {
  Sim sim(2);
  sim.Login(0, "Ann");
  ASSERT_TRUE(sim.client(0).JoinRandomRoom());
  ASSERT_TRUE(sim.Until([&] { return sim.lobby(0).Saw("join random failed 5"); }));
  EXPECT_FALSE(sim.client(0).InRoom());
  EXPECT_EQ(sim.client(0).state(), ClientState::ConnectedToMasterServer);
  sim.Create(0, "Room 4821");
  EXPECT_TRUE(sim.lobby(0).Saw("created room"));
  EXPECT_EQ(sim.client(0).CurrentRoom()->name, "Room 4821");
  EXPECT_TRUE(sim.client(0).IsMasterClient());
  sim.Login(1, "Bob");
  ASSERT_TRUE(sim.client(1).JoinRandomRoom());
  ASSERT_TRUE(sim.Until([&] { return sim.client(1).InRoom(); }));
  EXPECT_EQ(sim.client(1).CurrentRoom()->name, "Room 4821");
  // Only the creator gets this event; a player who joins does not, even though both end up in the
  // same room.
  EXPECT_FALSE(sim.lobby(1).Saw("created room"));
}

// Each kind of failure has its own code: 1 for a taken name, 2 for a full room, 3 for a closed
// one, 4 for a missing one, and 5 when a random join finds nothing to enter. The order matters,
// because client 1 must fail to create "Duo" before it joins and fills that room's two places.
TEST(Lobby, TakenNameFullClosedAndMissingRoomsFail) {
  Sim sim(4);
  for (int i = 0; i < 4; ++i) sim.Login(i, "P" + std::to_string(i));
  sim.Create(0, "Duo", 2);
  // A taken name.
  ASSERT_TRUE(sim.client(1).CreateRoom("Duo", {}));
  ASSERT_TRUE(sim.Until([&] { return sim.lobby(1).Saw("create failed 1"); }));
  EXPECT_EQ(sim.client(1).state(), ClientState::ConnectedToMasterServer);
  sim.Join(1, "Duo");
  // Full.
  ASSERT_TRUE(sim.client(2).JoinRoom("Duo"));
  ASSERT_TRUE(sim.Until([&] { return sim.lobby(2).Saw("join failed 2"); }));
  // A full room is no candidate for a random join, so the answer is 5, as if no room existed, and
  // not the 2 that joining by name gives.
  ASSERT_TRUE(sim.client(2).JoinRandomRoom());
  ASSERT_TRUE(sim.Until([&] { return sim.lobby(2).Saw("join random failed 5"); }));
  // Missing.
  ASSERT_TRUE(sim.client(2).JoinRoom("Nowhere"));
  ASSERT_TRUE(sim.Until([&] { return sim.lobby(2).Saw("join failed 4"); }));
  // Closed by its master.
  RoomOptions closed;
  closed.isOpen = false;
  ASSERT_TRUE(sim.client(2).CreateRoom("Shut", closed));
  ASSERT_TRUE(sim.Until([&] { return sim.client(2).InRoom(); }));
  ASSERT_TRUE(sim.client(3).JoinRoom("Shut"));
  ASSERT_TRUE(sim.Until([&] { return sim.lobby(3).Saw("join failed 3"); }));
  EXPECT_FALSE(sim.client(3).InRoom());
}

// Client 3 stays in the lobby as the observer while the others make three rooms, of which only the
// open and visible one may be listed.
TEST(Lobby, ListShowsOpenVisibleRoomsWithCountsAndDropsRemovedOnes) {
  Sim sim(4);
  for (int i = 0; i < 4; ++i) sim.Login(i, "P" + std::to_string(i));
  ASSERT_TRUE(sim.client(3).JoinLobby());
  ASSERT_TRUE(sim.Until([&] { return sim.client(3).InLobby(); }));
  EXPECT_STREQ(ClientStateName(sim.client(3).state()), "JoinedLobby");
  sim.Create(0, "Open");
  RoomOptions hidden;
  hidden.isVisible = false;
  ASSERT_TRUE(sim.client(1).CreateRoom("Hidden", hidden));
  RoomOptions shut;
  shut.isOpen = false;
  ASSERT_TRUE(sim.client(2).CreateRoom("Shut", shut));
  sim.Step(5);
  // A reference to the observer's cached list, so every later check through it reads the current
  // contents.
  auto& rooms = sim.lobby(3).rooms;
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].name, "Open");
  EXPECT_EQ(rooms[0].playerCount, 1);
  EXPECT_EQ(rooms[0].maxPlayers, 8);
  // Searches the whole event history, so the hidden room's name must not have shown even for a
  // moment before being taken away.
  for (auto& line : sim.lobby(3).events) EXPECT_EQ(line.find("Hidden"), std::string::npos);
  // Join random never picks the hidden or the closed room; a hidden room is joined by name.
  sim.client(1).LeaveRoom();
  sim.Step(3);
  EXPECT_TRUE(sim.lobby(1).Saw("left room"));
  // "Shut" still exists but is closed, so "Open" is the only room a random join may choose.
  ASSERT_TRUE(sim.client(1).JoinRandomRoom());
  ASSERT_TRUE(sim.Until([&] { return sim.client(1).InRoom(); }));
  EXPECT_EQ(sim.client(1).CurrentRoom()->name, "Open");
  sim.Step(3);
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].playerCount, 2);
  // The master closes its room: it leaves the list.
  ASSERT_TRUE(sim.client(0).SetRoomFlags(false, true));
  sim.Step(3);
  EXPECT_TRUE(rooms.empty());
  EXPECT_FALSE(sim.client(0).CurrentRoom()->isOpen);
  // Leaving the lobby empties the cache; joining again lists what is there.
  ASSERT_TRUE(sim.client(3).LeaveLobby());
  sim.Step(2);
  EXPECT_TRUE(sim.lobby(3).Saw("left lobby"));
  EXPECT_FALSE(sim.client(3).InLobby());
  // Opened again before the observer returns, so the new listing has one room to show.
  ASSERT_TRUE(sim.client(0).SetRoomFlags(true, true));
  ASSERT_TRUE(sim.client(3).JoinLobby());
  sim.Step(3);
  ASSERT_EQ(rooms.size(), 1u);
  // The last players leave: the room is removed from the server and the list.
  sim.client(0).LeaveRoom();
  sim.client(1).LeaveRoom();
  sim.Step(3);
  EXPECT_TRUE(rooms.empty());
  EXPECT_EQ(sim.server->roomCount(), 1u);  // "Shut" remains
}

// No LeaveLobby call is made here: entering the room ends the lobby stay, and the client still
// reports it as an event.
TEST(Lobby, JoiningARoomFromTheLobbyLeavesTheLobby) {
  Sim sim(2);
  sim.Login(0, "Ann");
  sim.Login(1, "Bob");
  sim.Create(0, "Here");
  ASSERT_TRUE(sim.client(1).JoinLobby());
  sim.Step(2);
  sim.Join(1, "Here");
  EXPECT_TRUE(sim.lobby(1).Saw("left lobby"));
  EXPECT_FALSE(sim.client(1).InLobby());
  EXPECT_STREQ(ClientStateName(sim.client(1).state()), "Joined");
}

// Client 1 goes from room A, which holds P0's avatar, to room B, which holds P3's. Nothing of A
// may survive the move.
TEST(Lobby, AfterMovingRoomsOnlyTheNewRoomsPlayersAndObjectsRemain) {
  Sim sim(4);
  for (int i = 0; i < 4; ++i) sim.Login(i, "P" + std::to_string(i));
  sim.Create(0, "A");
  sim.Join(1, "A");
  sim.Create(2, "B");
  sim.Join(3, "B");
  ASSERT_NE(sim.client(0).Instantiate("Player", {}, {}), nullptr);
  ASSERT_NE(sim.client(3).Instantiate("Player", {}, {}), nullptr);
  sim.Step(3);
  ASSERT_TRUE(sim.client(1).LeaveRoom());
  ASSERT_TRUE(sim.Until([&] { return !sim.client(1).InRoom(); }));
  sim.Join(1, "B");
  // Players come in the order they entered the room, not by client index. P2 created it and P3
  // followed, so P1 is third with actor number 3, whatever number it had in room A.
  auto players = sim.client(1).PlayerList();
  ASSERT_EQ(players.size(), 3u);
  EXPECT_EQ(players[0].nickName, "P2");
  EXPECT_EQ(players[1].nickName, "P3");
  EXPECT_EQ(players[2].nickName, "P1");
  EXPECT_EQ(players[2].actorNumber, 3);
  EXPECT_FALSE(sim.client(1).IsMasterClient());
  int avatars = 0;
  // Destroyed objects are filtered out because the list of roots may still hold them; only living
  // avatars count.
  for (GameObject* o : sim.world(1).Roots()) avatars += o->name() == "Player" && !o->destroyed();
  EXPECT_EQ(avatars, 1);  // P3's, not P0's from room A
}

TEST(Lobby, EmptyRoomWithTimeToLiveStaysThenGoes) {
  Sim sim(2);
  sim.Login(0, "Ann");
  RoomOptions o;
  // In milliseconds, while RunFor takes seconds: the 1.2 seconds run below outlast the 1000 given
  // here.
  o.emptyRoomTtl = 1000;
  ASSERT_TRUE(sim.client(0).CreateRoom("Linger", o));
  ASSERT_TRUE(sim.Until([&] { return sim.client(0).InRoom(); }));
  sim.client(0).LeaveRoom();
  sim.Step(5);
  EXPECT_EQ(sim.server->roomCount(), 1u);
  sim.Login(1, "Bob");
  sim.Join(1, "Linger");
  // Ann left before Bob came in, so the room was empty and he becomes its master without having
  // created it.
  EXPECT_TRUE(sim.client(1).IsMasterClient());
  sim.client(1).LeaveRoom();
  sim.harness.RunFor(1.2);
  EXPECT_EQ(sim.server->roomCount(), 0u);
}

// CreateRoom returns true for a request that will be refused, so the outcome has to be read from
// the events. Nine players is one over the 8 a room may hold and gives code 6. Neither request may
// leave a room behind on the server.
TEST(Lobby, RoomOptionsOutOfRangeAreRefused) {
  Sim sim(1);
  sim.Login(0, "Ann");
  RoomOptions o;
  o.maxPlayers = 9;
  ASSERT_TRUE(sim.client(0).CreateRoom("Big", o));
  ASSERT_TRUE(sim.Until([&] { return sim.lobby(0).Saw("create failed 6"); }));
  ASSERT_TRUE(sim.client(0).CreateRoom("", {}));
  sim.Step(3);
  EXPECT_EQ(sim.lobby(0).events.back(), "create failed 6");
  EXPECT_EQ(sim.server->roomCount(), 0u);
}

}  // namespace
}  // namespace sb::test
