// The settings panel: restoring, applying to the renderer and storing, on the shipped menu and
// on a panel whose toggles the scene switches on.
#include <chrono>
#include <filesystem>

#include "frontend.h"
#include "frontend/settings.h"
#include "net/messages.h"
#include "platform/render.h"

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// Follows the stored preferences, the panel's sliders and toggles and the world's quality
// settings, which have to agree. The tests read both ends: RenderSettings for what was applied,
// Preferences for what was stored. The first and last run a whole Client, the two between build a
// Panel with values already stored. Defaults such as -5 and -99 are passed on reading because no
// test stores them, so a missing key can't pass for a stored zero.
TEST(Settings, AFirstRunStartsFromZeroAppliesTheScenesTogglesAndStoresThem) {
  Client c;
  const QualitySettings& q = RenderSettings::Of(*c.world).quality;
  EXPECT_EQ(c.Get<Slider>("Lobby/SettingsPanel/Voice").value(), 0);
  EXPECT_EQ(q.masterTextureLimit, 0);
  EXPECT_EQ(q.pixelLightCount, 0);
  EXPECT_EQ(q.antiAliasing, 0) << "the shipped toggles start off";
  EXPECT_FALSE(q.softParticles);
  Preferences& p = c.world->prefs();
  // Nothing has been touched yet, so the keys can only come from the panel's own start.
  for (auto key :
       {msg::VoiceChatVolume, msg::TextureQuality, msg::LightQuality, msg::AntiA, msg::SoftP})
    EXPECT_TRUE(p.HasKey(key)) << key;
  EXPECT_EQ(p.GetFloat(msg::VoiceChatVolume, -5), 0.0f);
  EXPECT_EQ(p.GetInt(msg::AntiA, -5), 0);
}

// A panel of one's own: its toggles start on, its sliders take fractions.
struct Panel {
  World world{WorldOptions{.name = "panel", .echoLog = false, .captureLog = true}};
  Slider *voice, *texture, *lights;
  Toggle *aa, *soft;
  Settings* settings;
  // The values go in before Build, so that they are there when Settings restores. The one step at
  // the end runs a frame, and a test can read the applied and stored results as soon as the
  // constructor returns.
  explicit Panel(std::initializer_list<std::pair<std::string_view, int>> stored,
                 bool togglesOn = true) {
    for (auto [k, v] : stored) world.prefs().SetInt(k, v);
    GameObject& panel = world.CreateObject("SettingsPanel");
    auto slider = [&](const char* n) {
      Slider& s = world.CreateObject(n, &panel).AddComponent<Slider>();
      // The range reaches below zero so that -0.5 gets through as a fraction. With a minimum of 0
      // the slider's limit could produce the expected 0 instead of the truncation.
      s.minValue = -1;
      s.maxValue = 8;
      return &s;
    };
    auto toggle = [&](const char* n) {
      Toggle& t = world.CreateObject(n, &panel).AddComponent<Toggle>();
      t.startOn = togglesOn;
      return &t;
    };
    world.Build([&] {
      voice = slider("voice"), texture = slider("textureQuality"), lights = slider("lightQuality");
      aa = toggle("antiAliasing"), soft = toggle("softParticle");
      settings = &panel.AddComponent<Settings>();
      settings->voice = voice, settings->textureQuality = texture, settings->lightQuality = lights;
      settings->antiAliasing = aa, settings->softParticle = soft;
    });
    world.Step(0.02);
  }
  const QualitySettings& quality() { return RenderSettings::Of(world).quality; }
  int Stored(std::string_view key) { return world.prefs().GetInt(key, -99); }
};

// A stored 1 turns a toggle on, and other numbers leave it as the scene has it. The result is then
// written back: a stored 0 with the scene's toggle on ends as 1, and a stored 2 with it off ends
// as 0.
TEST(Settings, OnlyAStoredOneSwitchesAToggleOnAndNothingStoredSwitchesItOff) {
  struct Case {
    int stored;
    bool sceneOn, on;
  } cases[] = {{0, true, true},   {1, true, true},   {1, false, true},
               {0, false, false}, {2, false, false}, {-1, true, true}};
  for (const Case& c : cases) {
    Panel p({{msg::AntiA, c.stored}, {msg::SoftP, c.stored}}, c.sceneOn);
    EXPECT_EQ(p.aa->isOn(), c.on) << c.stored << " " << c.sceneOn;
    EXPECT_EQ(p.soft->isOn(), c.on);
    EXPECT_EQ(p.quality().antiAliasing, c.on ? 1 : 0);
    EXPECT_EQ(p.quality().softParticles, c.on);
    EXPECT_EQ(p.Stored(msg::AntiA), c.on ? 1 : 0) << "stored as the toggle shows";
  }
}

