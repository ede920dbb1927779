// Whole matches on the shipped game: the room server and bot clients over the in-memory
// transport at a fixed frame time, from the lobby to an ending. The bots search the valley,
// carry the parts to the car (or the flare gun to the flare point), deal with what threatens
// them and revive each other; every client must show the same ending and be back in the lobby
// ten seconds later.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fixture.h"

namespace sb::test {
namespace {

constexpr double kMatchLimit = 420;  // seconds of game time a match may take

bots::MatchProgress& ProgressOf(World& w) {
  return *w.GetSystem<bots::MatchProgress>();
}

// The ending text with its time taken out, and the time.
std::pair<std::string, double> Split(const std::string& ending) {
  const std::string mark = "Game Time: ";
  const std::size_t at = ending.find(mark);
  if (at == std::string::npos) return {ending, -1};
  const std::size_t end = ending.find('\n', at);
  return {ending.substr(0, at) + ending.substr(end),
          std::stod(ending.substr(at + mark.size(), end - at - mark.size()))};
}

struct WholeMatch {
  BotMatch m;
  std::vector<std::size_t> playing;  // the clients still in the match
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();

  WholeMatch(int clients, bots::Escape escape, uint64_t seed = 11)
      : m({.worlds = clients, .navigation = true, .seed = seed}) {
    for (int i = 0; i < clients; ++i) {
      // As the demo plays it: into room "Bots", client 0 starts it, and once the match is over
      // the lobby is left alone (no second match).
      bots::LobbyScript script;
      script.name = "Bot " + std::to_string(i + 1);
      script.room = i == 0 ? bots::RoomChoice::Create : bots::RoomChoice::Join;
      script.roomName = "Bots";
      script.ready = true;
      script.startAt = i == 0 ? clients : 0;
      script.quitAtEnd = true;
      m.Script(i, script);
      bots::BotSettings s;
      s.escape = escape;
      m.AddBot(i, s);
      playing.push_back(i);
    }
    EXPECT_TRUE(m.Until([&] { return m.AllPlaying(); }, 15)) << m.Progress();
  }
  std::string ServerLog() const {
    std::string all;
    for (const std::string& l : m.serverLog) all += l + "\n";
    return all;
  }
  bool AllEnded() {
    return std::all_of(playing.begin(), playing.end(),
                       [&](std::size_t i) { return ProgressOf(m.world(i)).ended(); });
  }
  bool AllBack() {
    return std::all_of(playing.begin(), playing.end(),
                       [&](std::size_t i) { return ProgressOf(m.world(i)).backInLobby(); });
  }
  // Plays to the ending and ten seconds past it; prints what it cost.
  void PlayToTheEnd(const char* what) {
    if (std::getenv("SB_TRACE_BOTS"))
      m.harness.AddTicker([this](double) {
        if (std::fmod(m.harness.elapsed(), 5.0) > 0.019) return;
        std::string line = std::to_string(int(m.harness.elapsed())) + "s";
        for (std::size_t i = 0; i < m.harness.size(); ++i) {
          const bots::Bot* b = bots::Bot::Of(m.world(i));
          GameObject* a = m.avatar(i);
          Vec3 p = a ? a->transform().position() : Vec3{};
          char buf[160];
          GameObject* goal = m.world(i).ObjectById(b->goal());
          Vec3 g = goal ? goal->transform().position() : Vec3{};
          if (auto it = b->memory().items().find(b->goal()); it != b->memory().items().end())
            g = it->second.position;
          std::snprintf(buf, sizeof buf, " | %zu %s (%.0f,%.0f,%.0f) h%d %s(%.0f,%.0f) s%d", i,
                        std::string(bots::ActivityName(b->activity())).c_str(), p.x, p.y, p.z,
                        b->sight().heldKind, goal ? goal->name().c_str() : "", g.x, g.z,
                        b->follower().stuckCount());
          line += buf;
        }
        std::printf("%s\n", line.c_str());
      });
    ASSERT_TRUE(m.Until([&] { return AllEnded(); }, kMatchLimit)) << m.Progress();
    const double endedAt = m.harness.elapsed();
    ASSERT_TRUE(m.Until([&] { return AllBack(); }, 11)) << m.Progress();
    // Each client goes back ten seconds after its own ending, which came within a moment of
    // the others'.
    EXPECT_NEAR(m.harness.elapsed() - endedAt, 10, 0.5);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("[ figures ] %s: %zu clients, %.1f s of game time in %.1f s of wall time\n", what,
                m.harness.size(), m.harness.elapsed(), wall);
  }
  // Every playing client showed the same ending, and the same time within the moment the
  // finishing call took to reach it; returns that ending's text without its time.
  std::string SameEnding() {
    std::string first;
    double firstTime = -1;
    for (std::size_t i : playing) {
      auto [text, time] = Split(ProgressOf(m.world(i)).endingText());
      EXPECT_GE(time, 0) << "client " << i << " showed no ending time";
      if (first.empty()) first = text, firstTime = time;
      EXPECT_EQ(text, first) << "client " << i;
      EXPECT_NEAR(time, firstTime, 0.25) << "client " << i;
      // Every client is in the main menu again, its hub gone with the old scene.
      EXPECT_EQ(m.hub(i), nullptr) << "client " << i;
    }
    return first;
  }
};

bool CarEnding(const std::string& text) {
  return text.rfind("You fixed the car", 0) == 0;
}
bool FlareEnding(const std::string& text) {
  return text.find("flare gun") != std::string::npos;
}

TEST(WholeMatch, FourBotsRepairTheCarAndEveryClientShowsTheEnding) {
  WholeMatch w(4, bots::Escape::Car);
  w.PlayToTheEnd("the car");
  const std::string ending = w.SameEnding();
  EXPECT_TRUE(CarEnding(ending)) << ending;
  // The story: the door opened with the key, four parts brought, the counts read out.
  EXPECT_TRUE(w.m.Said("opened the locked cabin with the Key")) << w.m.Progress();
  int brought = 0;
  for (std::size_t i = 0; i < 4; ++i) brought += ProgressOf(w.m.world(i)).partsBrought();
  EXPECT_EQ(brought, 4) << w.m.Progress();
  EXPECT_TRUE(w.m.Said("3 of 3 wheels on it")) << w.m.Progress();
}

TEST(WholeMatch, ThreeBotsTakeTheFlareGunUpTheMountainAndEveryClientShowsTheEnding) {
  WholeMatch w(3, bots::Escape::Flare);
  w.PlayToTheEnd("the flare point");
  const std::string ending = w.SameEnding();
  EXPECT_TRUE(FlareEnding(ending)) << ending;
  EXPECT_TRUE(w.m.Said("took the Flare gun")) << w.m.Progress();
}

// A game that dies mid-match (its connection goes silent, its world plays on alone and
// reaches nobody): the server drops it, the others see its avatar go, and the three left
// repair the car with the valley's monsters about.
TEST(WholeMatch, AClientKilledMidMatchLeavesTheOthersToRepairTheCar) {
  WholeMatch w(4, bots::Escape::Car);
  constexpr std::size_t kVictim = 3;
  // Half a minute in, once its hands hold nothing of the escape.
  auto idle = [&] {
    const int held = bots::Bot::Of(w.m.world(kVictim))->sight().heldKind;
    return !bots::IsCarPart(held) && held != bots::kKey && held != bots::kFlareGun;
  };
  w.m.harness.RunFor(30);
  ASSERT_TRUE(w.m.Until(idle, 60)) << w.m.Progress();
  ASSERT_FALSE(w.AllEnded());
  w.m.net->Vanish(static_cast<net::PeerId>(kVictim + 1));  // peers count from 1, in join order
  bots::Bot::Of(w.m.world(kVictim))->SetEnabled(false);
  std::erase(w.playing, kVictim);
  // The room keeps its slot for the minute a rejoin may take; then its avatar goes everywhere.
  auto gone = [&] {
    for (std::size_t i : w.playing)
      if (w.m.Copy(kVictim, i)) return false;
    return true;
  };
  ASSERT_TRUE(w.m.Until([&] { return w.AllEnded() || gone(); }, 65))
      << "the others still show the killed client's avatar\n"
      << w.m.Progress() << w.ServerLog();
  EXPECT_NE(
      w.ServerLog().find("peer 4 (memory#4, \"Bot 4\", room \"Bots\" actor 4) lost its connection"),
      std::string::npos)
      << w.ServerLog();
  w.PlayToTheEnd("the car, a client killed");
  const std::string ending = w.SameEnding();
  EXPECT_TRUE(CarEnding(ending)) << ending;
}

}  // namespace
}  // namespace sb::test
