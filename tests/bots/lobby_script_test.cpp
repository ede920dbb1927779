// The scripted lobby against the real lobby and room server: a room made, joined by name and
// at random, ready marks, the start once enough players are in, and the ways a script fails.
#include "bot_match.h"

namespace sb::test {
namespace {

using bots::LobbyStep;
using bots::RoomChoice;

// Fills in only the name, the room choice and the room name; a test sets whatever else it needs on
// the returned copy before handing it to the match.
bots::LobbyScript Script(std::string name, RoomChoice room, std::string roomName = "Bots") {
  bots::LobbyScript s;
  s.name = std::move(name);
  s.room = room;
  s.roomName = std::move(roomName);
  return s;
}

TEST(ScriptedLobby, CreateJoinByNameAndAtRandomThenTheMasterStartsAtThree) {
  BotMatch m({.worlds = 3});
  auto a = Script("Ann", RoomChoice::Create, "Cabin");
  a.ready = true;
  a.startAt = 3;
  a.region = "eu";
  auto& sa = m.Script(0, a);
  auto b = Script("Ben", RoomChoice::Join, "Cabin");
  b.ready = true;
  b.region = "eu";  // rooms are per region
  auto& sb = m.Script(1, b);
  // Both must be inside before the check for an early start means anything.
  ASSERT_TRUE(m.Until(
      [&] { return sa.step() == LobbyStep::InRoom && sb.step() == LobbyStep::InRoom; }, 10));
  // Two are in: the master waits for the third.
  m.harness.RunFor(1);
  EXPECT_EQ(sa.step(), LobbyStep::InRoom);
  EXPECT_FALSE(m.world(0).log().Contains("GAME STARTED?"));
  // Read through Ben's client, so the name and the limit are what a joining player sees, not just
  // what Ann's script asked for.
  const Room* room = m.client(1).CurrentRoom();
  ASSERT_TRUE(room);
  EXPECT_EQ(room->name, "Cabin");
  EXPECT_EQ(room->maxPlayers, 8);
  EXPECT_EQ(m.client(0).nickName(), "Ann");
  EXPECT_EQ(m.client(0).settings().fixedRegion, "eu");
  // Ben's ready mark reached Ann's list.
  bool benReady = false;
  // The flag stays false if Ben is not in the list or carries no ready property, so either case
  // fails the check below.
  for (const Player& p : m.client(0).PlayerList())
    if (p.nickName == "Ben")
      if (auto it = p.customProperties.find("IsPlayerReady"); it != p.customProperties.end())
        benReady = std::get<bool>(it->second);
  EXPECT_TRUE(benReady);

  // No room name is given, so the script carries the default "Bots"; ending up in "Cabin" shows
  // that the random join ignores it.
  auto c = Script("Cat", RoomChoice::JoinRandom);
  c.region = "eu";
  auto& sc = m.Script(2, c);
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 10)) << m.Progress();
  EXPECT_EQ(sa.step(), LobbyStep::Playing);
  EXPECT_EQ(sb.step(), LobbyStep::Playing);
  EXPECT_EQ(sc.step(), LobbyStep::Playing);
  EXPECT_EQ(m.client(2).CurrentRoom()->name, "Cabin");
  // Log names count from one: world 2 speaks as "Bot 3" and world 0 as "Bot 1".
  EXPECT_TRUE(m.Said("Bot 3 joined room \"Cabin\""));
  EXPECT_TRUE(m.Said("Bot 1 the match started"));
}

TEST(ScriptedLobby, FailuresAreNamedAndLoggedOnce) {
  struct Case {
    const char* what;
    bots::LobbyScript script;
    const char* error;
  };
  auto unknownRegion = Script("Ann", RoomChoice::Create);
  unknownRegion.region = "mars";
  auto missing = Script("Ben", RoomChoice::Join, "Nowhere");
  // Shorter than the limit of 5 in the wait below, so the script gives up before the test does.
  missing.roomTimeout = 2;
  const Case cases[] = {
      {"an unknown region", unknownRegion,
       "no region \"mars\" in the deployment settings (us, eu, ru)"},
      {"a room nobody made", missing, "no room \"Nowhere\" to join"},
  };
  for (const Case& c : cases) {
    // A new match for each case keeps one failure's log lines out of the next one's count.
    BotMatch m({.worlds = 1});
    auto& s = m.Script(0, c.script);
    ASSERT_TRUE(m.Until([&] { return s.failed(); }, 5)) << c.what;
    EXPECT_EQ(s.error(), c.error) << c.what;
    EXPECT_EQ(m.world(0).log().Count("scripted lobby: " + std::string(c.error)), 1u) << c.what;
    EXPECT_FALSE(m.client(0).InRoom()) << c.what;
  }
}

TEST(ScriptedLobby, ARoomNameTakenIsTriedAgainThenGivenUp) {
  BotMatch m({.worlds = 2});
  auto& first = m.Script(0, Script("Ann", RoomChoice::Create, "Taken"));
  // Ann must hold the name before Ben's script begins, or Ben could be the one to create the room.
  ASSERT_TRUE(m.Until([&] { return first.step() == LobbyStep::InRoom; }, 5));
  auto second = Script("Ben", RoomChoice::Create, "Taken");
  // This number comes back in the error text: two attempts, "refused 2 times".
  second.attempts = 2;
  auto& s = m.Script(1, second);
  ASSERT_TRUE(m.Until([&] { return s.failed(); }, 10));
  EXPECT_EQ(s.error(), "entering the room was refused 2 times");
  // Ben's refused attempts leave Ann's room as it was.
  EXPECT_EQ(first.step(), LobbyStep::InRoom);
}

}  // namespace
}  // namespace sb::test
