// Bots on the shipped valley: they take items with "Use", shoot a stand-in for a monster,
// revive a downed team-mate with a first-aid kit and bring a wheel to the car, which fits it, every
// effect reaching the other client through the game's own calls.
#include <algorithm>

#include "bot_match.h"
#include "content/valley.h"
#include "net/messages.h"
#include "player/health.h"
#include "player/player_animator.h"
#include "player/use_objects.h"

namespace sb::test {
namespace {

int HeldKind(GameObject* avatar) {
  auto* use = avatar ? avatar->GetComponentInChildren<UseObjects>(true) : nullptr;
  auto* item = use && use->myEquipment ? use->myEquipment->GetComponent<Item>() : nullptr;
  return item ? item->id : -1;
}

GameObject* Held(GameObject* avatar) {
  auto* use = avatar ? avatar->GetComponentInChildren<UseObjects>(true) : nullptr;
  return use ? use->myEquipment.get() : nullptr;
}

// Shows the held-item model `kind` on this copy of an avatar.
bool ShowsHeld(GameObject* copy, int kind) {
  auto* look = copy ? copy->GetComponentInChildren<PlayerAnimator>(true) : nullptr;
  return look && kind >= 0 && kind < static_cast<int>(look->objects.size()) &&
         look->objects[kind] && look->objects[kind]->activeSelf();
}

GameObject* SameObject(World& w, const GameObject& o) {
  auto* id = o.GetComponent<NetworkIdentity>();
  NetworkIdentity* there = id ? Network::Get(w)->FindIdentity(id->viewId) : nullptr;
  return there ? &there->gameObject() : nullptr;
}

// A bot that leaves the escape to others goes for the nearest firearm.
bots::BotSettings Guard() {
  bots::BotSettings s;
  s.escape = bots::Escape::None;
  return s;
}

TEST(Bot, WalksToAFirearmAndTakesItWithUseSeenByTheOtherClient) {
  BotMatch m({.worlds = 2});
  m.Gather(false);
  bots::Bot& bot = m.AddBot(0, Guard());
  m.LogBot(0);
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 10)) << m.Progress();
  const Vec3 start = m.avatar(0)->transform().position();
  ASSERT_TRUE(m.Until([&] { return bots::IsFirearm(HeldKind(m.avatar(0))); }, 30))
      << bots::ActivityName(bot.activity()) << "\n"
      << m.Progress();
  GameObject* gun = Held(m.avatar(0));
  EXPECT_GT(bots::HorizontalDistance(m.avatar(0)->transform().position(), start), 2.0f);
  // On the other client the item left the world and the avatar holds its model.
  GameObject* there = SameObject(m.world(1), *gun);
  ASSERT_TRUE(there);
  ASSERT_TRUE(m.Until([&] { return there->transform().position() == msg::kParking; }, 2));
  EXPECT_TRUE(ShowsHeld(m.Copy(0, 1), HeldKind(m.avatar(0))));
  EXPECT_TRUE(m.Said("Bot 1 took the " + gun->name())) << m.Progress();
  // The log told what it went for, then that it holds it, each once.
  m.harness.Step(40);
  const std::vector<std::string> lines = m.BotLines(0);
  const auto fetching = std::find(lines.begin(), lines.end(), "fetching: the " + gun->name());
  ASSERT_NE(fetching, lines.end()) << m.Progress();
  EXPECT_NE(
      std::find_if(fetching, lines.end(),
                   [&](const std::string& l) { return l.ends_with(", holds the " + gun->name()); }),
      lines.end())
      << m.Progress();
  EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << m.Progress();
  // Nobody stood on anything but the floor.
  EXPECT_GT(m.avatar(0)->transform().position().y, -0.5f);
}

// Something with a health that is not a player, on every client with the same identity: what
// the monsters will be to a bot.
GameObject& StandInTarget(World& w, Vec3 at) {
  GameObject& o = w.CreateObject("Stand-in");
  o.transform().SetPosition(at);
  o.AddComponent<NetworkIdentity>().viewId = 950;
  o.AddComponent<BoxCollider>().size = {0.8f, 1.8f, 0.8f};
  o.AddComponent<Health>();
  return o;
}

TEST(Bot, ShootsWhatHasAHealthAndIsNoPlayerWhenItHoldsAFirearm) {
  BotMatch m({.worlds = 2});
  m.Gather(false);
  bots::Bot& bot = m.AddBot(0, Guard());
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 10));
  ASSERT_TRUE(m.Until([&] { return bots::IsFirearm(HeldKind(m.avatar(0))); }, 30));
  // The stand-in appears behind the bot, eight metres off.
  Transform& t = m.avatar(0)->transform();
  Vec3 at = t.position() - t.forward() * 8.0f;
  at.y = 0.9f;
  Health& near = *StandInTarget(m.world(0), at).GetComponent<Health>();
  Health& far = *StandInTarget(m.world(1), at).GetComponent<Health>();
  ASSERT_TRUE(m.Until([&] { return bot.activity() == bots::Activity::Fighting; }, 2));
  ASSERT_TRUE(m.Until([&] { return near.health < 100 && far.health < 100; }, 10))
      << near.health << " " << far.health;
  // Every hit is subtracted alike on both clients.
  m.harness.Step(5);
  EXPECT_FLOAT_EQ(near.health, far.health);
  // The other player's avatar is never a target.
  for (const bots::SeenThreat& s : bot.sight().threats)
    EXPECT_FALSE(s.object->CompareTag("Player"));
}

