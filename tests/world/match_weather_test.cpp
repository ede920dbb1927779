// The weather, the ambient sounds and the cold in matches on the shipped main scene, several
// clients and the real room server over the in-memory transport: the master's blizzard on every
// client at once, a call during one, a late joiner, the same ambient sound everywhere, a faulty
// master's clip index, and the shipped avatar's temperature from its first frame to going down.
#include <algorithm>
#include <string>
#include <vector>

#include "net/messages.h"
#include "platform/animation.h"
#include "platform/physics.h"
#include "player/health.h"
#include "player/player_setup.h"
#include "tests/net/match.h"
#include "world/ambient_system.h"
#include "world/blizzard_system.h"
#include "world/cold_system.h"

namespace sb::test {
namespace {

// Counts the weather and ambience calls an object receives, and where the sounds were to play.
class CallSpy : public Component {
 public:
  int blizzards = 0;
  std::vector<std::pair<Vec3, int32_t>> ambients;
  void Awake() override {
    HandleMessage(msg::RpcSyncBlizzard, &CallSpy::RpcSyncBlizzard);
    HandleMessage(msg::RpcPlayAmbient, &CallSpy::RpcPlayAmbient);
  }
  void RpcSyncBlizzard() { ++blizzards; }
  void RpcPlayAmbient(Vec3 pos, int32_t id) { ambients.emplace_back(pos, id); }
};

BlizzardSystem& Blizzard(Match& m, std::size_t i) {
  return *m.lobby(i).gameHub->GetComponentInChildren<BlizzardSystem>(true);
}
AmbientSystem& Ambient(Match& m, std::size_t i) {
  return *m.lobby(i).gameHub->GetComponentInChildren<AmbientSystem>(true);
}
CallSpy& Spy(Component& c) {
  if (auto* s = c.GetComponent<CallSpy>()) return *s;
  return c.gameObject().AddComponent<CallSpy>();
}
GameObject* Own(Match& m, std::size_t i) {
  return m.hub(i).ourPlayer.get();
}
ColdSystem& Cold(GameObject* avatar) {
  return *avatar->GetComponent<ColdSystem>();
}
GameObject& Part(GameObject* avatar, std::string_view path) {
  return avatar->transform().Find(path)->gameObject();
}

// Players 0..n-1 in room "Valley", the match started and every avatar on every client.
void Play(Match& m, std::size_t n) {
  m.Gather(n);
  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
  ASSERT_TRUE(m.Until([&] {
    for (std::size_t i = 0; i < n; ++i)
      if (!m.lobby(i).gameHub->activeSelf() || !Own(m, i) ||
          m.world(i).FindGameObjectsWithTag("Player").size() != n)
        return false;
    return true;
  }));
}

// Steps until every listed client storms; returns the frame on which each began (-1: never).
std::vector<int> UntilStorming(Match& m, std::vector<std::size_t> who, int frames = 50) {
  std::vector<int> began(who.size(), -1);
  for (int f = 1; f <= frames; ++f) {
    m.Step();
    for (std::size_t k = 0; k < who.size(); ++k)
      if (began[k] < 0 && Blizzard(m, who[k]).doingBlizzard) began[k] = f;
    if (std::none_of(began.begin(), began.end(), [](int b) { return b < 0; })) break;
  }
  return began;
}

void ExpectNoErrors(Match& m) {
  for (std::size_t i = 0; i < m.harness.size(); ++i)
    for (const LogLine& l : m.world(i).log().lines())
      EXPECT_NE(l.level, LogLevel::Error) << "client " << i << ": " << l.text;
}

TEST(MatchWeather, TheMastersBlizzardStormsOnEveryClientAtOnceAndAgainOnANewCall) {
  Match m(3);
  Play(m, 3);
  for (std::size_t i = 0; i < 3; ++i) Spy(Blizzard(m, i));
  const float master = Blizzard(m, 0).nextBlizzard;
  m.Step(50);
  EXPECT_NEAR(Blizzard(m, 0).nextBlizzard, master - 1.0f, 1e-3) << "the master counts down";
  for (std::size_t i : {1, 2}) EXPECT_EQ(Blizzard(m, i).nextBlizzard, 360) << "only the master";

  Blizzard(m, 0).nextBlizzard = 0.05f;
  std::vector<int> began = UntilStorming(m, {0, 1, 2});
  for (int b : began) ASSERT_GT(b, 0) << "a client never stormed";
  EXPECT_LE(
      *std::max_element(began.begin(), began.end()) - *std::min_element(began.begin(), began.end()),
      3)
      << "frames apart";
  m.Step(5);
  EXPECT_NEAR(Blizzard(m, 0).nextBlizzard, 360, 0.5f);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(Spy(Blizzard(m, i)).blizzards, 1) << "one call per blizzard";
    GameObject* own = Own(m, i);
    EXPECT_TRUE(Cold(own).snowStorm);
    EXPECT_TRUE(Part(own, "FirstPersonCharacter/BlizzardSnow").activeSelf());
    EXPECT_TRUE(Part(own, "FirstPersonCharacter/BlizzardHaze").activeSelf());
    EXPECT_TRUE(Blizzard(m, i)._as->isPlaying());
    EXPECT_TRUE(Blizzard(m, i).windZone->activeSelf());
    EXPECT_LT(RenderSettings::Of(m.world(i)).fogStartDistance, 5);
    // The mirrors of the others are left alone.
    for (GameObject* a : m.world(i).FindGameObjectsWithTag("Player")) {
      if (a == own) continue;
      EXPECT_FALSE(Cold(a).snowStorm);
    }
  }
  // The shipped avatar's cooling step, three times over in the storm.
  ColdSystem& cold = Cold(Own(m, 1));
  ASSERT_FALSE(cold.fireNearby);
  const float before = cold.currentTemperature;
  m.Step(20);
  EXPECT_NEAR(cold.currentTemperature - before, 20 * 3 * cold.decreaseTemperature, 1e-5);

