// A match of three bots on the shipped valley: the valley's six-eyed monster comes to the camp,
// hunts and strikes a bot, the bots shoot it and it dies, and every client sees the same blows
// and the same death, as the bots' progress lines tell them.
#include <algorithm>
#include <string>
#include <vector>

#include "monsters/sxi_eyes.h"
#include "net/messages.h"
#include "platform/navigation.h"
#include "player/health.h"
#include "tests/bots/bot_match.h"

namespace sb::test {
namespace {

Health& HealthOf(GameObject* o) {
  return *o->GetComponent<Health>();
}

// Counts the damage an avatar's copy receives: the monster's blows (of its attack damage) apart
// from the bots' rounds.
class BlowCount : public Component {
 public:
  int damage = 0;
  int blows = 0;
  void Awake() override { HandleMessage(msg::ApplyDamage, &BlowCount::ApplyDamage); }
  void ApplyDamage(int32_t amount) {
    ++damage;
    if (amount == kSixEyesBlow) ++blows;
  }
  static constexpr int32_t kSixEyesBlow = 20;  // the shipped SxiEyes' attackDamage
};

// Counts the attacks a monster's copy is told to play.
class AttackCount : public Component {
 public:
  int attacks = 0;
  void Awake() override { HandleMessage(msg::AnimPlay, &AttackCount::AnimPlay); }
  void AnimPlay(std::string state) {
    if (state.rfind(msg::kAttackState, 0) == 0) ++attacks;
  }
};

TEST(BotHunt, AMonsterHuntsAndStrikesIsShotAndDiesOnEveryClientAlike) {
  constexpr int kBots = 3;
  BotMatch m({.worlds = kBots});
  // Bots that stand their ground: one without a firearm would keep its distance, and the
  // monster, walking, would never reach it.
  m.Gather(false);
  bots::BotSettings standing = BotMatch::Helper();
  standing.fleeWithin = 0;
  for (int i = 0; i < kBots; ++i) m.AddBot(i, standing);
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
    six.back()->AddComponent<AttackCount>();
    for (int owner = 0; owner < kBots; ++owner) m.Copy(owner, i)->AddComponent<BlowCount>();
  }
  ASSERT_EQ(six[0]->GetComponent<SxiEyes>()->attackDamage, BlowCount::kSixEyesBlow);
  // The master brings it to the camp, and the others see it there by the object sync.
  GameObject* start = m.world(0).Find(msg::GameStartPoint);
  ASSERT_TRUE(
      six[0]->GetComponent<NavMeshAgent>()->Warp(start->transform().position() + Vec3{10, 0, 6}));
  auto attacks = [&](int on) { return six[on]->GetComponent<AttackCount>()->attacks; };
  auto blows = [&](int owner, int on) {
    return m.Copy(owner, on)->GetComponent<BlowCount>()->blows;
  };
  auto damage = [&](int owner, int on) {
    return m.Copy(owner, on)->GetComponent<BlowCount>()->damage;
  };
  auto struck = [&] {
    for (int on = 0; on < kBots; ++on)
      if (attacks(on) == 0) return false;
    for (int owner = 0; owner < kBots; ++owner)
      if (blows(owner, 0) > 0) return true;
    return false;
  };
  ASSERT_TRUE(m.Until(struck, 20)) << m.Progress();
  // Weakened on every copy once it has struck, so that the bots' next pistol round kills it and
  // the test stays short.
  for (GameObject* m6 : six) HealthOf(m6).health = std::min(HealthOf(m6).health, 1.0f);
  ASSERT_TRUE(m.Until([&] { return HealthOf(six[0]).downNeedsPickup; }, 30)) << m.Progress();
  m.harness.Step(20);
  for (int on = 0; on < kBots; ++on) {
    SCOPED_TRACE(on);
    EXPECT_TRUE(HealthOf(six[on]).downNeedsPickup);
    EXPECT_FALSE(six[on]->GetComponent<SxiEyes>()->enabled());
    EXPECT_EQ(six[on]->GetComponent<Animator>()->currentState(), "Dead");
    // The same attacks played and the same blows and rounds reached every client's copy of every
    // avatar.
    EXPECT_EQ(attacks(on), attacks(0));
    for (int owner = 0; owner < kBots; ++owner) {
      EXPECT_EQ(blows(owner, on), blows(owner, 0));
      EXPECT_EQ(damage(owner, on), damage(owner, 0));
    }
    EXPECT_TRUE(m.Said("Bot " + std::to_string(on + 1) + " the SxiEyes died")) << m.Progress();
  }
  EXPECT_TRUE(m.Said("shoots at the SxiEyes")) << m.Progress();
  EXPECT_TRUE(m.Said("is struck by the SxiEyes (health ")) << m.Progress();
}

}  // namespace
}  // namespace sb::test
