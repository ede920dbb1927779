// The blizzard and the ambient sounds in a world of their own (no network: the handlers are
// called as the remote calls would call them): the blizzard's minute and the calm after it, a
// call during a blizzard, the gale on the particles, the master's draws and the clip index that
// arrives from the network; and the synthesised sounds they play.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "net/game_hub.h"
#include "platform/audio.h"
#include "platform/render.h"
#include "player/player_setup.h"
#include "world/ambient_system.h"
#include "world/blizzard_system.h"
#include "world/cold_system.h"
#include "world/wind_zone.h"

namespace sb {
namespace {

// A fixed step of a fiftieth of a second: every expected distance, volume and time below is worked
// out from it.
constexpr double kDt = 0.02;

// Compares each axis with a small tolerance, because adding a gale to a float drift and taking it
// away again need not give back exactly the same bits.
bool Near(Vec3 a, Vec3 b) {
  return std::abs(a.x - b.x) < 1e-5f && std::abs(a.y - b.y) < 1e-5f && std::abs(a.z - b.z) < 1e-5f;
}

// A bare room: the hub's local avatar with its four owner-only particle objects and its
// temperature, a falling snow, and the blizzard object with its wind sound and gale.
struct Weather : ::testing::Test {
  std::unique_ptr<World> world = std::make_unique<World>(
      WorldOptions{.name = "weather", .echoLog = false, .captureLog = true});
  BlizzardSystem* blizzard = nullptr;
  AudioSource* wind = nullptr;
  GameObject* gale = nullptr;
  ColdSystem* cold = nullptr;
  PlayerSEtup* setup = nullptr;
  ParticleSystem* snow = nullptr;
  // Not zero on purpose: a gale that overwrote the wind, or reset it to nothing afterwards, would
  // fail Stormy() or Calm().
  const Vec3 calmDrift{0.8f, 0, 0.3f};

