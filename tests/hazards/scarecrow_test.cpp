// The scarecrow: when it may move (the looks and the spawn delay), and a hunt between clients on
// the shipped valley in which its blows bring the victim down on the victim's own client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monsters/perception.h"
#include "monsters/scarecrow.h"
#include "net/messages.h"
#include "platform/ui.h"
#include "player/first_person_controller.h"
#include "tests/monsters/fixture.h"

namespace sb::test {
namespace {

// A scarecrow alone in a world without a network (which decides), for the look rules.
struct Alone : ::testing::Test {
  World w{{.echoLog = false, .captureLog = true}};
  Scarecrow* crow = nullptr;
  std::vector<double> blows;  // when the cooldown was reset
  void SetUp() override {
    GameObject& o = w.CreateObject("Scarecrow");
    o.SetTag(std::string(msg::TagEnemy));
    crow = &o.AddComponent<Scarecrow>();
    crow->attackDistance = 1.5f;
    crow->attackDamage = 10.9f;
    crow->attackRate = 2;
  }
  void Run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 50 + 0.5); ++i) {
      float before = crow->attackCooldown;
      w.Step(0.02);
      if (crow->attackCooldown > before) blows.push_back(w.time().time());
    }
  }
};

TEST_F(Alone, ItWaitsForAnAvatarBeforeItsSpawnDelayBegins) {
  Run(5);
  EXPECT_FALSE(crow->spawnDelayStarted()) << "the valley behind the menu holds no avatar";
  EXPECT_FALSE(crow->canMove);
  w.CreateObject("Avatar").SetTag(std::string(msg::TagPlayer));
  Run(3.3);
  EXPECT_TRUE(crow->canMove);
}

TEST_F(Alone, ItMaysMoveOnlyWhenTheLastOfSeveralLooksEndsAndAtThreeSecondsWhateverLooks) {
  w.CreateObject("Avatar").SetTag(std::string(msg::TagPlayer));
  w.Step(0.02);
  crow->DontMove();  // a look during the spawn delay
  Run(2.9);
  EXPECT_FALSE(crow->canMove);
  Run(0.2);
  EXPECT_TRUE(crow->canMove) << "the spawn delay ends the freeze whoever looks";
  crow->Move();
  crow->DontMove();
  EXPECT_FALSE(crow->canMove) << "looking away and back freezes it";
  crow->DontMove();  // a second player
  crow->Move();
  EXPECT_FALSE(crow->canMove) << "one of two lookers left";
  crow->Move();
  EXPECT_TRUE(crow->canMove);
  crow->Move();
  EXPECT_EQ(crow->howManyAreLookingAtMe, 0);
}

TEST_F(Alone, ItStrikesAtTheLimitOfItsReachEveryRateSecondsAndStaysIdleOnceItsVictimIsDead) {
  GameObject& a = w.CreateObject("A");
  a.SetTag(std::string(msg::TagPlayer));
  Health& h = a.AddComponent<Health>();
  a.transform().SetPosition({0, 0, 1.5f});
  Run(7.5);
  ASSERT_EQ(crow->target.get(), &a.transform());
  // No network identity here, so nothing carries the blow: the cooldown tells of each one.
  ASSERT_EQ(blows.size(), 3u) << "at its very reach it strikes";
  EXPECT_NEAR(blows[0], 3.0, 0.3) << "the first as soon as the spawn delay is over";
  EXPECT_NEAR(blows[1] - blows[0], 2.0, 0.05);
  EXPECT_NEAR(blows[2] - blows[1], 2.0, 0.05);
  h.health = 0;
  Run(2.1);
  EXPECT_EQ(crow->target.get(), nullptr) << "a blow on a dead victim ends the hunt";
  GameObject& b = w.CreateObject("B");
  b.SetTag(std::string(msg::TagPlayer));
  b.AddComponent<Health>();
  b.transform().SetPosition({0, 0, 1});
  blows.clear();
  Run(5);
  EXPECT_EQ(crow->target.get(), nullptr) << "it never picks anyone else";
  EXPECT_TRUE(blows.empty());
}

