// The room's ending: whatever ending one client reaches is shown on every client, in the order
// the server relayed it; a client that goes at that moment does not take it away, and one that
// comes back or comes late is shown it too. And a match always ends: once nobody in the room
// can act (all down, dead or gone), the master ends it with "Everyone is down".
#include "match.h"
#include "net/nobody_left.h"

namespace sb::test {
namespace {

constexpr const char* kCar = "You fixed the car, You were about to escape";
constexpr const char* kFlare = "You used the flare gun to find help";
constexpr const char* kNobody = "Everyone is down. Nobody was left to help. \nGame Time: ";

GameManager& Outcome(Match& m, std::size_t i) {
  return *m.hub(i).GetComponent<GameManager>();
}

std::string Shown(Match& m, std::size_t i) {
  NotificationController* n = NotificationController::instance(m.world(i));
  return n && n->uiText ? n->uiText->text : std::string();
}

bool Starts(const std::string& text, const char* with) {
  return text.rfind(with, 0) == 0;
}

bool AllFinished(Match& m, std::initializer_list<std::size_t> clients) {
  for (std::size_t i : clients)
    if (!Outcome(m, i).gameFinished) return false;
  return true;
}

// The local avatar takes a blow that downs it, as a monster's would on its owner.
void Down(Match& m, std::size_t i) {
  m.hub(i).ourPlayer->Send(msg::ApplyDamage, 100);
}

TEST(RoomEnding, TwoClientsReachingDifferentEndingsInOneFrameAllShowTheSameOne) {
  struct Case {
    std::size_t car, flare;  // the clients that reach the car and the flare point
  } cases[] = {{0, 1}, {2, 0}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("the car on client " + std::to_string(c.car) + ", the flare on client " +
                 std::to_string(c.flare));
    Match m(3, nullptr, EndingsAsAsked());
    m.StartMatch(3);
    Outcome(m, c.car).FinishedTheGame(msg::kEndingCar);
    Outcome(m, c.flare).FinishedTheGame(msg::kEndingFlare);
    // Nothing is shown before the room answers, not even on the clients that asked.
    EXPECT_FALSE(Outcome(m, c.car).gameFinished);
    EXPECT_FALSE(Outcome(m, c.flare).gameFinished);
    ASSERT_TRUE(m.Until([&] { return AllFinished(m, {0, 1, 2}); }));
    // The one the server relayed first: the calls leave in the order the clients' frames end.
    const int32_t room = std::min(c.car, c.flare) == c.car ? msg::kEndingCar : msg::kEndingFlare;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Outcome(m, i).roomEnding(), room) << i;
      EXPECT_TRUE(Starts(Shown(m, i), room == msg::kEndingCar ? kCar : kFlare))
          << i << ": " << Shown(m, i);
    }
    // The other ending stays unseen, and each client goes back ten seconds after its own.
    const std::string shown = Shown(m, 0);
    m.Step(400);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Shown(m, i), Shown(m, 0)) << i;
    EXPECT_EQ(Shown(m, 0), shown);
    for (std::size_t i = 0; i < 3; ++i)
      ASSERT_TRUE(m.Until([&] { return m.lobby(i).LoginPanel->activeSelf(); }, 3)) << i;
  }
}

TEST(RoomEnding, ASenderWhoGoesRightAfterItsCallDoesNotTakeTheEndingAway) {
  struct Case {
    const char* what;
    std::function<void(Match&)> go;  // what client 2 does right after it asked
    bool sentFirst;                  // a frame passes first, so that its call has gone out
  } cases[] = {
      {"leaves the room before its call went out", [](Match& m) { m.client(2).LeaveRoom(); },
       false},
      {"disconnects before its call went out", [](Match& m) { m.client(2).Disconnect(); }, false},
      {"vanishes once its call went out", [](Match& m) { m.net->Vanish(3); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Match m(3, nullptr, EndingsAsAsked());
    m.StartMatch(3);
    Outcome(m, 2).FinishedTheGame(msg::kEndingFlare);
    if (c.sentFirst) m.Step();
    c.go(m);
    ASSERT_TRUE(m.Until([&] { return AllFinished(m, {0, 1}); })) << m.serverLog.back();
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(Starts(Shown(m, i), kFlare)) << i;
  }
}

TEST(RoomEnding, AClientThatComesBackOrComesLateIsShownTheRoomsEnding) {
  Match m(4, nullptr, EndingsAsAsked());
  m.StartMatch(3);
  m.net->Cut(2);  // the second player's link drops; the server keeps its slot
  ASSERT_TRUE(m.Until([&] { return m.client(1).reconnecting(); }, 2));
  Outcome(m, 0).FinishedTheGame(msg::kEndingCar);
  ASSERT_TRUE(m.Until([&] { return AllFinished(m, {0, 2}); }));
  // Back in the room, the kept calls run again, the ending among them.
  ASSERT_TRUE(m.Until([&] { return AllFinished(m, {1}); }, 10)) << m.client(1).reconnecting();
  EXPECT_TRUE(Starts(Shown(m, 1), kCar)) << Shown(m, 1);
  // A fourth player joins the room while its match is over: the start, then the ending.
  m.Login(3, "Late");
  m.JoinFromList(3, "Valley");
  ASSERT_TRUE(m.Until([&] { return m.lobby(3).gameHub->activeSelf() && AllFinished(m, {3}); }));
  EXPECT_TRUE(Starts(Shown(m, 3), kCar)) << Shown(m, 3);
  EXPECT_EQ(Outcome(m, 3).roomEnding(), 0);
}

TEST(RoomEnding, ClientsWhoReachTheSameEndingEachAskOnceAndTheRoomEndsOnce) {
  Match m(3, nullptr, EndingsAsAsked());
  m.StartMatch(3);
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < 3; ++i) Outcome(m, i).FinishedTheGame(msg::kEndingCar);
  ASSERT_TRUE(m.Until([&] { return AllFinished(m, {0, 1, 2}); }));
  m.Step(5);
  std::size_t kept = 0;
  for (const std::string& l : m.serverLog)
    kept += l.find("kept call \"RpcFinishedTheGame\"") != std::string::npos;
  EXPECT_EQ(kept, 3u) << "one call per client, however often it reached the ending";
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.world(i).log().Count("ENDING: 0"), 1u) << i;
    EXPECT_EQ(m.world(i).log().Count("SCENARIO ID: 0"), 2u) << i;
  }
}