  void SetUp() override {
    world->Build([&] {
      GameObject& avatar = world->CreateObject("Player");
      // Only its particle list is read here; its own start-up is the avatar tests' business.
      setup = &avatar.AddComponent<PlayerSEtup>();
      setup->SetEnabled(false);
      cold = &avatar.AddComponent<ColdSystem>();
      cold->SetEnabled(false);
      for (const char* name : {"Breath", "SnowFall", "BlizzardSnow", "BlizzardHaze"}) {
        GameObject& p = world->CreateObject(name, &avatar);
        // rfind with position 0 matches only at the start of the name, so the first two objects
        // begin active and the two blizzard ones inactive.
        p.SetActive(std::string(name).rfind("Blizzard", 0) != 0);
        // The order of the names fixes the indices the tests use: 0 and 1 are the ordinary
        // particles, 2 and 3 the blizzard's.
        setup->particles.emplace_back(&p);
      }
      GameObject& hubObject = world->CreateObject("GameHub");
      hubObject.SetActive(false);
      GameHub& hub = hubObject.AddComponent<GameHub>();
      hub.ourPlayer = &avatar;
      // Registered by hand so that GameHub::instance(*world) finds this hub, through which the
      // local avatar is reached.
      world->SetInstance(&hub);

      GameObject& s = world->CreateObject("Snow");
      snow = &s.AddComponent<ParticleSystem>();
      snow->wind = calmDrift;

      GameObject& b = world->CreateObject("Blizzard");
      GameObject& w = world->CreateObject("Wind", &b);
      wind = &w.AddComponent<AudioSource>();
      wind->clip = synth::Storm(2, 1);
      wind->loop = true;
      wind->volume = 0;
      gale = &world->CreateObject("Gale", &b);
      // Switched off before the WindZone is added, so that the snow still has its calm drift when
      // a test begins.
      gale->SetActive(false);
      gale->AddComponent<WindZone>();
      blizzard = &b.AddComponent<BlizzardSystem>();
      blizzard->_as = wind;
      blizzard->windZone = gale;
    });
    Frames(1);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) world->Step(kDt);
  }
  // Rounds rather than truncates: 0.02 has no exact binary form, so a quotient such as 5.9 / 0.02
  // could land just under 295 and lose a frame.
  void Seconds(double s) { Frames(static_cast<int>(std::lround(s / kDt))); }
  RenderSettings& Fog() { return RenderSettings::Of(*world); }
  // True only when all the switched parts of a storm are on together. The vector is what a single
  // gale adds, so a gale applied twice fails as well.
  bool Stormy() {
    return gale->activeSelf() && cold->snowStorm && setup->particles[2]->activeSelf() &&
           setup->particles[3]->activeSelf() && Near(snow->wind, calmDrift + Vec3{7, -0.5f, 2});
  }
  // Looks at the switches and the snow's wind but not at the fog or the sound, which go on easing
  // back for many seconds after this turns true.
  bool Calm() {
    return !gale->activeSelf() && !cold->snowStorm && !setup->particles[2]->activeSelf() &&
           !setup->particles[3]->activeSelf() && Near(snow->wind, calmDrift);
  }
};

TEST_F(Weather, ABlizzardClosesInForAMinuteAndEasesBackAfterwards) {
  ASSERT_TRUE(Calm());
  EXPECT_FLOAT_EQ(blizzard->nextBlizzard, 360);  // nobody is master here: it never counts
  blizzard->RpcSyncBlizzard();
  EXPECT_TRUE(blizzard->doingBlizzard);
  EXPECT_FLOAT_EQ(blizzard->blizzardTimer, 60);
  EXPECT_TRUE(wind->isPlaying());
  EXPECT_EQ(wind->volume, 0);

  Frames(1);
  EXPECT_TRUE(Stormy());
  EXPECT_TRUE(setup->particles[0]->activeSelf() && setup->particles[1]->activeSelf());
  // The volume climbs by a tenth a second, so one frame gives 0.002; both fog distances shrink by
  // 0.5 m/s, which is 0.01 m a frame.
  EXPECT_NEAR(wind->volume, kDt / 10, 1e-6);
  EXPECT_NEAR(Fog().fogEndDistance, 20 - 0.5 * kDt, 1e-5);
  EXPECT_NEAR(Fog().fogStartDistance, 5 - 0.5 * kDt, 1e-5);

  Seconds(5.9);  // the fog start falls from 5 to 2 in 6 s
  EXPECT_GT(Fog().fogStartDistance, 2);
  Seconds(0.2);
  EXPECT_EQ(Fog().fogStartDistance, 2);
  Seconds(4);  // 10 s in: the wind at full
  EXPECT_EQ(wind->volume, 1);
  // This brings the storm to 1396 frames, or 27.92 s, where the fog end is about 20 - 13.96 =
  // 6.04. The ten frames after it pass the 28 s mark and show that the distance stops at 6.
  Seconds(17.8);  // the fog end falls from 20 to 6 in 28 s
  EXPECT_GT(Fog().fogEndDistance, 6);
  Seconds(0.2);
  EXPECT_EQ(Fog().fogEndDistance, 6);

  // The timer runs out: that frame still storms, the next one is calm.
  int frames = 0;
  // The cap of 4000 frames is 80 s, so a storm that never ended would fail the checks below
  // instead of hanging the test. The checks inside the loop run just once, on the frame that
  // clears doingBlizzard.
  while (blizzard->doingBlizzard && frames < 4000) {
    Frames(1);
    ++frames;
    if (blizzard->doingBlizzard) continue;
    EXPECT_TRUE(Stormy());
    EXPECT_EQ(blizzard->blizzardTimer, 0);
  }
  // One frame from SetUp plus 3000 frames of storm comes to about 60.02 s; the tolerance of three
  // frames leaves room for rounding as the timer counts down.
  EXPECT_NEAR(world->time().time(), 2 * kDt + 60 + kDt, 3 * kDt);
  Frames(1);
  EXPECT_TRUE(Calm());
  EXPECT_TRUE(wind->isPlaying());  // fading out

  Seconds(6.1);  // the fog start opens to 5 within 6 s
  EXPECT_EQ(Fog().fogStartDistance, 5);
  Seconds(4);  // the wind has faded out and stopped
  EXPECT_EQ(wind->volume, 0);
  EXPECT_FALSE(wind->isPlaying());
  // About 27.8 s of calm by now: the fog end has opened from 6 to roughly 19.9, and the next 0.3 s
  // carries it to its limit.
  Seconds(17.7);
  EXPECT_LT(Fog().fogEndDistance, 20);
  Seconds(0.3);
  EXPECT_EQ(Fog().fogEndDistance, 20);
  EXPECT_TRUE(Calm());
  EXPECT_FLOAT_EQ(blizzard->nextBlizzard, 360);
}

TEST_F(Weather, ACallDuringABlizzardStartsItAgainFromTheBeginning) {
  blizzard->RpcSyncBlizzard();
  // Thirty seconds is past both the 10 s the wind needs and the 28 s the fog end needs, so the
  // second call has fully changed values to reset.
  Seconds(30);
  ASSERT_TRUE(Stormy());
  ASSERT_EQ(wind->volume, 1);
  ASSERT_LT(Fog().fogEndDistance, 6.5f);
  const double before = wind->time();
  blizzard->RpcSyncBlizzard();
  EXPECT_FLOAT_EQ(blizzard->blizzardTimer, 60);
  EXPECT_EQ(Fog().fogStartDistance, 5);
  EXPECT_EQ(Fog().fogEndDistance, 20);
  EXPECT_EQ(wind->volume, 0);
  // The strict comparison also requires the clip to have been somewhere past its start, so the
  // zero below means a real restart.
  EXPECT_LT(wind->time(), before);
  EXPECT_EQ(wind->time(), 0);
  // This is 89 s after the first call, whose own minute would have run out long before.
  Seconds(59);
  EXPECT_TRUE(blizzard->doingBlizzard) << "the second call gave a whole minute";
  Seconds(2);
  EXPECT_FALSE(blizzard->doingBlizzard);
}

TEST_F(Weather, CalmWeatherHoldsTheFogAtFiveToTwentyMetres) {
  struct Case {
    float start, end, nextStart, nextEnd;
  } cases[] = {
      {10, 90, 5, 20},                                       // beyond: set at once
      {1, 4, 1 + 0.5f * float(kDt), 4 + 0.5f * float(kDt)},  // closer: opens by 0.5 m/s
      {5, 20, 5, 20},
  };
  // Each case overwrites both distances, so none depends on the one before, and a single frame
  // shows whether a value jumps or creeps.
  for (const Case& c : cases) {
    Fog().fogStartDistance = c.start;
    Fog().fogEndDistance = c.end;
    Frames(1);
    EXPECT_NEAR(Fog().fogStartDistance, c.nextStart, 1e-5) << c.start;
    EXPECT_NEAR(Fog().fogEndDistance, c.nextEnd, 1e-5) << c.end;
  }
}

TEST_F(Weather, WithoutALocalAvatarTheWeatherStillTurns) {
  // The hub stays registered and only its avatar goes. The ColdSystem still exists but is no
  // longer reached, hence the false at the end.
  GameHub::instance(*world)->ourPlayer = nullptr;
  blizzard->RpcSyncBlizzard();
  Seconds(3);
  EXPECT_TRUE(gale->activeSelf());
  EXPECT_LT(Fog().fogStartDistance, 5);
  EXPECT_FALSE(cold->snowStorm);
}

TEST_F(Weather, AGaleTakesBackWhatItAddedFromTheSystemsStillThere) {
  GameObject& flames = world->CreateObject("Flames");
  auto& f = flames.AddComponent<ParticleSystem>();
  f.wind = {0, 1, 0};
  GameObject& smoke = world->CreateObject("Smoke");
  smoke.AddComponent<ParticleSystem>();
  GameObject& other = world->CreateObject("Another gale");
  other.SetActive(false);
  WindZone& zone = other.AddComponent<WindZone>();
  // Activated only once all three particle systems exist, so that it finds them all; the fixture's
  // own gale stays off and adds nothing.
  other.SetActive(true);
  EXPECT_EQ(zone.pushing(), 3u);  // the snow, the flames, the smoke
  EXPECT_EQ(f.wind, (Vec3{7, 0.5f, 2}));
  world->Destroy(smoke);
  Frames(1);
  f.wind.y += 1;  // someone else's change survives the gale's end
  other.SetActive(false);
  // The y axis runs 1 - 0.5 = 0.5, then + 1 = 1.5, then + 0.5 = 2: the gale subtracts its own
  // share and does not restore a saved value. These numbers are exact in binary, unlike the snow's
  // drift, which needs Near().
  EXPECT_EQ(f.wind, (Vec3{0, 2, 0}));
  EXPECT_TRUE(Near(snow->wind, calmDrift));
  EXPECT_EQ(zone.pushing(), 0u);
}

// ---------------------------------------------------------------------------------------

struct Ambience : ::testing::Test {
  std::unique_ptr<World> world = std::make_unique<World>(
      WorldOptions{.name = "ambience", .echoLog = false, .captureLog = true});
  AmbientSystem* ambient = nullptr;
  AudioSource* source = nullptr;