TEST(Settings, SliderFractionsAreTruncatedTowardZeroWhereWholeNumbersAreNeeded) {
  Panel p({});
  p.texture->SetValue(2.7f);  // each change applies at once
  EXPECT_EQ(p.quality().masterTextureLimit, 2);
  EXPECT_EQ(p.Stored(msg::TextureQuality), 2);
  p.lights->SetValue(5.99f);
  EXPECT_EQ(p.quality().pixelLightCount, 5);
  EXPECT_EQ(p.Stored(msg::LightQuality), 5);
  // Tells truncation from rounding down, which would store -1 here.
  p.lights->SetValue(-0.5f);
  EXPECT_EQ(p.Stored(msg::LightQuality), 0);
  p.voice->SetValue(0.35f);
  EXPECT_FLOAT_EQ(p.world.prefs().GetFloat(msg::VoiceChatVolume), 0.35f)
      << "the voice stays a float";
  p.aa->SetIsOn(false);
  EXPECT_EQ(p.quality().antiAliasing, 0);
  EXPECT_EQ(p.Stored(msg::AntiA), 0);
  // A stored fraction-free value comes back as it was.
  Panel again({{msg::TextureQuality, 3}, {msg::LightQuality, 7}});
  EXPECT_EQ(again.texture->value(), 3);
  EXPECT_EQ(again.quality().pixelLightCount, 7);
  // Converting a NaN to an integer is undefined in C++, so Truncate needs an answer of its own for
  // it.
  EXPECT_EQ(Settings::Truncate(std::nanf("")), 0);
}

TEST(Settings, ChoicesMadeInTheMenuSurviveARestartAndApplyBeforeThePanelIsOpened) {
  // The clock's count in the name keeps a file left by another run from being read as this run's
  // choices.
  const fs::path file =
      fs::temp_directory_path() /
      ("sb-settings-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".json");
  {
    // The first client lives only in this block. It is gone before the file is opened again, so
    // the second one can know the choices only through the file.
    Client c(Preferences::Open(file, nullptr));
    ASSERT_TRUE(c.Click("Lobby/LoginPanel/SettingsButton"));
    c.Frames(1);
    EXPECT_TRUE(c.At("Lobby/SettingsPanel").activeSelf());
    EXPECT_FALSE(c.At("Lobby/LoginPanel").activeSelf());
    // Each value set here differs from what a first run starts with, so a choice that got lost
    // would show after the restart.
    c.Get<Slider>("Lobby/SettingsPanel/Voice").SetValue(0.5f);
    c.Get<Slider>("Lobby/SettingsPanel/TextureQuality").SetValue(1);
    c.Get<Slider>("Lobby/SettingsPanel/LightQuality").SetValue(3);
    c.Get<Toggle>("Lobby/SettingsPanel/AntiAliasing").SetIsOn(true);
    c.Get<Toggle>("Lobby/SettingsPanel/SoftParticles").SetIsOn(true);
    ASSERT_TRUE(c.Click("Lobby/SettingsPanel/BackButton"));
    c.Frames(2);
    EXPECT_TRUE(c.At("Lobby/LoginPanel").activeSelf());
  }
  Client c(Preferences::Open(file, nullptr));
  const QualitySettings& q = RenderSettings::Of(*c.world).quality;
  EXPECT_FALSE(c.At("Lobby/SettingsPanel").activeSelf()) << "applied without opening it";
  EXPECT_EQ(q.masterTextureLimit, 1);
  EXPECT_EQ(q.pixelLightCount, 3);
  EXPECT_EQ(q.antiAliasing, 1);
  EXPECT_TRUE(q.softParticles);
  EXPECT_FLOAT_EQ(c.Get<Slider>("Lobby/SettingsPanel/Voice").value(), 0.5f);
  ASSERT_TRUE(c.Click("Lobby/LoginPanel/SettingsButton"));
  c.Frames(1);
  // Opening the panel wakes its controls, which must not put their starting values over the
  // restored ones.
  EXPECT_EQ(c.Get<Slider>("Lobby/SettingsPanel/LightQuality").value(), 3) << "kept as it wakes";
  EXPECT_TRUE(c.Get<Toggle>("Lobby/SettingsPanel/SoftParticles").isOn());
  fs::remove(file);
}

}  // namespace
}  // namespace sb::test
