// A match of three bots with a monster among them: it hunts and strikes a bot, the bots shoot it
// and it dies, and every client sees the same blows and the same death.
#include <map>
#include <string>

#include "monsters/sxi_eyes.h"
#include "player/health.h"
#include "tests/bots/bot_match.h"

namespace sb::test {
namespace {

// Counts the blows an avatar's copy receives.
Health& HealthOf(GameObject* o) {
  return *o->GetComponent<Health>();
}

class BlowCount : public Component {
 public:
  int blows = 0;
  void Awake() override { HandleMessage(msg::ApplyDamage, &BlowCount::ApplyDamage); }
  void ApplyDamage(int32_t) { ++blows; }
};

TEST(BotHunt, AMonsterHuntsAndStrikesIsShotAndDiesOnEveryClientAlike) {
  constexpr int kBots = 3;
  BotMatch m({.worlds = kBots});
  m.Gather(true);
  ASSERT_TRUE(m.Until(
      [&] {
        for (int owner = 0; owner < kBots; ++owner)
          for (int on = 0; on < kBots; ++on)
            if (!m.Copy(owner, on)) return false;
        return m.AllPlaying();
      },
      10))
      << m.Progress();
  std::vector<GameObject*> six;
  for (int i = 0; i < kBots; ++i) {
    World& w = m.world(i);
    w.Build([&] {
      GameObject* o = w.Instantiate("SxiEyes", {9, 0, 9}, {});
      ASSERT_NE(o, nullptr);
      o->GetComponent<NetworkIdentity>()->viewId = 390;
      six.push_back(o);
    });
    for (int owner = 0; owner < kBots; ++owner) m.Copy(owner, i)->AddComponent<BlowCount>();
  }
  auto blows = [&](int owner, int on) {
    return m.Copy(owner, on)->GetComponent<BlowCount>()->blows;
  };
  auto struck = [&] {
    for (int owner = 0; owner < kBots; ++owner)
      if (blows(owner, 0) > 0) return true;
    return false;
  };
  ASSERT_TRUE(m.Until(struck, 40)) << m.Progress();
  ASSERT_TRUE(m.Until([&] { return HealthOf(six[0]).downNeedsPickup; }, 90)) << m.Progress();
  m.harness.Step(20);
  for (int on = 0; on < kBots; ++on) {
    SCOPED_TRACE(on);
    EXPECT_TRUE(HealthOf(six[on]).downNeedsPickup);
    EXPECT_FALSE(six[on]->GetComponent<SxiEyes>()->enabled());
    EXPECT_EQ(six[on]->GetComponent<Animator>()->currentState(), "Dead");
    // The same blows reached every client's copy of every avatar.
    for (int owner = 0; owner < kBots; ++owner) EXPECT_EQ(blows(owner, on), blows(owner, 0));
  }
}

}  // namespace
}  // namespace sb::test