  // Ten seconds in, the master calls again: everyone starts over at a full minute.
  m.Step(500);
  Blizzard(m, 0).nextBlizzard = 0;
  m.Step(4);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(Spy(Blizzard(m, i)).blizzards, 2);
    EXPECT_GT(Blizzard(m, i).blizzardTimer, 59.8f);
    EXPECT_GT(RenderSettings::Of(m.world(i)).fogStartDistance, 4.9f);
    EXPECT_GT(RenderSettings::Of(m.world(i)).fogEndDistance, 19.9f);
    EXPECT_LT(Blizzard(m, i)._as->volume, 0.01f);
  }
  ExpectNoErrors(m);
}

TEST(MatchWeather, AClientThatJoinsDuringABlizzardIsCalmUntilTheNextOne) {
  Match m(3);
  Play(m, 2);
  Blizzard(m, 0).nextBlizzard = 0;
  ASSERT_GT(UntilStorming(m, {0, 1}).back(), 0);

  m.Login(2, "Late");
  m.JoinFromList(2, "Valley");
  ASSERT_TRUE(m.Until([&] { return m.lobby(2).gameHub->activeSelf() && Own(m, 2); }));
  m.Step(10);
  ASSERT_TRUE(Own(m, 2)->activeSelf()) << "within the start window it plays";
  EXPECT_TRUE(Blizzard(m, 0).doingBlizzard && Blizzard(m, 1).doingBlizzard);
  EXPECT_FALSE(Blizzard(m, 2).doingBlizzard) << "nobody tells it of the blizzard under way";
  EXPECT_FALSE(Cold(Own(m, 2)).snowStorm);
  EXPECT_EQ(RenderSettings::Of(m.world(2)).fogStartDistance, 5);
  EXPECT_EQ(RenderSettings::Of(m.world(2)).fogEndDistance, 20);
  EXPECT_FALSE(Part(Own(m, 2), "FirstPersonCharacter/BlizzardSnow").activeSelf());

  Blizzard(m, 0).nextBlizzard = 0;
  std::vector<int> began = UntilStorming(m, {0, 1, 2});
  for (int b : began) ASSERT_GT(b, 0);
  EXPECT_LE(std::abs(began[2] - began[1]), 2);
  m.Step(2);
  EXPECT_NEAR(Blizzard(m, 2).blizzardTimer, Blizzard(m, 1).blizzardTimer, 0.05f);
  EXPECT_TRUE(Cold(Own(m, 2)).snowStorm);
  ExpectNoErrors(m);
}

