// The escape objectives on the shipped valley, with real clients in a room: the car's repair and
// its messages, the locked door, the flare point, the hints and notes, and the mountain's cold.
#include <algorithm>
#include <cmath>

#include "fixture.h"
#include "platform/animation.h"
#include "world/cold_system.h"
#include "world/gora.h"

namespace sb::test {
namespace {

using namespace objective_text;

CarParts* Car(EscapeMatch& e, std::size_t i) {
  return e.On<CarParts>(i, "Car/CarTrigger");
}

int WheelsShown(EscapeMatch& e, std::size_t i) {
  int n = 0;
  for (const Ref<GameObject>& w : Car(e, i)->wheels) n += w && w->activeSelf();
  return n;
}

// Brings item `viewId` to the car as player i and comes away again.
void Bring(EscapeMatch& e, std::size_t i, int viewId) {
  e.Give(i, viewId);
  e.Visit(i, e.AtCar());
}

TEST(CarRepair, GasolineFirstThenThreeWheelsCountsDownToTheEndingOnEveryClient) {
  EscapeMatch e(3);
  Bring(e, 0, kGasolineItem);
  EXPECT_EQ(e.Take(0), std::vector<std::string>{NeedWheels(3)});
  EXPECT_EQ(NeedWheels(3), "Need 3 more wheel(s)");
  Bring(e, 0, kShedWheel);
  EXPECT_EQ(e.Take(0), std::vector<std::string>{"Need 2 more wheel(s)"});
  Bring(e, 1, kEastWheel);  // another player's part counts the same
  EXPECT_EQ(e.Take(1), std::vector<std::string>{"Need 1 more wheel(s)"});
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Car(e, i)->lastWheel, 2) << i;
    EXPECT_TRUE(Car(e, i)->gasoline) << i;
    EXPECT_EQ(WheelsShown(e, i), 2) << i;
    EXPECT_FALSE(e.Manager(i)->gameFinished) << i;
    EXPECT_TRUE(e.Take(i).empty() || i == 2) << i;  // nobody else heard the counts
  }
  e.Take(2);

  Bring(e, 0, kNorthWestWheel);
  for (std::size_t i = 0; i < 3; ++i) {
    GameManager* gm = e.Manager(i);
    ASSERT_TRUE(gm->gameFinished) << i;
    EXPECT_EQ(WheelsShown(e, i), 3) << i;
    // Ending 0 (1 when every listed monster is down); the car shows no message of its own.
    const std::vector<std::string> lines = e.Take(i);
    ASSERT_EQ(lines.size(), 1u) << i;
    const int shown = GameManager::MappedEnding(0, gm->AllMutantsDown());
    EXPECT_EQ(lines[0], GameManager::EndingText(shown, gm->timeSpentInGame)) << i;
  }
  // The parts are used up: parked everywhere, no hands hold them.
  for (int id : {kGasolineItem, kShedWheel, kEastWheel, kNorthWestWheel})
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(e.Item(i, id)->GetComponent<Item>()->taken()) << id << " on " << i;
      EXPECT_EQ(e.Shown(0, i), -1);
      EXPECT_EQ(e.Shown(1, i), -1);
    }
  EXPECT_EQ(e.Held(0), nullptr);
}

void SetCar(EscapeMatch& e, int wheels, bool gas) {
  for (std::size_t i = 0; i < e.shown.size(); ++i) {
    Car(e, i)->lastWheel = wheels;
    Car(e, i)->gasoline = gas;
  }
}