TEST(RoomEnding, AForgedEndingOutsideTheTextsDropsItsSender) {
  Match m(2);
  m.StartMatch(2);
  m.hub(1).GetComponent<NetworkIdentity>()->Call(msg::RpcFinishedTheGame,
                                                 RpcTarget::AllBufferedViaServer, 9);
  ASSERT_TRUE(m.Until([&] { return !m.client(1).InRoom(); }));
  m.Step(10);
  EXPECT_FALSE(Outcome(m, 0).gameFinished);
  EXPECT_TRUE(m.ServerLogged("RpcFinishedTheGame")) << m.serverLog.back();
}

TEST(NobodyLeft, WhenNobodyCanActTheMatchEndsForEveryone) {
  struct Case {
    const char* what;
    std::function<void(Match&)> fell;  // what happens to the three players
  } cases[] = {
      {"all three down",
       [](Match& m) {
         for (std::size_t i = 0; i < 3; ++i) Down(m, i);
       }},
      {"one died, two down",
       [](Match& m) {
         m.hub(0).Died();
         Down(m, 1);
         Down(m, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Match m(3);
    m.StartMatch(3);
    c.fell(m);
    ASSERT_TRUE(m.Until([&] { return AllFinished(m, {0, 1, 2}); }, 4));
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Outcome(m, i).roomEnding(), msg::kEndingNobodyLeft) << i;
      EXPECT_TRUE(Starts(Shown(m, i), kNobody)) << i << ": " << Shown(m, i);
      EXPECT_NE(Shown(m, i).find("\nGoing back to main menu..."), std::string::npos);
    }
    EXPECT_TRUE(m.world(0).log().Contains("nobody in the room can act"));
    ASSERT_TRUE(m.Until([&] { return m.lobby(2).LoginPanel->activeSelf(); }, 11));
  }
}

TEST(NobodyLeft, OnePlayerOnItsFeetKeepsTheMatchGoing) {
  Match m(3);
  m.StartMatch(3);
  Down(m, 0);
  m.hub(1).Died();
  m.harness.RunFor(8);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(Outcome(m, i).gameFinished) << i;
  // Each player's state is in the room for whoever is master next.
  const Player* p = m.client(2).FindPlayer(m.client(0).LocalPlayer()->actorNumber);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(NobodyLeft::StateOf(*p), msg::PlayerState::Down);
  EXPECT_EQ(NobodyLeft::StateOf(*m.client(2).FindPlayer(m.client(1).LocalPlayer()->actorNumber)),
            msg::PlayerState::Out);
}

TEST(NobodyLeft, AMatchWhoseLastPlayerOnItsFeetLeavesEndsForTheRest) {
  struct Case {
    std::size_t leaver;  // the one on its feet; 0 is the master, whose watch passes on
  } cases[] = {{0}, {2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("client " + std::to_string(c.leaver) + " leaves");
    Match m(3);
    m.StartMatch(3);
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < 3; ++i)
      if (i != c.leaver) rest.push_back(i), Down(m, i);
    m.harness.RunFor(4);
    for (std::size_t i : rest) ASSERT_FALSE(Outcome(m, i).gameFinished) << i;
    m.client(c.leaver).LeaveRoom();
    ASSERT_TRUE(m.Until([&] { return AllFinished(m, {rest[0], rest[1]}); }, 5));
    for (std::size_t i : rest) EXPECT_TRUE(Starts(Shown(m, i), kNobody)) << i;
  }
}

}  // namespace
}  // namespace sb::test
