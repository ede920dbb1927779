// The blizzard's wind and the valley's sounds as OpenAL Soft mixes them (a loopback device, so
// nothing plays aloud): the wind rises over ten seconds from upwind and fades away after the
// storm; an ambient sound comes from where the master put it, quieter the farther it is.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/audio/openal.h"
#include "platform/audio.h"
#include "platform/data.h"
#include "platform/render.h"
#include "world/ambient_system.h"
#include "world/blizzard_system.h"
#include "world/follow_listener.h"
#include "world/register.h"

namespace sb {
namespace {

double Rms(const std::vector<float>& stereo, int channel) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = channel; i < stereo.size(); i += 2, ++n)
    sum += double(stereo[i]) * stereo[i];
  return n ? std::sqrt(sum / n) : 0;
}

// A listener looking along +z, and the blizzard and ambience objects as the main scene has them.
struct Ears : ::testing::Test {
  World world{WorldOptions{.name = "ears", .echoLog = false, .captureLog = true}};
  Assets assets;
  AlAudio* al = nullptr;
  BlizzardSystem* blizzard = nullptr;
  AudioSource* wind = nullptr;
  AmbientSystem* ambient = nullptr;

  void SetUp() override {
    std::string error;
    al = AlAudio::Attach(world, {.mode = AlOptions::Mode::Loopback, .loopbackRate = 44100}, error);
    if (!al) GTEST_SKIP() << error;
    AddWorldAssets(assets);
    world.Build([&] {
      GameObject& cam = world.CreateObject("Camera");
      cam.SetTag("MainCamera");
      cam.AddComponent<Camera>();
      cam.AddComponent<AudioListener>();
      GameObject& b = world.CreateObject("Blizzard");
      GameObject& w = world.CreateObject("Wind", &b);
      wind = &w.AddComponent<AudioSource>();
      // A steady tone in the gale's place, so that its level is the gain it plays at.
      wind->clip = synth::Tone(300, 2, 0.5f);
      wind->loop = true;
      wind->volume = 0;
      wind->minDistance = 12;
      wind->maxDistance = 200;
      w.AddComponent<FollowListener>().offset = {-9, 2, -3};
      GameObject& gale = world.CreateObject("Gale", &b);
      gale.SetActive(false);
      blizzard = &b.AddComponent<BlizzardSystem>();
      blizzard->_as = wind;
      blizzard->windZone = &gale;
      GameObject& a = world.CreateObject("Ambience");
      GameObject& s = world.CreateObject("Sound", &a);
      auto& source = s.AddComponent<AudioSource>();
      source.minDistance = 40;
      source.maxDistance = 900;
      ambient = &a.AddComponent<AmbientSystem>();
      ambient->_as = &source;
      for (const char* clip : {"AmbientHowl", "AmbientCrack", "AmbientCaw", "AmbientRumble",
                               "AmbientCreak", "AmbientHoot"})
        ambient->ambients.push_back(assets.Get<AudioClip>(clip));
    });
  }
  void Seconds(double s) {
    for (int i = 0; i < int(std::lround(s / 0.02)); ++i) {
      world.Step(0.02);
      std::vector<float> out;
      al->RenderLoopback(882, out);  // keep the device's mix in step with the game's time
    }
  }
  // The wind's left-channel level over the next 0.2 s.
  double WindLevel() { return Level().first; }
  // Both channels' level over the next 0.2 s.
  std::pair<double, double> Level() {
    world.Step(0.02);
    std::vector<float> out;
    al->RenderLoopback(8820, out);
    return {Rms(out, 0), Rms(out, 1)};
  }
};

TEST_F(Ears, TheBlizzardsWindRisesFromUpwindAndFadesAwayAfterTheStorm) {
  Seconds(0.2);
  EXPECT_LT(Level().first, 1e-5) << "calm: no wind";
  blizzard->DoBlizzard();
  Seconds(1.9);
  const double early = WindLevel();
  Seconds(2.8);
  const double middle = WindLevel();
  Seconds(6);
  const double full = WindLevel();
  const auto sides = Level();
  EXPECT_GT(sides.first, 0.02) << "a full gale is loud";
  EXPECT_NEAR(early / full, 0.2, 0.06) << "2 s of 10 to full";
  EXPECT_NEAR(middle / full, 0.5, 0.08) << "halfway at 5 s";
  EXPECT_GT(sides.first, sides.second * 1.3) << "it blows from the left, upwind";

  Seconds(49.6);  // the storm ends at 60 s; the wind fades over the next 10
  ASSERT_FALSE(blizzard->doingBlizzard);
  Seconds(4.8);
  EXPECT_NEAR(WindLevel() / full, 0.5, 0.08);
  Seconds(6);
  EXPECT_LT(Level().first, 1e-5);
  EXPECT_FALSE(wind->isPlaying());
}

TEST_F(Ears, AnAmbientSoundComesFromItsPlaceQuieterTheFartherItIs) {
  ambient->RpcPlayAmbient({-50, 0, 0}, 3);  // the far-off rumble, 50 m to the left
  Seconds(1);
  const auto near = Level();
  EXPECT_GT(near.first, 0.01);
  EXPECT_GT(near.first, near.second * 1.5) << "from the left";
  ambient->RpcPlayAmbient({450, 0, 0}, 3);  // 450 m to the right, from its start again
  Seconds(1);
  const auto far = Level();
  EXPECT_GT(far.second, far.first * 1.5) << "from the right";
  // Linear from 40 m to nothing at 900 m: 450 m sounds at about half of 50 m.
  EXPECT_NEAR(far.second / near.first, (900.0 - 450) / (900 - 50), 0.15);
}

}  // namespace
}  // namespace sb
