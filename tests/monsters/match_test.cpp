// Whole hunts between clients on the shipped valley: the master decides and every client sees
// the same blows, deaths and ending; a hunted player walking out; the master leaving or its
// link cut in the middle of a hunt. Tests that need a monster where the players are place
// their own in the clearing in the valley's middle and take the valley's own out of play.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "monsters/perception.h"
#include "monsters/rino_monster.h"
#include "monsters/small_mutant.h"
#include "monsters/sxi_eyes.h"
#include "monsters/vladimir.h"
#include "net/outcome.h"
#include "platform/ui.h"

namespace sb::test {
namespace {

// Remembers when the blows on an avatar's copy arrived (game seconds).
class Blows : public Component {
 public:
  std::vector<double> at;
  void Awake() override { HandleMessage(msg::ApplyDamage, &Blows::ApplyDamage); }
  void ApplyDamage(int32_t) { at.push_back(world().time().time()); }
};

// The clearing in the valley's middle, and a spot north, out of its sight, where the players wait.
constexpr float kX = -8, kZ = -4;
constexpr float kWaitX = 0, kWaitZ = 60;

struct Match : ::testing::Test {
  Hunt hunt{3};
  GameObject* own[3] = {};
  void SetUp() override {
    for (int i = 0; i < 3; ++i) own[i] = hunt.Spawn(i);
    hunt.Step(10);
    for (int i = 0; i < 3; ++i) hunt.Place(i, kWaitX + 4 * i, kWaitZ);
    hunt.Step(10);
  }
  void TearDown() override { EXPECT_EQ(hunt.Errors(), std::vector<std::string>{}); }
  // Every copy of client i's avatar gets `health` to spare for a long hunt.
  void Hardy(int i, float health) {
    for (int j = 0; j < 3; ++j) {
      Health& h = HealthOf(hunt.Copy(i, j));
      h.maxHealth = h.health = health;
    }
  }
};

TEST_F(Match, ABlowOnTheMasterReachesEveryClientsCopyOfTheVictimAndOnlyTheMasterMovesIt) {
  hunt.RetireShipped();
  auto six = hunt.Monster("SxiEyes", kX, kZ);
  hunt.Step(5);
  hunt.Place(1, kX + 1.5f, kZ);
  ASSERT_TRUE(hunt.Until([&] { return HealthOf(hunt.Copy(1, 1)).health < 100; }, 3));
  hunt.Step(5);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(HealthOf(hunt.Copy(1, j)).health, 80) << j;
  EXPECT_EQ(six[0]->GetComponent<SxiEyes>()->target.get(), &hunt.Copy(1, 0)->transform());
  for (int j = 1; j < 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_FALSE(six[j]->GetComponent<NavMeshAgent>()->enabled());
    EXPECT_LT(Distance(six[j]->transform().position(), six[0]->transform().position()), 0.5f);
    // Every copy shows the blow it was told of.
    EXPECT_EQ(six[j]->GetComponent<Animator>()->currentState().rfind("Attack", 0), 0u);
  }
}

TEST_F(Match, TheHuntedPlayerWalkingOutIsDroppedForTheOtherAndANewcomerStealsNothing) {
  hunt.RetireShipped();
  auto vlad = hunt.Monster("Vladimir", kX, kZ);
  hunt.Step(5);
  Vladimir& master = *vlad[0]->GetComponent<Vladimir>();
  hunt.Place(1, kX + 6, kZ);
  hunt.Place(2, kX, kZ + 7);
  ASSERT_TRUE(hunt.Until([&] { return master.vision->enemiesInside.size() == 2; }, 2));
  Transform* hunted = master.target.get();
  ASSERT_NE(hunted, nullptr);
  int who = hunted == &hunt.Copy(1, 0)->transform() ? 1 : 2;
  int other = 3 - who;
  hunt.Place(0, kX + 2, kZ + 2);  // the nearest of all now, and it takes nobody's place
  hunt.Step(10);
  EXPECT_EQ(master.target.get(), hunted);
  hunt.Place(who, kWaitX, kWaitZ);
  ASSERT_TRUE(hunt.Until([&] { return master.target.get() != hunted; }, 2));
  Transform* now = master.target.get();
  EXPECT_TRUE(now == &hunt.Copy(other, 0)->transform() || now == &hunt.Copy(0, 0)->transform());
}

// The mend: a monster's death reaches every client's copy, whether the damage came by remote
// call (shots) or only on the master (an explosion hurts the objects its client owns). The
// valley's own three that stay dead.
// Shotgun rounds as the game fires them, `total` damage from each shooter: the shooter stands
// beside the monster (its copy of it) with the shotgun in hand, and fires eight pellets of 12
// a round, a round every 0.9 s (the server relays no hit that a weapon in hand could not make).
struct Shot {
  int shooter;
  GameObject* monster;
  int32_t total;
};
void Shoot(Match& m, std::vector<Shot> shots) {
  for (const Shot& s : shots) {
    m.Hardy(s.shooter, 1e5f);  // the monster strikes back; the shooter stays on its feet
    const Vec3 at = s.monster->transform().position();
    m.hunt.Place(s.shooter, at.x + 2, at.z);
    m.own[s.shooter]->GetComponent<NetworkIdentity>()->Call(msg::ChangeEquipment, RpcTarget::All,
                                                            int32_t{1});
  }
  for (bool more = true; more;) {
    m.hunt.RunFor(0.9);  // the places and the hands reach the server; a round is ready
    more = false;
    for (Shot& s : shots)
      for (int pellet = 0; pellet < 8 && s.total > 0; ++pellet, s.total -= 12)
        s.monster->GetComponent<NetworkIdentity>()->Call(msg::ApplyDamage, RpcTarget::All,
                                                         int32_t{12});
    for (const Shot& s : shots) more = more || s.total > 0;
  }
}

TEST_F(Match, MonstersKilledOnTheMasterDieEverywhereAndEveryClientShowsTheSameEnding) {
  auto rino = hunt.Shipped("RinoMonster");
  auto six = hunt.Shipped("SxiEyes");
  auto vlad = hunt.Shipped("Vladimir");
  for (auto* list : {&rino, &six, &vlad})
    for (GameObject* m : *list) ASSERT_NE(m, nullptr);
  std::vector<GameManager*> endings;
  std::vector<Text*> lines;
  for (int i = 0; i < 3; ++i) {
    World& w = hunt.world(i);
    GameObject& hub = w.CreateObject("Ending");
    GameManager& gm = hub.AddComponent<GameManager>();
    gm.mutants = {rino[i], six[i], vlad[i]};
    endings.push_back(&gm);
    GameObject& note = w.CreateObject("Notification");
    lines.push_back(&note.AddComponent<Text>());
    note.AddComponent<NotificationController>().uiText = lines.back();
  }
  hunt.Step(5);
  // Shots from two players, and an explosion beside the rhino on the master alone.
  Shoot(*this, {{2, six[2], 260}, {1, vlad[1], 700}});
  HealthOf(rino[0]).ApplyDamage(3333);
  hunt.Step(20);
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    for (GameObject* m : {rino[j], six[j], vlad[j]}) {
      SCOPED_TRACE(m->name());
      EXPECT_TRUE(HealthOf(m).downNeedsPickup);
      EXPECT_FALSE(m->GetComponent<MonsterBehaviour>()->enabled());
      EXPECT_EQ(m->GetComponent<Animator>()->currentState(), "Dead");
    }
    EXPECT_TRUE(endings[j]->AllMutantsDown());
  }
  for (int j = 0; j < 3; ++j) endings[j]->FinishedTheGame(0);
  hunt.Step(2);
  for (int j = 0; j < 3; ++j)
    EXPECT_EQ(lines[j]->text.rfind("You fixed the car, You killed the monsters. You escaped.", 0),
              0u)
        << j << ": " << lines[j]->text;
  // Their bodies lie, then vanish; none rises again, and no copy hunts again.
  hunt.RunFor(7);
  for (int j = 0; j < 3; ++j)
    for (GameObject* m : {rino[j], six[j], vlad[j]})
      EXPECT_FALSE(m->GetComponent<MonsterBehaviour>()->enabled()) << j << " " << m->name();
  EXPECT_EQ(rino[0]->transform().position(), msg::kParking);
}

TEST_F(Match, TheSmallMutantComesBackOnEveryClientAtItsRespawnPoint) {
  auto mutant = hunt.Shipped("SmallMutant");
  ASSERT_NE(mutant[0], nullptr);
  Vec3 spawn = hunt.world(0).Find("MonsterSpawns/SmallMutant")->transform().position();
  EXPECT_EQ(HealthOf(mutant[0]).respawnPoint.get(),
            &hunt.world(0).Find("MonsterSpawns/SmallMutant")->transform());
  // It walks off to roam first.
  ASSERT_TRUE(
      hunt.Until([&] { return Distance(mutant[0]->transform().position(), spawn) > 3; }, 5));
  Shoot(*this, {{2, mutant[2], 150}});
  hunt.Step(10);
  for (int j = 0; j < 3; ++j) {
    EXPECT_FALSE(mutant[j]->GetComponent<SmallMutant>()->enabled()) << j;
    EXPECT_FALSE(HealthOf(mutant[j]).downNeedsPickup) << j;  // it does not count as killed
  }
  ASSERT_TRUE(hunt.Until([&] { return mutant[0]->GetComponent<SmallMutant>()->enabled(); }, 7));
  EXPECT_LT(Distance(mutant[0]->transform().position(), spawn), 0.5f);
  hunt.Step(15);  // the others hear of it through the end of their own "Dead" and the sync
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_TRUE(mutant[j]->GetComponent<SmallMutant>()->enabled());
    EXPECT_EQ(HealthOf(mutant[j]).health, HealthOf(mutant[j]).maxHealth);
    EXPECT_LT(Distance(mutant[j]->transform().position(), mutant[0]->transform().position()), 0.6f);
  }
}

