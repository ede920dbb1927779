// The first minute of a match on the shipped valley, as a new player lives it: one who stays at
// the camp where the match put them, doing nothing, is not struck by any monster in the first
// 90 s while the monsters hunt as the master client decides; and the first message the player
// reads says what the way out is.
#include <cmath>
#include <cstdio>
#include <map>

#include "bot_match.h"
#include "monsters/scarecrow.h"
#include "player/health.h"

namespace sb::test {
namespace {

constexpr double kQuietSeconds = 90;

class FirstMinute : public ::testing::TestWithParam<uint64_t> {};

TEST_P(FirstMinute, APlayerWhoStaysAtTheCampIsNotStruckAndFirstReadsTheWayOut) {
  BotMatch m({.worlds = 1, .seed = GetParam()});
  m.Gather(false);
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 10)) << m.Progress();
  GameObject* me = m.avatar(0);
  Health& h = *me->GetComponent<Health>();
  const Vec3 start = me->transform().position();
  const double begun = m.world(0).time().time();
  float lowest = h.health;
  // How near each monster came, to say where the quiet ends should it end.
  std::map<std::string, float> nearest;
  auto watch = [&](GameObject& g) {
    float d = Distance(g.transform().position(), me->transform().position());
    auto [it, fresh] = nearest.try_emplace(g.name(), d);
    if (!fresh) it->second = std::min(it->second, d);
  };
  m.Until(
      [&] {
        lowest = std::min(lowest, h.health);
        for (Health* other : m.world(0).FindObjectsOfType<Health>())
          if (&other->gameObject() != me) watch(other->gameObject());
        for (Scarecrow* s : m.world(0).FindObjectsOfType<Scarecrow>()) watch(s->gameObject());
        return m.world(0).time().time() - begun >= kQuietSeconds;
      },
      kQuietSeconds + 1);
  std::string approach;
  for (auto& [name, d] : nearest) approach += name + " " + std::to_string(std::lround(d)) + " m; ";
  std::printf("seed %llu, nearest approach in %.0f s: %s\n",
              static_cast<unsigned long long>(GetParam()), kQuietSeconds, approach.c_str());
  // The player never moved: this is the camp as the match left them.
  EXPECT_LT(bots::HorizontalDistance(me->transform().position(), start), 1.0f);
  EXPECT_FALSE(m.Said("is struck by")) << m.Progress();
  EXPECT_EQ(lowest, h.maxHealth) << m.Progress();
  // The first thing the message line told them is the way out.
  const std::string read = "Bot 1 reads \"";
  std::string first;
  for (const std::string& l : m.progress)
    if (first.empty() && l.rfind(read, 0) == 0) first = l.substr(read.size());
  EXPECT_EQ(first, "Need a car to escape.\"") << m.Progress();
}

INSTANTIATE_TEST_SUITE_P(Seeds, FirstMinute, ::testing::Values(1, 2, 3, 4, 5, 6));

}  // namespace
}  // namespace sb::test