TEST(Bot, RevivesADownedTeamMateWithAFirstAidKit) {
  BotMatch m({.worlds = 2});
  m.Gather(true);
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 10));
  ASSERT_TRUE(m.Until([&] { return HeldKind(m.avatar(0)) >= 0 && HeldKind(m.avatar(1)) >= 0; }, 30))
      << m.Progress();
  // Blows as a monster's would land (none harder than the game deals): every copy subtracts,
  // the owner goes down.
  GameObject* victim = m.avatar(1);
  Health& h = *victim->GetComponent<Health>();
  for (int i = 0; i < 10 && !h.downNeedsPickup; ++i) {
    victim->GetComponent<NetworkIdentity>()->Call(msg::ApplyDamage, RpcTarget::All,
                                                  msg::kMaxDamage);
    m.harness.Step(2);
  }
  ASSERT_TRUE(m.Until([&] { return h.downNeedsPickup; }, 1));
  EXPECT_EQ(HeldKind(victim), -1) << "going down drops the held item";
  ASSERT_TRUE(m.Until([&] { return !h.downNeedsPickup; }, 45)) << m.Progress();
  EXPECT_EQ(h.health, h.maxHealth);
  m.harness.Step(2);
  EXPECT_TRUE(m.Said("Bot 2 is down"));
  EXPECT_TRUE(m.Said("Bot 1 took the First aid kit")) << m.Progress();
  EXPECT_TRUE(m.Said("Bot 1 used the First aid kit")) << m.Progress();
  EXPECT_TRUE(m.Said("Bot 2 was revived")) << m.Progress();
}

// Wheel models shown on this client's car.
int WheelsOnCar(World& w) {
  Transform* wheels = w.Find("Car")->transform().Find("Wheels");
  int n = 0;
  for (std::size_t i = 0; wheels && i < wheels->childCount(); ++i)
    n += wheels->GetChild(i).gameObject().activeSelf();
  return n;
}

// The valley's own car and one of its wheels, brought out of hiding to lie in the open where
// the bot sees it from the camp (finding parts is not what this test is about).
TEST(Bot, CarriesACarPartToTheCarWhichFitsIt) {
  BotMatch m({.worlds = 2});
  m.Gather(false);
  bots::BotSettings car;
  car.escape = bots::Escape::Car;
  bots::Bot& bot = m.AddBot(0, car);
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 10));
  for (std::size_t i = 0; i < 2; ++i) {
    World& w = m.world(i);
    GameObject* part = w.Find("Wheel");
    ASSERT_TRUE(part);
    float y = 0;
    ASSERT_TRUE(w.FindObjectOfType<Ground>()->HeightAt(-4, 10, y));
    part->transform().SetParent(nullptr);
    part->transform().SetPosition({-4, y + 0.1f, 10});
  }
  ASSERT_EQ(WheelsOnCar(m.world(0)), 0);
  // The part comes before anything else, also with a firearm in hand.
  ASSERT_TRUE(m.Until([&] { return HeldKind(m.avatar(0)) == bots::kWheel; }, 60)) << m.Progress();
  GameObject* wheel = Held(m.avatar(0));
  ASSERT_TRUE(wheel);
  ASSERT_TRUE(m.Until([&] { return bot.activity() == bots::Activity::Delivering; }, 1));
  // Leaning on the car puts the avatar in its trigger: the wheel goes on, on both clients, and
  // stays out of the world.
  ASSERT_TRUE(
      m.Until([&] { return WheelsOnCar(m.world(0)) == 1 && WheelsOnCar(m.world(1)) == 1; }, 60))
      << bots::ActivityName(bot.activity()) << "\n"
      << m.Progress();
  m.harness.RunFor(1);
  EXPECT_NE(HeldKind(m.avatar(0)), bots::kWheel);
  EXPECT_EQ(wheel->transform().position(), msg::kParking);
  EXPECT_TRUE(m.Said("Bot 1 took the Wheel")) << m.Progress();
  EXPECT_TRUE(m.Said("Bot 1 brought the Wheel to the car (1 of 3 wheels on it)")) << m.Progress();
}