// Two clients on the shipped valley: the master (client 0) hosts without an avatar of its own,
// so the valley's scarecrow picks client 1's avatar, the only one there.
struct Stalk : ::testing::Test {
  Hunt hunt{2};
  GameObject* victim = nullptr;
  std::vector<GameObject*> crows;
  void SetUp() override {
    hunt.RetireShipped();  // the hunting kinds: the scarecrow alone stalks here
    crows = hunt.Shipped("Scarecrow");
    ASSERT_NE(crows[0], nullptr);
    ASSERT_NE(crows[1], nullptr);
    victim = hunt.Spawn(1);
    hunt.Step(20);  // the avatar is put at the start point first
  }
  void TearDown() override { EXPECT_EQ(hunt.Errors(), std::vector<std::string>{}); }
  Scarecrow& Master() { return *crows[0]->GetComponent<Scarecrow>(); }
  // Client 1's avatar stands `metres` from the scarecrow, facing it or turned away.
  void Stand(float metres, bool facing) {
    Vec3 c = crows[0]->transform().position();
    hunt.Place(1, c.x + metres, c.z);
    Face(facing ? -90.0f : 90.0f);
  }
  // Turns the victim's body as its look control would (it writes the yaw every frame).
  void Face(float yaw) {
    Quat q = Quat::Euler(0, yaw, 0);
    victim->GetComponent<FirstPersonController>()->m_MouseLook.m_CharacterTargetRot = q;
    victim->transform().SetRotation(q);
    Physics::SyncTransforms(hunt.world(1));
  }
};

TEST_F(Stalk, UnseenItWalksToItsVictimAndItsBlowsDownTheVictimOnTheVictimsOwnClient) {
  // The victim's view is shut on every client: wherever the scarecrow comes round to strike, it
  // is never looked at here.
  for (int j = 0; j < 2; ++j)
    hunt.Copy(1, j)->transform().Find("View")->gameObject().SetActive(false);
  Stand(8, false);
  hunt.RunFor(3.2);
  ASSERT_EQ(Master().target.get(), &hunt.Copy(1, 0)->transform());
  for (int j = 0; j < 2; ++j) HealthOf(hunt.Copy(1, j)).health = 40;
  // The hub's blood overlay, which the bare hub here lacks, is what makes a player's Health
  // react as a player's (down, bleeding) rather than a monster's.
  HealthOf(victim).bloodVisual = &hunt.world(1).CreateObject("Blood").AddComponent<Image>();
  Vec3 from = crows[0]->transform().position();
  ASSERT_TRUE(hunt.Until([&] { return HealthOf(victim).health < 40; }, 12))
      << "the blow reaches the victim's own client";
  EXPECT_GT(Distance(crows[0]->transform().position(), from), 5) << "it walked";
  ASSERT_TRUE(hunt.Until([&] { return HealthOf(victim).downNeedsPickup; }, 6))
      << "its second blow brings the victim down where the victim plays";
  hunt.Step(5);
  EXPECT_EQ(Master().target.get(), nullptr) << "idle once its victim has no health left";
  EXPECT_LT(Distance(crows[1]->transform().position(), crows[0]->transform().position()), 1)
      << "the other client sees it where the master moved it";
}

TEST_F(Stalk, WhileItsVictimLooksAtItItStandsAndStrikesNot) {
  Stand(8, false);
  hunt.RunFor(3.2);
  Face(-90);  // turns to it once it may move (a look from before then does not hold it)
  hunt.RunFor(0.3);
  EXPECT_GE(Master().howManyAreLookingAtMe, 1) << "the master counts the victim's view";
  EXPECT_GE(crows[1]->GetComponent<Scarecrow>()->howManyAreLookingAtMe, 1) << "so does its own";
  Vec3 at = crows[0]->transform().position();
  hunt.RunFor(3);
  EXPECT_LT(Distance(crows[0]->transform().position(), at), 0.05f);
  EXPECT_EQ(HealthOf(victim).health, 100);
  Face(90);  // looks away
  hunt.RunFor(1.5);
  EXPECT_EQ(Master().howManyAreLookingAtMe, 0);
  EXPECT_GT(Distance(crows[0]->transform().position(), at), 0.5f) << "it moves again at once";
}

}  // namespace
}  // namespace sb::test