// What the car tells the player who walks up with a part, something else or nothing, for each
// state of the repair; only that player hears it, and only parts are used up.
TEST(CarRepair, TellsTheVisitorWhatIsMissingAndUsesUpOnlyParts) {
  EscapeMatch e(2);
  struct Case {
    int held;  // view id, 0 for empty hands
    int wheels;
    bool gas;
    std::string said;  // "" for nothing
    bool usedUp;
  };
  const Case cases[] = {
      {0, 0, false, "Mhm... We need wheels & gasoline since we are missing 3", false},
      {0, 1, true, "Mhm... We need wheels since we are missing 2", false},
      {0, 3, false, kNowGasoline, false},
      {0, 3, true, "", false},
      {kPistolItem, 1, false, "Mhm... We need wheels & gasoline since we are missing 2", false},
      {kKeyItem, 2, true, "Mhm... We need wheels since we are missing 1", false},
      {kShedWheel, 0, false, "Need gasoline & 2 more wheel(s)", true},
      {kEastWheel, 2, false, "We have wheels, now need gas.", true},
      // A wheel beyond the three fitted is used up; the car stays as it is.
      {kNorthWestWheel, 3, false, "We have wheels, now need gas.", true},
      {kGasolineItem, 1, false, "Need 2 more wheel(s)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("held " + std::to_string(c.held) + ", " + std::to_string(c.wheels) +
                 " wheels, gas " + std::to_string(c.gas));
    SetCar(e, c.wheels, c.gas);
    if (c.held) e.Give(0, c.held);
    const int kind = c.held ? e.Item(0, c.held)->GetComponent<Item>()->id : -1;
    e.Visit(0, e.AtCar());
    std::vector<std::string> said = e.Take(0);
    if (c.said.empty())
      EXPECT_TRUE(said.empty()) << said.front();
    else
      EXPECT_EQ(said, std::vector<std::string>{c.said});
    EXPECT_TRUE(e.Take(1).empty());  // the other player heard nothing
    for (std::size_t on = 0; on < 2; ++on) {
      EXPECT_EQ(e.Shown(0, on), c.usedUp || !c.held ? -1 : kind) << on;
      if (c.held) {
        EXPECT_TRUE(e.Item(on, c.held)->GetComponent<Item>()->taken()) << on;
      }
    }
    EXPECT_EQ(e.Held(0) != nullptr, c.held && !c.usedUp);
    const bool gas = c.gas || c.held == kGasolineItem;
    const int wheels = std::min(3, c.wheels + (kind == msg::kItemWheel));
    for (std::size_t on = 0; on < 2; ++on) {
      EXPECT_EQ(Car(e, on)->lastWheel, wheels) << on;
      EXPECT_EQ(Car(e, on)->gasoline, gas) << on;
      EXPECT_FALSE(e.Manager(on)->gameFinished) << on;
    }
    if (GameObject* held = e.Held(0)) {  // put back what was not used up
      held->GetComponent<Item>()->Drop(e.avatar(0)->transform().position());
      e.avatar(0)->GetComponentInChildren<UseObjects>(true)->Reset();
      e.m.harness.Step(3);
    }
  }
}

TEST(CarRepair, APartBroughtTwiceCountsOnceAndAPartAfterTheRepairChangesNoEnding) {
  EscapeMatch e(2);
  Bring(e, 0, kShedWheel);
  EXPECT_EQ(e.Take(0), std::vector<std::string>{"Need gasoline & 2 more wheel(s)"});
  // Back at the car with empty hands: nothing more is counted.
  e.Visit(0, e.AtCar());
  EXPECT_EQ(e.Take(0),
            std::vector<std::string>{"Mhm... We need wheels & gasoline since we are missing 2"});
  for (std::size_t on = 0; on < 2; ++on) EXPECT_EQ(Car(e, on)->lastWheel, 1) << on;

  Bring(e, 0, kGasolineItem);
  Bring(e, 0, kNorthWestWheel);
  e.Give(1, kEastWheel);
  e.Put(1, e.Away(e.AtCar()));  // a few steps off, then in
  e.m.harness.RunFor(0.2);
  e.Put(1, e.AtCar());
  ASSERT_TRUE(
      e.m.Until([&] { return e.Manager(0)->gameFinished && e.Manager(1)->gameFinished; }, 2));
  const double endedAt = e.m.harness.elapsed();
  const float first[2] = {e.Manager(0)->timeSpentInGame, e.Manager(1)->timeSpentInGame};
  e.Take(0), e.Take(1);
  // A part brought in the last seconds: the room's ending stands on every client, with its
  // text and time, and the main scene still comes back ten seconds after it.
  e.m.harness.RunFor(3);
  e.world(0)
      .Find("Car/CarTrigger")
      ->GetComponent<NetworkIdentity>()
      ->Call(msg::RpcSyncWheels, RpcTarget::All, true);
  e.m.harness.Step(5);
  for (std::size_t on = 0; on < 2; ++on) {
    GameManager* gm = e.Manager(on);
    EXPECT_EQ(gm->timeSpentInGame, first[on]) << on;
    EXPECT_EQ(e.Take(on), std::vector<std::string>{}) << on;
    EXPECT_EQ(gm->roomEnding(), GameManager::MappedEnding(0, gm->AllMutantsDown())) << on;
  }
  ASSERT_TRUE(e.m.Until([&] { return !e.m.hub(0) || !e.m.hub(0)->isActiveAndEnabled(); }, 12));
  EXPECT_NEAR(e.m.harness.elapsed() - endedAt, 10, 0.3);
}

