// A match of three bots on the shipped valley: the valley's six-eyed monster comes to the camp,
// hunts and strikes a bot, the bots shoot it and it dies, and every client sees the same blows
// and the same death.
#include <map>
#include <string>

#include "monsters/sxi_eyes.h"
#include "net/messages.h"
#include "platform/navigation.h"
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
    GameObject* spawn = m.world(i).Find("MonsterSpawns/SxiEyes");
    ASSERT_NE(spawn, nullptr);
    six.push_back(&spawn->transform().Find("SxiEyes")->gameObject());
    for (int owner = 0; owner < kBots; ++owner) m.Copy(owner, i)->AddComponent<BlowCount>();
  }
  // Weakened on every copy, so that the bots' first pistol rounds can kill it and the test stays
  // short; the master brings it to the camp, and the others see it there by the object sync.
  for (GameObject* m6 : six) HealthOf(m6).health = 60;
  GameObject* start = m.world(0).Find(msg::GameStartPoint);
  ASSERT_TRUE(
      six[0]->GetComponent<NavMeshAgent>()->Warp(start->transform().position() + Vec3{10, 0, 6}));
  auto blows = [&](int owner, int on) {
    return m.Copy(owner, on)->GetComponent<BlowCount>()->blows;
  };
  auto struck = [&] {
    for (int owner = 0; owner < kBots; ++owner)
      if (blows(owner, 0) > 0) return true;
    return false;
  };
  ASSERT_TRUE(m.Until(struck, 15)) << m.Progress();
  ASSERT_TRUE(m.Until([&] { return HealthOf(six[0]).downNeedsPickup; }, 30)) << m.Progress();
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