  void SetUp() override {
    world->Build([&] {
      GameObject& a = world->CreateObject("Ambience");
      ambient = &a.AddComponent<AmbientSystem>();
      GameObject& s = world->CreateObject("Sound", &a);
      source = &s.AddComponent<AudioSource>();
      ambient->_as = source;
      // Three clips, so the valid ids are 0 to 2.
      ambient->ambients = {synth::Howl(1), synth::Crack(1), synth::Caw(1)};
      ambient->playRate = 3;
    });
  }
  int Errors() const { return static_cast<int>(world->log().ErrorCount()); }
};

TEST_F(Ambience, TheMastersDrawsStayInsideTheirBoundsAndReachBothEnds) {
  Random rng(5);
  std::map<char, std::pair<int, int>> seen{{'x', {0, 0}}, {'y', {0, 0}}, {'z', {0, 0}}};
  std::set<int> offsets, ids;
  // With 1000 possible values on x and z, the chance that 30000 even draws miss a given end is
  // about e^-30; the fixed seed makes the outcome repeatable anyway.
  for (int i = 0; i < 30000; ++i) {
    AmbientSystem::Choice c = ambient->Choose(rng);
    for (auto [axis, v] : std::initializer_list<std::pair<char, float>>{
             {'x', c.pos.x}, {'y', c.pos.y}, {'z', c.pos.z}}) {
      ASSERT_EQ(v, std::floor(v)) << "whole metres";
      seen[axis].first = std::min(seen[axis].first, int(v));
      seen[axis].second = std::max(seen[axis].second, int(v));
    }
    // Taking playRate off leaves the random part, -5 to 4. With a rate of 3 the cooldown itself
    // therefore runs from -2 to 7.
    offsets.insert(static_cast<int>(c.cooldown - ambient->playRate));
    ids.insert(c.id);
  }
  // The upper bound of a range is never drawn, so 500 gives 499 at most.
  EXPECT_EQ(seen['x'], (std::pair{-500, 499}));
  EXPECT_EQ(seen['y'], (std::pair{-100, 99}));
  EXPECT_EQ(seen['z'], (std::pair{-500, 499}));
  EXPECT_EQ(offsets, (std::set<int>{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4}));
  EXPECT_EQ(ids, (std::set<int>{0, 1, 2}));
}

TEST_F(Ambience, TheDrawsComeInTheirOrderFromTheGenerator) {
  Random a(9), b(9);
  AmbientSystem::Choice c = ambient->Choose(a);
  // Separate declarators are evaluated left to right, which fixes the order x, y, z. Draws written
  // as function arguments would have no guaranteed order.
  const float x = float(b.Range(-500, 500)), y = float(b.Range(-100, 100)),
              z = float(b.Range(-500, 500));
  const float cooldown = 3 + float(b.Range(-5, 5));
  const int id = b.Range(0, 3);
  EXPECT_EQ(c.pos, (Vec3{x, y, z}));
  EXPECT_EQ(c.cooldown, cooldown);
  EXPECT_EQ(c.id, id);
}

TEST_F(Ambience, ACallMovesTheSourceAndPlaysThatClipCuttingOffTheLast) {
  ambient->RpcPlayAmbient({120, -4, -330}, 2);
  EXPECT_EQ(source->transform().position(), (Vec3{120, -4, -330}));
  EXPECT_EQ(source->clip, ambient->ambients[2]);
  EXPECT_TRUE(source->isPlaying());
  // Moves the playback on by hand, so that a time of 0 after the next call can only come from a
  // restart.
  source->Advance(0.5);
  ambient->RpcPlayAmbient({-7, 3, 9}, 0);
  EXPECT_EQ(source->clip, ambient->ambients[0]);
  EXPECT_EQ(source->time(), 0);
  EXPECT_EQ(source->transform().position(), (Vec3{-7, 3, 9}));
  EXPECT_EQ(Errors(), 0);
}

TEST_F(Ambience, AnIndexOutsideTheListPlaysNothingAndIsLoggedOnce) {
  // One past the end, just below zero, and two extremes. The index has to be rejected before the
  // source is touched, since its clip and position must stay as they were.
  for (int32_t bad : {3, -1, 1 << 30, INT32_MIN}) {
    ambient->RpcPlayAmbient({1, 2, 3}, bad);
    EXPECT_FALSE(source->isPlaying()) << bad;
    EXPECT_EQ(source->clip, nullptr);
    EXPECT_EQ(source->transform().position(), (Vec3{}));
  }
  // Four bad calls leave one error, and its text names the first bad index, 3.
  EXPECT_EQ(Errors(), 1);
  EXPECT_TRUE(world->log().Contains("ambient sound 3 is not one of the 3"));
  ambient->RpcPlayAmbient({1, 2, 3}, 1);  // a good one after still plays
  EXPECT_TRUE(source->isPlaying());
  EXPECT_EQ(source->clip, ambient->ambients[1]);
}

TEST_F(Ambience, WithoutARoomNothingIsDrawn) {
  // Twenty frames without a room: the cooldown stays at zero instead of counting or being drawn
  // anew.
  for (int i = 0; i < 20; ++i) world->Step(kDt);
  EXPECT_EQ(ambient->cooldown, 0);
  EXPECT_FALSE(source->isPlaying());
}

// ---------------------------------------------------------------------------------------

TEST(Sounds, TheWeatherAndValleyClipsAreAudibleBoundedAndRepeatable) {
  struct Case {
    const char* name;
    // The first two clips are made by separate calls with the same arguments and must match sample
    // for sample; the third changes only the last argument and must differ.
    AudioClipRef clip, again, other;
    double minSeconds, maxSeconds;
  } cases[] = {
      {"storm", synth::Storm(4, 1), synth::Storm(4, 1), synth::Storm(4, 2), 3.5, 4},
      {"howl", synth::Howl(1), synth::Howl(1), synth::Howl(2), 2, 5},
      {"crack", synth::Crack(1), synth::Crack(1), synth::Crack(2), 1, 3},
      {"caw", synth::Caw(1), synth::Caw(1), synth::Caw(2), 1, 3},
      {"rumble", synth::Rumble(1), synth::Rumble(1), synth::Rumble(2), 3, 6},
      {"creak", synth::Creak(1), synth::Creak(1), synth::Creak(2), 1.5, 4},
      {"hoot", synth::Hoot(1), synth::Hoot(1), synth::Hoot(2), 1.5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(c.clip->length(), c.minSeconds);
    EXPECT_LE(c.clip->length(), c.maxSeconds);
    float peak = 0;
    // The sum of squares gives the root mean square, a measure of overall loudness that a single
    // loud click in a silent clip would not satisfy, as it would a peak test.
    double sum = 0;
    for (float v : c.clip->samples) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, std::abs(v));
      sum += double(v) * v;
    }
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(std::sqrt(sum / c.clip->samples.size()), 0.02) << "too quiet to hear";
    EXPECT_EQ(c.clip->samples, c.again->samples);
    EXPECT_NE(c.clip->samples, c.other->samples);
  }
  // The gale loops: its last sample leads smoothly into its first.
  auto storm = synth::Storm(3, 4);
  EXPECT_LT(std::abs(storm->samples.back() - storm->samples.front()), 0.05f);
}

}  // namespace
}  // namespace sb
