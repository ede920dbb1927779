// The camera shake (trauma, its drain and exponent, the settling, the fall-off of each source)
// and the damage zones (a hit on entry, the repeat interval, leaving). Bare worlds.
#include <gtest/gtest.h>

#include <cmath>

#include "monsters/camera_shake.h"
#include "monsters/damage_trigger.h"
#include "monsters/sxi_eyes.h"
#include "net/game_hub.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "player/health.h"

namespace sb::test {
namespace {

// Frames are 0.01 s long, so n frames drain n hundredths of trauma. Tests that must see the exact
// stress added call InduceStress without stepping.
struct Shake : ::testing::Test {
  World w{{.echoLog = false, .captureLog = true}};
  GameObject& cam = w.CreateObject("Camera");
  StressReceiver& r = cam.AddComponent<StressReceiver>();
  void Frames(int n) {
    for (int i = 0; i < n; ++i) w.Step(0.01);
  }
};

// Trauma is held between 0 and 1 at every call: 0.6 + 0.6 gives 1, not 1.2, so taking 0.3 off
// leaves 0.7 and not 0.9. Taking off 5 stops at 0.
TEST_F(Shake, StressAddsUpToOneAndNegativeStressLowersIt) {
  r.InduceStress(0.6f);
  r.InduceStress(0.6f);  // two monsters' steps in one frame
  EXPECT_EQ(r._trauma, 1);
  r.InduceStress(-0.3f);
  EXPECT_FLOAT_EQ(r._trauma, 0.7f);
  r.InduceStress(-5);
  EXPECT_EQ(r._trauma, 0);
}

TEST_F(Shake, TraumaDrainsByOnePerSecondAndTheCameraEndsWhereItWouldBeWithoutShake) {
  cam.transform().SetLocalPosition({0, 0.8f, 0});
  cam.transform().SetLocalEulerAngles({10, 20, 0});
  r.InduceStress(1);
  Frames(10);
  EXPECT_NEAR(r._trauma, 0.9f, 1e-4f);
  EXPECT_GT((cam.transform().localPosition() - Vec3{0, 0.8f, 0}).Length(), 1e-3f);
  // Together 1.1 s, longer than a full trauma of 1 lasts. The extra frames show that the last
  // offset is taken back once the trauma is gone, so the camera does not stay displaced.
  Frames(100);
  EXPECT_EQ(r._trauma, 0);
  Vec3 p = cam.transform().localPosition();
  EXPECT_NEAR(p.x, 0, 1e-5f);
  EXPECT_NEAR(p.y, 0.8f, 1e-5f);
  EXPECT_NEAR(p.z, 0, 1e-5f);
  Vec3 e = cam.transform().localEulerAngles();
  EXPECT_NEAR(e.x, 10, 1e-3f);
  EXPECT_NEAR(e.y, 20, 1e-3f);
  EXPECT_EQ(r._lastPosition, Vec3{});
}

// The receiver takes back its last offset before adding the next, but an axis rewritten by Look no
// longer contains that offset. Taking it off anyway would pull the pose away from what Look wrote,
// so both kinds of axis are checked.
TEST_F(Shake, APoseWrittenAfreshEachFrameGetsTheShakeOnTopAndNoDrift) {
  // The look control writes the camera's rotation afresh every frame, the head bob its height.
  struct Look : Component {
    void Update() override {
      transform().SetLocalEulerAngles({5, 0, 0});
      Vec3 p = transform().localPosition();
      p.y = 0.8f;
      transform().SetLocalPosition(p);
    }
  };
  cam.AddComponent<Look>();
  r.InduceStress(1);
  Frames(20);
  Vec3 e = cam.transform().localEulerAngles();
  // Angles may read back in the range 0 to 360, so a pitch of -1 comes as 359; it is brought back
  // to a signed value before the comparison.
  float pitch = e.x > 180 ? e.x - 360 : e.x;
  EXPECT_NEAR(pitch, 5 + r._lastRotation.x, 1e-3f);
  Vec3 p = cam.transform().localPosition();
  EXPECT_NEAR(p.y, 0.8f + r._lastPosition.y, 1e-5f);
  EXPECT_NEAR(p.x, r._lastPosition.x, 1e-5f);  // an axis nobody writes keeps the bookkeeping
  Frames(150);
  e = cam.transform().localEulerAngles();
  EXPECT_NEAR(e.x, 5, 1e-3f);
  p = cam.transform().localPosition();
  EXPECT_NEAR(p.x, 0, 1e-5f);
  EXPECT_NEAR(p.y, 0.8f, 1e-5f);
  EXPECT_NEAR(p.z, 0, 1e-5f);
}

// At trauma 0.5 the default exponent gives a factor of 0.5 and the squared one 0.25, hence the
// ratio of 0.5. The offset must use the trauma from before this frame's drain; at 0.487 the ratio
// would miss the tolerance.
TEST_F(Shake, TheExponentScalesTheShakeByTraumaToItsPower) {
  GameObject& other = w.CreateObject("Other");
  StressReceiver& squared = other.AddComponent<StressReceiver>();
  squared.TraumaExponent = 2;
  r._trauma = squared._trauma = 0.5f;
  w.Step(0.013);  // the same noise for both
  // Without a real offset the comparisons below would hold as 0 against 0 and prove nothing.
  ASSERT_GT(r._lastPosition.Length(), 0);
  EXPECT_NEAR(squared._lastPosition.x, r._lastPosition.x * 0.5f, 1e-6f);
  EXPECT_NEAR(squared._lastRotation.y, r._lastRotation.y * 0.5f, 1e-6f);
  // The bounds are the largest offset times the factor: 0.75 * 0.25 = 0.1875 for the position and
  // 5 * 0.25 = 1.25 degrees for the rotation.
  EXPECT_LE(std::abs(squared._lastPosition.x), 0.75f * 0.25f);
  EXPECT_LE(std::abs(squared._lastRotation.z), 5 * 0.25f);
}

TEST(Noise, IsSmoothWithinZeroAndOne) {
  float last = PerlinNoise(0, 0);
  // The walk runs to 19.99 in steps of 0.01 and so crosses many cell borders, where a wrong blend
  // between cells would show as a jump.
  for (int i = 1; i < 2000; ++i) {
    float v = PerlinNoise(3, i * 0.01f);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
    EXPECT_LT(std::abs(v - last), 0.05f);
    last = v;
  }
  EXPECT_NE(PerlinNoise(0, 2.5f), PerlinNoise(1, 2.5f));
}

// The values fit peak * (1 - (d / range)^2): at half the range 0.6 * (1 - 0.25) = 0.45. At twice
// the range that would be negative, so the result has to stop at 0 or a distant source would calm
// the camera.
TEST(Falloff, PeakAtZeroThreeQuartersAtHalfNothingAtTheRange) {
  EXPECT_FLOAT_EQ(StressAt(0.6f, 0, 45), 0.6f);
  EXPECT_FLOAT_EQ(StressAt(0.6f, 22.5f, 45), 0.45f);
  EXPECT_FLOAT_EQ(StressAt(0.6f, 45, 45), 0);
  EXPECT_FLOAT_EQ(StressAt(0.6f, 90, 45), 0);
}

TEST(MonsterShake, OnlyTheLocalPlayerStrictlyWithinRangeShakes) {
  World w({.echoLog = false, .captureLog = true});
  GameObject& hubObject = w.CreateObject("GameHub");
  hubObject.SetActive(false);
  GameHub& hub = hubObject.AddComponent<GameHub>();
  // The hub is registered by hand because ShakeShake reaches the local player through it;
  // ourPlayer is the one field this test fills in.
  w.SetInstance(&hub);
  GameObject& monster = w.CreateObject("SxiEyes");
  SxiEyes& six = monster.AddComponent<SxiEyes>();
  six.SetEnabled(false);
  six.ShakeShake();  // no local avatar: nothing, no crash
  GameObject& avatar = w.CreateObject("Player");
  GameObject& camera = w.CreateObject("Camera", &avatar);
  StressReceiver& r = camera.AddComponent<StressReceiver>();
  hub.ourPlayer = &avatar;
  struct Case {
    float d, want;
  };
  // At 44.99 m the stress is about 0.00027, small but well above the tolerance of 0.00001, so this
  // case can be told from the 0 at exactly 45 m.
  for (Case c :
       {Case{45, 0}, Case{44.99f, StressAt(0.6f, 44.99f, 45)}, Case{0, 0.6f}, Case{22.5f, 0.45f}}) {
    SCOPED_TRACE(c.d);
    // Stress adds up, so what the previous case left behind has to go first.
    r._trauma = 0;
    avatar.transform().SetPosition({c.d, 0, 0});
    six.ShakeShake();
    EXPECT_NEAR(r._trauma, c.want, 1e-5f);
  }
}

TEST(Inducer, AfterItsDelayItShakesEveryReceiverWithinItsRangeTheRangeIncluded) {
  World w({.echoLog = false, .captureLog = true});
  GameObject& source = w.CreateObject("Boom");
  GameObject& fx = w.CreateObject("Sparks", &source);
  ParticleSystem& ps = fx.AddComponent<ParticleSystem>();
  auto receiver = [&](float x) -> StressReceiver& {
    GameObject& o = w.CreateObject("Receiver");
    o.transform().SetPosition({x, 0, 0});
    return o.AddComponent<StressReceiver>();
  };
  StressReceiver& near = receiver(0);
  StressReceiver& half = receiver(22.5f);
  StressReceiver& edge = receiver(45);
  StressReceiver& far = receiver(46);
  far._trauma = 0.2f;
  source.AddComponent<TraumaInducer>();
  // The 45 steps make 0.9 s, before the delay has run out; the ten that follow reach 1.1 s, after
  // it.
  for (int i = 0; i < 45; ++i) w.Step(0.02);
  EXPECT_EQ(near._trauma, 0);
  EXPECT_FALSE(ps.isPlaying());
  for (int i = 0; i < 10; ++i) w.Step(0.02);
  EXPECT_TRUE(ps.isPlaying());
  // Drained a little since: one to nine frames of 0.02 s.
  EXPECT_NEAR(near._trauma, 0.6f, 0.2f);
  EXPECT_NEAR(half._trauma, 0.45f, 0.2f);
  // The tolerances above overlap, but both receivers drain at the same rate, so the gap of 0.15
  // between 0.6 and 0.45 survives and shows the fall-off.
  EXPECT_GT(near._trauma, half._trauma);
  EXPECT_EQ(edge._trauma, 0);
  EXPECT_EQ(far._trauma, 0);  // untouched, and drained
}

// A local avatar: tagged "Player", with a network identity (ours: there is no room) and a
// Health that takes the zone's hits.
struct Zones : ::testing::Test {
  // The zone is a box reaching 2 m from the origin each way and the avatar starts 20 m off. SetUp
  // steps once with it outside, so a later Move to the origin is a real entry. With 1000 health
  // the avatar outlives every hit these tests deal.
  World w{{.echoLog = false, .captureLog = true}};
  GameObject& zoneObject = w.CreateObject("Zone");
  DamageTrigger& zone = zoneObject.AddComponent<DamageTrigger>();
  GameObject& avatar = Avatar();
  GameObject& Avatar() {
    GameObject& a = w.CreateObject("Player");
    a.SetTag("Player");
    a.transform().SetPosition({20, 0, 0});
    a.AddComponent<NetworkIdentity>();
    a.AddComponent<CapsuleCollider>();
    Health& h = a.AddComponent<Health>();
    h.maxHealth = h.health = 1000;
    return a;
  }
  float Hurt() const { return 1000 - avatar.GetComponent<Health>()->health; }
  void SetUp() override {
    Physics::Install(w);
    auto& box = zoneObject.AddComponent<BoxCollider>();
    box.isTrigger = true;
    box.size = {4, 4, 4};
    w.Step(0.02);
  }
  void Move(Vec3 p) {
    avatar.transform().SetPosition(p);
    w.Step(0.02);
  }
  void RunFor(double s) {
    // Rounded, not cut off: 0.48 / 0.02 may come out just below 24 in floating point, and
    // truncation would lose a frame.
    for (int i = 0; i < static_cast<int>(std::lround(s / 0.02)); ++i) w.Step(0.02);
  }
};

TEST_F(Zones, ASingleHitZoneCostsItsDamageOnEveryEntry) {
  Move({0, 0, 0});
  EXPECT_EQ(Hurt(), 50);
  RunFor(2);
  EXPECT_EQ(Hurt(), 50);
  Move({20, 0, 0});
  Move({0, 0, 0});
  EXPECT_EQ(Hurt(), 100);
  // A zone that does not repeat has no use for the avatar after the entry hit and does not
  // remember it.
  EXPECT_EQ(zone.ourPlayer.get(), nullptr);
}

TEST_F(Zones, ARepeatZoneHitsOnEntryThenEveryIntervalAndLeavingGivesNoHit) {
  // Whatever the field's name says, the interval is half a second. Counted from the entry, the
  // checks fall at 0.48 s (50), 0.54 s (100) and 1.04 s (150), each close to one side of a hit.
  zone.damageEverySecond = true;
  Move({0, 0, 0});
  EXPECT_EQ(Hurt(), 50);
  EXPECT_EQ(zone.ourPlayer.get(), &avatar);
  RunFor(0.48);
  EXPECT_EQ(Hurt(), 50);
  RunFor(0.06);
  EXPECT_EQ(Hurt(), 100);
  RunFor(0.5);
  EXPECT_EQ(Hurt(), 150);
  Move({20, 0, 0});
  EXPECT_EQ(zone.ourPlayer.get(), nullptr);
  float left = Hurt();
  RunFor(2);
  EXPECT_EQ(Hurt(), left);
}

// Hits go by collider, not by avatar: two entering in one step cost 2 * 50.
TEST_F(Zones, TwoPlayerCollidersOnOneAvatarCostTwoHitsAndOtherTagsNone) {
  auto& second = avatar.AddComponent<SphereCollider>();
  second.radius = 0.3f;
  Move({0, 0, 0});
  EXPECT_EQ(Hurt(), 100);
  // The rock appears at the origin, inside the zone, with an identity and a Health like the
  // avatar's. Its missing tag is all that spares it.
  GameObject& rock = w.CreateObject("Rock");
  rock.AddComponent<NetworkIdentity>();
  Health& rockHealth = rock.AddComponent<Health>();
  rockHealth.maxHealth = rockHealth.health = 100;
  rock.AddComponent<BoxCollider>();
  w.Step(0.02);
  EXPECT_EQ(rockHealth.health, 100);
}

TEST_F(Zones, ARememberedAvatarThatIsGoneStopsTheHits) {
  zone.damageEverySecond = true;
  Move({0, 0, 0});
  // The avatar vanishes while the zone remembers it, with the next repeat still due. The zone must
  // find its reference empty each time instead of using it.
  w.Destroy(avatar);
  RunFor(2);  // nothing to hurt, nothing crashes
  EXPECT_EQ(zone.ourPlayer.get(), nullptr);
}

}  // namespace
}  // namespace sb::test