// The master goes mid-hunt, by leaving or by its link being cut (its device silent, its
// connection not timed out yet): the new master's copy carries on from what it knows (its
// target, the cooldown of the last blow it was told of) without an early blow, within two
// seconds of the master's last word.
struct MasterGoes : Match, ::testing::WithParamInterface<bool> {};  // true: the link is cut

INSTANTIATE_TEST_SUITE_P(Match, MasterGoes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LinkCut" : "Leaves"; });

TEST_P(MasterGoes, MidHuntAndTheNewMastersCopyCarriesTheHuntOn) {
  hunt.RetireShipped();
  auto six = hunt.Monster("SxiEyes", kX, kZ);
  hunt.Step(5);
  Hardy(1, 5000);
  std::vector<Blows*> blows;
  for (int j = 1; j < 3; ++j) blows.push_back(&hunt.Copy(1, j)->AddComponent<Blows>());
  hunt.Place(1, kX + 8, kZ - 2);  // within sight, out of reach: it walks in
  SxiEyes& first = *six[0]->GetComponent<SxiEyes>();
  ASSERT_TRUE(hunt.Until([&] { return blows[1]->at.size() >= 2; }, 10));
  EXPECT_EQ(first.target.get(), &hunt.Copy(1, 0)->transform());
  SxiEyes& next = *six[1]->GetComponent<SxiEyes>();
  EXPECT_EQ(next.target.get(), &hunt.Copy(1, 1)->transform());
  // Just after a blow: the old master leaves.
  std::size_t before = blows[1]->at.size();
  ASSERT_TRUE(hunt.Until([&] { return blows[1]->at.size() > before; }, 3));
  double lastBlow = blows[1]->at.back();
  if (GetParam())
    hunt.sim.net->Silence(1);  // the master's connection, the first the network handed out
  else
    hunt.sim.client(0).LeaveRoom();
  ASSERT_TRUE(hunt.Until([&] { return Network::Get(hunt.world(1))->IsMasterClient(); }, 2));
  EXPECT_EQ(hunt.sim.ServerLogged("fell silent"), GetParam());
  // The player steps back out of reach: the new master's copy walks after it at once.
  hunt.Place(1, kX + 7, kZ + 4);
  hunt.Step(3);
  EXPECT_TRUE(six[1]->GetComponent<NavMeshAgent>()->enabled());
  EXPECT_EQ(next.target.get(), &hunt.Copy(1, 1)->transform());
  Vec3 from = six[1]->transform().position();
  ASSERT_TRUE(hunt.Until([&] { return blows[1]->at.size() > before + 1; }, 6));
  EXPECT_GT(Distance(six[1]->transform().position(), from), 1.0f);
  // No blow came before the cooldown of the last one the old master struck had run out.
  EXPECT_GE(blows[1]->at.back() - lastBlow, next.attackRate - 0.05);
  // The remaining client sees the new master's blows and its monster follows the new master.
  EXPECT_EQ(blows[0]->at.size(), blows[1]->at.size());
  hunt.Step(10);
  EXPECT_LT(Distance(six[2]->transform().position(), six[1]->transform().position()), 0.6f);
  EXPECT_FALSE(six[2]->GetComponent<NavMeshAgent>()->enabled());
}

// The camp's alarm (the valley's EnemyFind): its volume around the camp senses the monsters'
// bodies alone, so the exclamation shows while a monster is at the camp, for a player there or
// anywhere else, and a player walking in shows nothing.
TEST(CampAlarm, ShowsWhileAMonsterIsAtTheCampAndNotForThePlayers) {
  Hunt hunt(1);
  hunt.Spawn(0);
  hunt.Step(5);
  World& w = hunt.world(0);
  Text& alarm = *w.Find("EnemyFind/ExCanvas/ExclamationText")->GetComponent<Text>();
  const Vec3 camp = w.Find("EnemyFind")->transform().position();
  hunt.Place(0, camp.x + 3, camp.z);
  hunt.Step(10);
  EXPECT_FALSE(alarm.enabled()) << "a player is no alarm";
  GameObject* six = hunt.Shipped("SxiEyes")[0];
  ASSERT_NE(six, nullptr);
  auto put = [&](float x, float z) {
    six->transform().SetPosition(hunt.Spot(x, z));
    Physics::SyncTransforms(w);
  };
  put(camp.x - 8, camp.z);
  ASSERT_TRUE(hunt.Until([&] { return alarm.enabled(); }, 1));
  put(camp.x, camp.z + 90);
  ASSERT_TRUE(hunt.Until([&] { return !alarm.enabled(); }, 1));
  EXPECT_EQ(hunt.Errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace sb::test