TEST(MatchWeather, EveryClientHearsTheSameAmbientSoundInTheSamePlace) {
  Match m(3);
  Play(m, 3);
  // The master's first frame already chose one.
  ASSERT_TRUE(m.Until([&] {
    for (std::size_t i = 0; i < 3; ++i)
      if (!Ambient(m, i)._as->clip) return false;
    return true;
  }));
  for (std::size_t i : {1, 2}) {
    EXPECT_EQ(Ambient(m, i)._as->clip, Ambient(m, 0)._as->clip);
    EXPECT_EQ(Ambient(m, i)._as->transform().position(), Ambient(m, 0)._as->transform().position());
    EXPECT_EQ(Ambient(m, i).cooldown, 0) << "only the master counts";
  }
  EXPECT_GE(Ambient(m, 0).cooldown, 20 - 5 - 1);

  // A play rate of 5 or less lets the cooldown come out at 0 or below: a sound every frame.
  for (std::size_t i = 0; i < 3; ++i) Spy(Ambient(m, i));
  Ambient(m, 0).playRate = -5;
  Ambient(m, 0).cooldown = 0;
  m.Step(20);
  Ambient(m, 0).cooldown = 1000;
  m.Step(3);  // the last ones' way to the others
  auto& heard = Spy(Ambient(m, 0)).ambients;
  EXPECT_EQ(heard.size(), 20u);
  for (std::size_t i : {1, 2}) EXPECT_EQ(Spy(Ambient(m, i)).ambients, heard) << i;
  ExpectNoErrors(m);
}

TEST(MatchWeather, AnAmbientIndexOutsideTheListFromTheMasterPlaysNothingAnywhere) {
  Match m(2);
  Play(m, 2);
  m.Step(5);
  Ambient(m, 0).cooldown = 1000;  // no sound of the master's own in between
  std::vector<AudioClipRef> before;
  for (std::size_t i = 0; i < 2; ++i) before.push_back(Ambient(m, i)._as->clip);
  auto* identity = Ambient(m, 0).GetComponent<NetworkIdentity>();
  for (int32_t bad : {6, 1 << 20, -3})
    ASSERT_TRUE(identity->Call(msg::RpcPlayAmbient, RpcTarget::All, Vec3{1, 2, 3}, bad));
  m.Step(5);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(Ambient(m, i)._as->clip, before[i]);
    EXPECT_NE(Ambient(m, i)._as->transform().position(), (Vec3{1, 2, 3}));
    EXPECT_EQ(m.world(i).log().Count("ambient sound 6 is not one of the 6"), 1u);
    EXPECT_EQ(m.world(i).log().ErrorCount(), 1u) << "logged once";
  }
  ASSERT_TRUE(identity->Call(msg::RpcPlayAmbient, RpcTarget::All, Vec3{1, 2, 3}, 5));
  m.Step(5);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Ambient(m, i)._as->clip, Ambient(m, i).ambients[5]);
    EXPECT_EQ(Ambient(m, i)._as->transform().position(), (Vec3{1, 2, 3}));
  }
}