TEST(CarRepair, TwoPlayersReachingTheCarInOneFrameEachCountTheirOwnWheel) {
  EscapeMatch e(3);
  e.Give(0, kShedWheel);
  e.Give(1, kEastWheel);
  Vec3 at = e.AtCar();
  e.Put(0, e.Away(at));  // both a few steps off, then in at once
  e.Put(1, e.Away(at + Vec3{0, 0, 1.0f}));
  e.m.harness.RunFor(0.2);
  e.Put(0, at);
  e.Put(1, at + Vec3{0, 0, 1.0f});
  e.m.harness.RunFor(0.5);
  // Each sender had handled only its own call when it spoke.
  EXPECT_EQ(e.Take(0), std::vector<std::string>{"Need gasoline & 2 more wheel(s)"});
  EXPECT_EQ(e.Take(1), std::vector<std::string>{"Need gasoline & 2 more wheel(s)"});
  EXPECT_TRUE(e.Take(2).empty());
  for (std::size_t on = 0; on < 3; ++on) {
    EXPECT_EQ(Car(e, on)->lastWheel, 2) << on;
    EXPECT_EQ(WheelsShown(e, on), 2) << on;
  }
}

TEST(LockedDoor, TellsOnlyTheVisitorWithoutTheKeyAndOpensForEveryoneWithIt) {
  EscapeMatch e(3);
  const Vec3 door = e.AtDoor();
  e.Visit(1, door);
  EXPECT_EQ(e.Take(1), std::vector<std::string>{kDoorLocked});
  EXPECT_TRUE(e.Take(0).empty());
  EXPECT_TRUE(e.Take(2).empty());
  Transform* panel = &e.world(0).Find("LockedCabin/Door")->transform();
  const Quat shut = panel->localRotation();

  e.Give(0, kKeyItem);
  e.Visit(0, door);
  for (std::size_t on = 0; on < 3; ++on) {
    EXPECT_FALSE(e.On<Door>(on, "LockedCabin/DoorTrigger")->locked) << on;
    EXPECT_TRUE(e.Take(on).empty()) << on;
    EXPECT_EQ(e.Shown(0, on), -1) << on;
    EXPECT_TRUE(e.Item(on, kKeyItem)->GetComponent<Item>()->taken()) << on;
  }
  EXPECT_EQ(e.Held(0), nullptr);
  // The panel swings open and the doorway is clear.
  e.m.harness.RunFor(2);
  for (std::size_t on = 0; on < 3; ++on) {
    Transform* p = &e.world(on).Find("LockedCabin/Door")->transform();
    EXPECT_GT(Angle(p->localRotation(), shut), 90) << on;
    EXPECT_TRUE(e.On<Animator>(on, "LockedCabin")->GetBool("unlocked")) << on;
  }
  Transform& cabin = e.world(0).Find("LockedCabin")->transform();
  Vec3 outside = cabin.TransformPoint({0, 1.2f, 4.5f});
  Vec3 inside = cabin.TransformPoint({0, 1.2f, 0.5f});
  RaycastHit hit;
  EXPECT_FALSE(
      Physics::Raycast(e.world(0), outside, inside - outside, &hit, Distance(inside, outside)))
      << hit.gameObject()->name();
  // An open door has nothing more to say.
  e.Visit(1, door);
  EXPECT_TRUE(e.Take(1).empty());
}

