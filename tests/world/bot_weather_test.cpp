// Bots in a match feel the weather and the cold as a player would, and say so: the master's
// blizzard reaches every bot at the same moment, and frost on the view is told with the
// temperature the view shows.
#include <string>
#include <vector>

#include "tests/bots/bot_match.h"
#include "world/blizzard_system.h"
#include "world/cold_system.h"

namespace sb::test {
namespace {

// When each bot said a line containing `what` first; -1 when it never did.
std::vector<double> SaidAt(const std::vector<std::pair<double, std::string>>& lines,
                           std::size_t bots, const std::string& what) {
  std::vector<double> at(bots, -1);
  for (const auto& [t, line] : lines)
    for (std::size_t i = 0; i < bots; ++i)
      if (at[i] < 0 && line.rfind("Bot " + std::to_string(i + 1) + " " + what, 0) == 0) at[i] = t;
  return at;
}

TEST(BotWeather, EveryBotIsCaughtInTheMastersBlizzardAtOnceAndSeesItsFrost) {
  BotMatch m({.worlds = 3});
  std::vector<std::pair<double, std::string>> lines;
  for (std::size_t i = 0; i < 3; ++i)
    bots::MatchProgress::Install(m.world(i), [&, i](double t, const std::string& line) {
      lines.emplace_back(t, "Bot " + std::to_string(i + 1) + " " + line);
    });
  m.Gather(true);
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 20)) << m.Progress();
  m.harness.Step(10);

  m.world(0).FindObjectOfType<BlizzardSystem>()->nextBlizzard = 0;
  ASSERT_TRUE(m.Until(
      [&] {
        for (double t : SaidAt(lines, 3, "is caught in a blizzard (T: "))
          if (t < 0) return false;
        return true;
      },
      2))
      << m.Progress();
  std::vector<double> caught = SaidAt(lines, 3, "is caught in a blizzard (T: ");
  for (double t : caught) EXPECT_NEAR(t, caught[0], 0.061) << "three frames at most apart";

  ColdSystem& cold = *m.avatar(2)->GetComponent<ColdSystem>();
  cold.currentTemperature = -10;
  cold.updateTemperature = 0;
  m.harness.Step(2);
  std::vector<double> frost = SaidAt(lines, 3, "sees frost creep over the view (T: -10");
  EXPECT_LT(frost[0], 0);
  EXPECT_LT(frost[1], 0);
  EXPECT_GT(frost[2], 0) << m.Progress();
}

}  // namespace
}  // namespace sb::test