TEST(MatchCold, TheShippedAvatarShowsItsTemperatureAndIsHurtAtTheLimitUntilDown) {
  Match m(2);
  Play(m, 2);
  GameObject* own = Own(m, 1);
  TextMesh* text = Part(own, "FirstPersonCharacter/Temperature").GetComponent<TextMesh>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "T: -2\xC2\xB0") << "shown from the first frame";
  EXPECT_LT(Cold(own).currentTemperature, -2.0f);
  EXPECT_EQ(Cold(own).frost->FrostAmount, 0);
  // The copy on the other client is a mirror: its temperature never runs.
  GameObject* mirror = nullptr;
  for (GameObject* a : m.world(0).FindGameObjectsWithTag("Player"))
    if (a != Own(m, 0)) mirror = a;
  ASSERT_TRUE(mirror);
  EXPECT_FALSE(Cold(mirror).enabled());
  EXPECT_EQ(Cold(mirror).currentTemperature, -2);

  // At the cold limit: one blow of 100 takes the full health away and the player goes down.
  Health& health = *own->GetComponent<Health>();
  ASSERT_EQ(health.health, 100);
  Cold(own).currentTemperature = Cold(own).coldTemperature;
  m.Step(1);
  // 0 after the blow, then the bleeding such a blow starts (0.2 a second, never clamped).
  EXPECT_LE(health.health, 0);
  EXPECT_GT(health.health, -0.01f);
  EXPECT_TRUE(health.bleeding);
  EXPECT_TRUE(health.downNeedsPickup);
  EXPECT_TRUE(Cold(own).frost->FrostAmount >= 1);
  // Down, it is not hurt again: the countdown runs on instead of starting over.
  m.Step(100);
  EXPECT_NEAR(health.health, -101 * 0.02f * 0.2f, 1e-3);
  EXPECT_NEAR(health.downTimer, 60 - 101 * 0.02f, 0.05f);
  EXPECT_TRUE(Part(mirror, "Model").GetComponent<Animator>()->GetBool("Down"))
      << "down on the other client too";

  // Healed while still at the limit and away from fire, it is hurt again the next frame.
  health.ApplyDamage(msg::kHealingAmount);
  EXPECT_FALSE(health.downNeedsPickup);
  m.Step(1);
  EXPECT_LE(health.health, 0);
  EXPECT_GT(health.health, -0.01f);
  EXPECT_TRUE(health.downNeedsPickup);

  // By a fire the cold does no harm and the player warms.
  health.ApplyDamage(msg::kHealingAmount);
  Cold(own).fireNearby = true;
  m.Step(10);
  EXPECT_EQ(health.health, 100);
  EXPECT_NEAR(Cold(own).currentTemperature, Cold(own).coldTemperature + 10 * 0.01f, 1e-3);
}

// Puts an avatar on the valley's ground at (x, z), as if it had walked there.
void Teleport(GameObject* avatar, float x, float z) {
  World& w = avatar->world();
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast(w, {x, 200, z}, {0, -1, 0}, &hit, 400));
  avatar->transform().SetPosition(hit.point + Vec3{0, 1.0f, 0});
  Physics::SyncTransforms(w);
}

TEST(MatchCold, AtTheValleysFireThePlayerWarmsToItsCeilingAndAwayFromItCoolsAgain) {
  Match m(2);
  Play(m, 2);
  GameObject* own = Own(m, 1);
  ColdSystem& cold = Cold(own);
  m.Step(5);
  ASSERT_FALSE(cold.fireNearby) << "players start outside the fire's warmth";
  float before = cold.currentTemperature;
  m.Step(10);
  EXPECT_NEAR(cold.currentTemperature, before + 10 * cold.decreaseTemperature, 1e-5);

  const Vec3 fire = own->world().Find("Campfire")->transform().position();
  Teleport(own, fire.x + 2.2f, fire.z + 0.8f);  // beside the logs
  m.Step(3);
  ASSERT_TRUE(cold.fireNearby);
  before = cold.currentTemperature;
  m.Step(10);
  EXPECT_NEAR(cold.currentTemperature, before + 10 * cold.increaseTemperature, 1e-4);
  cold.currentTemperature = cold.warmTemperature - 0.005f;
  m.Step(2);
  EXPECT_EQ(cold.currentTemperature, cold.warmTemperature) << "at the ceiling exactly";

  Teleport(own, fire.x, fire.z - 9);
  m.Step(3);
  EXPECT_FALSE(cold.fireNearby);
  before = cold.currentTemperature;
  m.Step(10);
  EXPECT_NEAR(cold.currentTemperature, before + 10 * cold.decreaseTemperature, 1e-5);
  ExpectNoErrors(m);
}

}  // namespace
}  // namespace sb::test
