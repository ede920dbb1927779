// The start-up scene, the scripted intro's fades, sounds and monster, and the intro video
// that hides the menu while it plays, on the game's own scenes.
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/video/clip_writer.h"
#include "engine/video/webm_video.h"
#include "frontend.h"
#include "frontend/intro.h"
#include "net/deployment.h"
#include "net/messages.h"
#include "platform/animation.h"
#include "platform/audio.h"

namespace sb::test {
namespace {

namespace fs = std::filesystem;

TEST(Intro, AFadeStepsItsOpacityOnceAFrameAtTwoUnitsASecondThenStops) {
  World w(WorldOptions{.name = "fade", .echoLog = false, .captureLog = true});
  GameObject& o = w.CreateObject("Intro");
  Image& img = w.CreateObject("Fade", &o).AddComponent<Image>();
  IntroController& intro = o.AddComponent<IntroController>();
  intro.img = &img;
  std::vector<float> seen;
  auto run = [&](void (IntroController::*fade)()) {
    seen.clear();
    (intro.*fade)();
    seen.push_back(img.color.a);
    for (int i = 0; i < 12; ++i) {
      img.color.a = -7;  // a frame that sets nothing shows as -7
      w.Step(0.1);
      seen.push_back(img.color.a);
    }
  };
  run(&IntroController::FadeIn);
  ASSERT_GE(seen.size(), 7u);
  const float expected[] = {1.0f, 0.8f, 0.6f, 0.4f, 0.2f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(seen[i], expected[i], 1e-6) << i;
  EXPECT_GT(seen[5], 0.0f) << "the last opacity set is just above 0";
  EXPECT_LT(seen[5], 1e-6f);
  EXPECT_EQ(seen[6], -7) << "then it stops";
  EXPECT_EQ(intro.runningSequences(), 0u);
  EXPECT_EQ(img.color.r + img.color.g + img.color.b, 0) << "black";

  run(&IntroController::FadeOut);
  EXPECT_EQ(seen[0], 0);
  for (std::size_t i = 1; i < seen.size() && seen[i] != -7; ++i) {
    EXPECT_NEAR(seen[i] - seen[i - 1], 0.2f, 1e-5) << i;
    EXPECT_LE(seen[i], 1.0f);
  }
  EXPECT_EQ(seen.back(), -7);

  // Two fades started together both set the colour every frame; the later one wins the frame.
  intro.FadeOut();
  intro.FadeIn();
  w.Step(0.1);
  EXPECT_EQ(intro.runningSequences(), 2u);
}

TEST(Intro, SoundsByIndexAndTheMonstersAttack) {
  World w(WorldOptions{.name = "intro", .echoLog = false, .captureLog = true});
  GameObject& o = w.CreateObject("Intro");
  IntroController& intro = o.AddComponent<IntroController>();
  AudioSource& source = o.AddComponent<AudioSource>();
  intro._as = &source;
  intro.clips = {synth::Tone(200, 1, 0.5f), synth::Tone(300, 1, 0.5f)};
  intro.PlaySound(1);
  EXPECT_EQ(source.clip, intro.clips[1]);
  EXPECT_TRUE(source.isPlaying());
  for (int bad : {2, -1}) {
    intro.PlaySound(bad);
    EXPECT_EQ(source.clip, intro.clips[1]) << bad;
  }
  EXPECT_EQ(w.log().ErrorCount(), 2u);
  // Keyframe events reach the operations by name.
  o.Send(msg::local::PlaySound, 0);
  EXPECT_EQ(source.clip, intro.clips[0]);
}

TEST(Intro, TheStartupSceneMovesOnAndTheMainScenesIntroFadesInWithTheMonstersAttack) {
  for (int skip : {0, 1}) {
    auto prefs = std::make_shared<Preferences>();
    // "SkipIntro" is stored once the video was watched; nothing reads it.
    if (skip) prefs->SetInt(msg::SkipIntro, 1);
    Client c(prefs);
    EXPECT_EQ(c.world->sceneNumber(), msg::kMainScene);
    Image& fade = c.Get<Image>("Lobby/IntroFade");
    Animator& monster = c.Get<Animator>("Lobby/SixEyes");
    AudioSource& sound = c.Get<AudioSource>("Lobby/Intro");
    EXPECT_GT(fade.color.a, 0.99f) << "black at first";
    c.Frames(5);
    EXPECT_TRUE(sound.isPlaying()) << "the wind";
    EXPECT_GT(fade.color.a, 0.99f);
    c.Frames(45);  // 1 s: faded in (to the last opacity above 0 that a step reached)
    EXPECT_LT(fade.color.a, 0.05f) << skip;
    EXPECT_TRUE(monster.IsInState("Idle")) << monster.currentState();
    c.Frames(65);  // 2.3 s: it attacks, growling
    EXPECT_TRUE(monster.IsInState("Attack2")) << skip;
    EXPECT_EQ(sound.clip, c.Get<IntroController>("Lobby/Intro").clips[1]);
    c.Frames(70);  // 3.7 s: to black
    EXPECT_GT(fade.color.a, 0.0f);
    c.Frames(100);  // 5.7 s: the menu
    EXPECT_LT(fade.color.a, 0.05f);
    EXPECT_TRUE(c.At("Lobby/LoginPanel").activeSelf());
    EXPECT_EQ(c.world->log().ErrorCount(), 0u) << skip << c.Errors();
  }
}

// A short clip under the name the scene plays, so the whole flow runs in a second.
struct ShortIntro {
  fs::path dir =
      fs::temp_directory_path() /
      ("sb-intro-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  ShortIntro() {
    fs::create_directories(dir);
    video::ClipWriter::Options o;
    o.width = 64;
    o.height = 36;
    o.fps = 10;
    video::ClipWriter w(o);
    std::vector<uint8_t> rgba(64 * 36 * 4, 200);
    for (int i = 0; i < 5; ++i) w.AddPicture(rgba.data());
    EXPECT_TRUE(w.Finish(dir / "intro.webm")) << w.error();
  }
  ~ShortIntro() { fs::remove_all(dir); }
};

// Steps with real time passing too, so that the decoder's thread keeps up.
void Play(Client& c, int frames) {
  for (int i = 0; i < frames; ++i) {
    c.Frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
}

TEST(Intro, WatchingTheIntroHidesTheMenuUntilTheVideoEndsAndMarksItWatched) {
  ShortIntro clip;
  Client c;
  WebmVideo::Install(*c.world, clip.dir);
  VideoPlayer& video = c.Get<VideoPlayer>("Lobby/IntroVideo");
  GameObject& login = c.At("Lobby/LoginPanel");
  ASSERT_TRUE(c.Click("Lobby/LoginPanel/WatchIntroButton"));
  EXPECT_TRUE(c.At("Lobby/IntroVideo").activeSelf());
  EXPECT_FALSE(login.activeSelf());
  EXPECT_FALSE(c.At("Lobby/TopPanel").activeSelf());
  EXPECT_TRUE(video.isPlaying());
  Play(c, 10);
  EXPECT_FALSE(login.activeSelf()) << "the video cannot be cut short";
  for (int i = 0; i < 2000 && video.isPlaying(); ++i) Play(c, 1);
  EXPECT_FALSE(video.isPlaying());
  EXPECT_TRUE(login.activeSelf());
  EXPECT_TRUE(c.At("Lobby/TopPanel").activeSelf());
  EXPECT_FALSE(c.At("Lobby/IntroVideo").activeSelf());
  EXPECT_EQ(c.world->prefs().GetInt(msg::SkipIntro), 1);

  // Watched again (and once more from code while it plays): every watch adds its end
  // listener, and the end shows the menu once for each, to the same effect.
  c.Get<IntroControllerz>("Lobby/Intro").WatchIntro();
  c.Get<IntroControllerz>("Lobby/Intro").WatchIntro();
  EXPECT_EQ(video.loopPointReached.listenerCount(), 3u);
  for (int i = 0; i < 2000 && video.isPlaying(); ++i) Play(c, 1);
  EXPECT_TRUE(login.activeSelf());
  EXPECT_FALSE(c.At("Lobby/IntroVideo").activeSelf());
  EXPECT_EQ(c.world->log().ErrorCount(), 0u);
}

TEST(Intro, AnIntroThatCannotPlayGivesTheMenuBackOnTheNextFrameWithOneErrorLine) {
  Client c;  // no decoder in this world, and no clip either
  ASSERT_TRUE(c.Click("Lobby/LoginPanel/WatchIntroButton"));
  EXPECT_FALSE(c.At("Lobby/LoginPanel").activeSelf());
  c.Frames(1);
  EXPECT_TRUE(c.At("Lobby/LoginPanel").activeSelf());
  EXPECT_FALSE(c.At("Lobby/IntroVideo").activeSelf());
  EXPECT_EQ(c.world->log().ErrorCount(), 1u);
  EXPECT_TRUE(c.world->log().Contains("video 'intro.webm'"));
}

TEST(Intro, WithNoAddressInTheDeploymentTheWebIntroButtonOpensNothingAndSaysSoOnce) {
  for (bool withSettings : {false, true}) {
    Client c;
    if (withSettings) c.world->AddSystem<Deployment>(DeploymentSettings{});  // address ""
    ASSERT_TRUE(c.Click("Lobby/LoginPanel/IntroButton"));
    EXPECT_TRUE(Browser::Of(*c.world).opened().empty());
    EXPECT_EQ(c.world->log().ErrorCount(), 1u) << c.Errors();
    EXPECT_TRUE(c.world->log().Contains("no intro video address"));
  }
}

}  // namespace
}  // namespace sb::test