TEST(FlarePoint, EndsTheMatchOnEveryClientOnlyForAPlayerCarryingTheFlareGun) {
  EscapeMatch e(3);
  const Vec3 top = e.world(0).Find("FlarePoint/FlareZone")->transform().position();
  e.Visit(2, top);  // empty hands
  e.Give(2, kPistolItem);
  e.Visit(2, top);  // another gun
  for (std::size_t on = 0; on < 3; ++on) EXPECT_FALSE(e.Manager(on)->gameFinished) << on;

  e.Give(1, kFlareGunItem);
  e.Put(1, top);
  // The owner ends at once; the others when the avatar's copy walks in on their screens.
  ASSERT_TRUE(e.m.Until(
      [&] {
        return e.Manager(0)->gameFinished && e.Manager(1)->gameFinished &&
               e.Manager(2)->gameFinished;
      },
      2));
  for (std::size_t on = 0; on < 3; ++on) {
    GameManager* gm = e.Manager(on);
    EXPECT_EQ(e.Take(on),
              std::vector<std::string>{GameManager::EndingText(
                  GameManager::MappedEnding(2, gm->AllMutantsDown()), gm->timeSpentInGame)})
        << on;
  }
}

TEST(Hints, EachTriggerTellsOnlyThePlayerWhoWalkedIn) {
  EscapeMatch e(2);
  struct Case {
    std::string place;
    std::string said;
  };
  const Case cases[] = {
      {"EscapePlace", kNeedCar},
      {"LockedCabin/GasolineHint", kFlareHint},
      {"Cabin/Note",
       "The car by the camp would run again with three wheels and gasoline. The spare can is "
       "locked in the other cabin, over by the trees. The key should be here somewhere."},
  };
  // Both landed at the camp, inside the first of these: out of it first, what it said taken.
  for (std::size_t i = 0; i < 2; ++i)
    e.Put(i, e.Away(e.world(0).Find("EscapePlace")->transform().position() + Vec3{0, 1, 0},
                    30.0f + 4.0f * i));
  e.m.harness.RunFor(0.5);
  e.Take(0);
  e.Take(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    GameObject* place = e.world(0).Find(c.place);
    ASSERT_TRUE(place);
    Vec3 p = place->transform().position();
    if (auto* box = place->GetComponent<BoxCollider>())
      p = place->transform().TransformPoint(box->center);
    e.Visit(1, p + Vec3{0, 0.5f, 0});
    EXPECT_EQ(e.Take(1), std::vector<std::string>{c.said});
    EXPECT_TRUE(e.Take(0).empty());
  }
  // The other note, by the car, tells where the wheels are.
  for (NoteSay* note : e.world(0).FindObjectsOfType<NoteSay>())
    if (!note->transform().parent()) {
      e.Visit(0, note->transform().position() + Vec3{0, 1, 0});
      EXPECT_EQ(e.Take(0), std::vector<std::string>{note->note});
      EXPECT_NE(note->note.find("shed"), std::string::npos);
    }
}

TEST(Mountain, SetsTheCoolingStepOfEveryAvatarThatWalksInOrOut) {
  EscapeMatch e(2);
  auto step = [&](std::size_t owner, std::size_t on) {
    return e.m.Copy(owner, on)->GetComponent<ColdSystem>()->decreaseTemperature;
  };
  const float before = step(1, 1);
  Transform& gora = e.world(0).Find("Gora")->transform();
  Vec3 inside = gora.position() + Vec3{-60, 0, -60};
  e.Put(1, inside);
  e.m.harness.RunFor(0.6);
  EXPECT_EQ(step(1, 1), Gora::kMountainStep);
  EXPECT_EQ(step(1, 0), Gora::kMountainStep);  // the copy on the other client too
  EXPECT_EQ(step(0, 0), before);               // who stayed out keeps the template's step
  e.Put(1, e.AtCar());
  e.m.harness.RunFor(0.6);
  EXPECT_EQ(step(1, 1), Gora::kValleyStep);
  EXPECT_EQ(step(1, 0), Gora::kValleyStep);
}

}  // namespace
}  // namespace sb::test