// A bot that walks straight at the car (no path round what stands between) with a wheel in hand,
// from behind the valley's cabin: the cabin holds it against its wall. Within about 20 s of game
// time it notices that it gets nowhere and plans afresh: it takes a detour and moves off.
TEST(Bot, HeldAgainstAWallItPlansAfreshWithinAboutTwentySeconds) {
  BotMatch m({.worlds = 1});
  m.Gather(false);
  bots::BotSettings car;
  car.escape = bots::Escape::Car;
  bots::Bot& bot = m.AddBot(0, car);
  bot.SetPathQuery([](Vec3, Vec3, std::vector<Vec3>*) { return false; });
  m.LogBot(0);
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 10));
  World& w = m.world(0);
  // Where the open snow is at (x, z): nothing but the ground under the sky.
  auto openGround = [&](Vec3 p, Vec3& out) {
    RaycastHit hit;
    if (!Physics::Raycast(w, {p.x, 300, p.z}, {0, -1, 0}, &hit, 600)) return false;
    out = {p.x, hit.point.y, p.z};
    return hit.collider->gameObject().name() == "Terrain";
  };
  // The cabin stands between the spot and the car; a wheel lies at the bot's feet.
  const Vec3 cabin = w.Find("Cabin")->transform().position();
  Vec3 toCar = w.Find("Car")->transform().position() - cabin;
  toCar.y = 0;
  toCar = toCar.Normalized();
  Vec3 behind, lying;
  float d = 6;
  while (d < 16 &&
         !(openGround(cabin - toCar * d, behind) && openGround(cabin - toCar * (d + 1.5f), lying)))
    d += 0.5f;
  ASSERT_LT(d, 16) << "open snow behind the cabin";
  m.avatar(0)->transform().SetPosition(behind + Vec3{0, 0.95f, 0});
  Physics::SyncTransforms(w);
  GameObject* wheel = w.Find("Wheel");
  ASSERT_TRUE(wheel);
  wheel->transform().SetParent(nullptr);
  wheel->transform().SetPosition(lying + Vec3{0, 0.1f, 0});
  ASSERT_TRUE(m.Until([&] { return HeldKind(m.avatar(0)) == bots::kWheel; }, 20)) << m.Progress();
  const double held = w.time().time();
  const Vec3 heldAt = m.avatar(0)->transform().position();
  ASSERT_EQ(bot.replans(), 0);
  float farthest = 0;
  ASSERT_TRUE(m.Until(
      [&] {
        farthest = std::max(farthest,
                            bots::HorizontalDistance(m.avatar(0)->transform().position(), heldAt));
        return bot.replans() > 0;
      },
      30))
      << bots::ActivityName(bot.activity()) << "\n"
      << m.Progress();
  // It was held, pressing on against the wall, and gave it about 20 s.
  EXPECT_LT(farthest, 4.0f);
  EXPECT_GE(bot.lastReplan() - held, 17.0);
  EXPECT_LE(bot.lastReplan() - held, 23.0);
  // Then it goes elsewhere first, and gets there: out of the corner it was pressed into.
  m.harness.Step(2);
  EXPECT_EQ(bot.activity(), bots::Activity::Detouring);
  EXPECT_TRUE(m.Until(
      [&] { return bots::HorizontalDistance(m.avatar(0)->transform().position(), heldAt) > 6.0f; },
      8))
      << bots::ActivityName(bot.activity());
  EXPECT_EQ(HeldKind(m.avatar(0)), bots::kWheel) << "the wheel stays in hand";
  // The log reads as it went: to the car with the wheel, nowhere, the detour.
  const std::vector<std::string> lines = m.BotLines(0);
  auto at = std::find(lines.begin(), lines.end(), "delivering: the car, holds the Wheel");
  ASSERT_NE(at, lines.end()) << m.Progress();
  at = std::find_if(at, lines.end(), [](const std::string& l) {
    return l.starts_with("got nowhere with the car at (") && l.ends_with("), plans afresh");
  });
  ASSERT_NE(at, lines.end()) << m.Progress();
  EXPECT_NE(std::find(at, lines.end(), "detouring: a spot 12 m off, holds the Wheel"), lines.end())
      << m.Progress();
}

// The locked cabin is not to be looked into while its door is shut: a bot goes through the other
// buildings and on into the valley without walking up to it.
TEST(Bot, LeavesTheShutLockedCabinOutOfItsSearch) {
  BotMatch m({.worlds = 1});
  m.Gather(false);
  bots::BotSettings s;
  s.seed = 3;
  bots::Bot& bot = bots::Bot::Install(m.world(0), s);
  m.LogBot(0);
  ASSERT_TRUE(m.Until([&] { return m.AllPlaying(); }, 10));
  // Until the door opens or the bot goes on into the open valley.
  auto onwards = [&] {
    for (const std::string& l : m.progress)
      if (l.find("opened the locked cabin") != std::string::npos ||
          l.find("searching: the valley") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(m.Until(onwards, 300)) << bots::ActivityName(bot.activity()) << "\n" << m.Progress();
  for (const std::string& l : m.progress) {
    if (l.find("opened the locked cabin") != std::string::npos) break;
    EXPECT_EQ(l.find("searching: the LockedCabin"), std::string::npos) << m.Progress();
  }
}

}  // namespace
}  // namespace sb::test
