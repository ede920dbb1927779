// The front end in the real client offscreen: the main menu at two graphics settings and again
// after a restart, and the cosmetics another player chose, seen on their avatar.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "content/content.h"
#include "engine/window/window.h"
#include "net/messages.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "tests/net/match.h"
#include "tests/support/offscreen_gl.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

class FrontEnd : public test::OffscreenSuite {
 protected:
  // Laid out as the reference screen at half size.
  static void SetUpTestSuite() { Open(640, 360, 0.625f); }
  // Mean difference of two shots over a region, per colour channel.
  static double Diff(const Screenshot& a, const Screenshot& b, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c) {
          const std::size_t i = (std::size_t(y) * a.width + x) * 4 + c;
          sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        }
    return sum / (double(x1 - x0) * (y1 - y0) * 3);
  }
};

// The game's menu over the valley, as the client builds it, with preferences in `file`.
struct Game {
  std::unique_ptr<World> world;
  ClientWindow& window;
  Game(ClientWindow& w, const fs::path& file) : window(w) {
    world = std::make_unique<World>(WorldOptions{.name = "snowbound",
                                                 .content = GameContent(),
                                                 .prefs = Preferences::Open(file, nullptr),
                                                 .headless = false,
                                                 .echoLog = false,
                                                 .captureLog = true});
    window.Attach(*world);
    window.ForgetTouches();
    Physics::Install(*world);
    world->LoadScene(0);
    Frames(3);
    // The intro's black fades would cover the picture for its first seconds.
    Object("Lobby/IntroFade").SetActive(false);
    // A view with the campfire's pool of light left of the menu's panels.
    GameObject& cam = world->CreateObject("Test Camera");
    cam.SetTag("MainCamera");
    cam.AddComponent<Camera>().depth = 5;
    // Close to the fire, inside the clearing: calm weather's fog closes in at 5 to 20 m.
    const Vec3 fire = world->Find("Campfire")->transform().position();
    cam.transform().SetPosition(fire + Vec3{3, 2.5f, -6.5f});
    cam.transform().LookAt(fire + Vec3{2.2f, 0.8f, 1});
  }
  ~Game() { window.Detach(*world); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      window.PollEvents();
      world->Step(0.02);
      window.Present(*world);
    }
  }
  GameObject& Object(std::string_view path) {
    for (GameObject* r : world->Roots())
      if (Transform* t = r->transform().Find(path.substr(path.find('/') + 1));
          t && r->name() == path.substr(0, path.find('/')))
        return t->gameObject();
    throw std::runtime_error("no " + std::string(path));
  }
  template <class T>
  T& Get(std::string_view path) {
    return *Object(path).GetComponent<T>();
  }
};

TEST_F(FrontEnd, SettingsChangeWhatTheRendererDrawsAtOnceAndAgainAfterARestart) {
  const fs::path file =
      fs::temp_directory_path() /
      ("sb-render-settings-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".json");
  const int x1 = 190;  // the scene left of the menu's panels, in pixels
  Screenshot low, high;
  {
    Game g(*window_, file);
    g.Frames(40);
    // A first run: nothing stored, so no light per pixel, no multisampling, hard particles.
    const QualitySettings& q = RenderSettings::Of(*g.world).quality;
    EXPECT_EQ(q.pixelLightCount, 0);
    EXPECT_EQ(q.antiAliasing, 0);
    EXPECT_EQ(window_->renderer().stats().pixelLights, 0);
    EXPECT_GE(window_->renderer().stats().lightsUsed, 2) << "the fire's light, per vertex";
    low = Shot("settings_low.png");
    // The player opens the panel and turns everything up.
    ASSERT_TRUE(g.Get<Button>("Lobby/LoginPanel/SettingsButton").Click());
    g.Frames(1);
    g.Get<Slider>("Lobby/SettingsPanel/LightQuality").SetValue(8);
    g.Get<Toggle>("Lobby/SettingsPanel/AntiAliasing").SetIsOn(true);
    g.Get<Toggle>("Lobby/SettingsPanel/SoftParticles").SetIsOn(true);
    g.Frames(1);
    EXPECT_EQ(q.pixelLightCount, 8);
    EXPECT_EQ(q.antiAliasing, 1);
    EXPECT_TRUE(q.softParticles);
    EXPECT_GE(window_->renderer().stats().pixelLights, 1);
    high = Shot("settings_high.png");
    EXPECT_GT(Diff(low, high, 0, 0, x1, low.height), 1.0) << "the picture changed";
  }
  // Restarted with the same preferences: the settings apply before the panel is ever opened,
  // and the picture is the one the player left.
  Game g(*window_, file);
  g.Frames(42);
  EXPECT_EQ(RenderSettings::Of(*g.world).quality.pixelLightCount, 8);
  EXPECT_EQ(RenderSettings::Of(*g.world).quality.antiAliasing, 1);
  Screenshot again = Shot("settings_after_restart.png");
  EXPECT_LT(Diff(again, high, 0, 0, x1, again.height), Diff(low, high, 0, 0, x1, low.height) / 3);
  fs::remove(file);
}

TEST_F(FrontEnd, TheCosmeticsScreenShowsTheChoiceOnThePreviewModel) {
  const fs::path file = fs::temp_directory_path() / "sb-render-cosmetics.json";
  fs::remove(file);
  Game g(*window_, file);
  g.world->Destroy(*g.world->Find("Test Camera"));
  ASSERT_TRUE(g.Get<Button>("Lobby/LoginPanel/CosmeticsButton").Click());
  g.Frames(2);
  const Screenshot plain = window_->Capture();
  ASSERT_TRUE(g.Get<Button>("Lobby/CosmeticsPanel/HatViking").Click());
  ASSERT_TRUE(g.Get<Button>("Lobby/CosmeticsPanel/FaceGoggles").Click());
  g.Frames(2);
  Screenshot s = Shot("cosmetics_screen.png");
  // The preview stands right of the panel: its helmet and goggles change that part only.
  EXPECT_GT(Diff(plain, s, 330, 0, 640, 200), 0.5);
  EXPECT_LT(Diff(plain, s, 0, 0, 290, 360), 0.5) << "the panel stays as it was";
  int orange = 0;
  for (std::size_t i = 0; i < s.rgba.size(); i += 4)
    orange +=
        s.rgba[i] > 140 && s.rgba[i] > s.rgba[i + 1] + 40 && s.rgba[i + 1] > s.rgba[i + 2] + 40;
  EXPECT_GT(orange, 20) << "the goggles' lens";
  fs::remove(file);
}

TEST_F(FrontEnd, AnotherPlayersHatAndFacialObjectShowOnTheirAvatar) {
  test::Match m(2);
  // Player 1 wears the crown and the clown's nose; player 2, who looks, wears nothing.
  m.world(0).prefs().SetInt(msg::FirstSetting, 5);
  m.world(0).prefs().SetInt(msg::SecondSetting, 5);
  World& w = m.world(1);
  window_->Attach(w);
  m.Gather(2);
  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
  auto avatars = [&](World& world) { return world.FindGameObjectsWithTag(msg::TagPlayer); };
  ASSERT_TRUE(m.Until([&] { return avatars(m.world(0)).size() == 2 && avatars(w).size() == 2; }));
  GameObject* other = nullptr;
  for (GameObject* a : avatars(w))
    if (a != m.hub(1).ourPlayer) other = a;
  ASSERT_TRUE(other);
  GameObject& sun = w.CreateObject("Sun");
  Light& light = sun.AddComponent<Light>();
  light.type = LightType::Directional;
  sun.transform().SetEulerAngles({35, 150, 0});
  GameObject& cam = w.CreateObject("Test Camera");
  cam.SetTag("MainCamera");
  cam.AddComponent<Camera>().depth = 10;
  RenderSettings::Of(w).fog = false;
  // Look at a head from in front of it, wherever the avatar is.
  auto look = [&](GameObject& avatar) {
    Transform* head = avatar.transform().Find("Model/Hips/Spine/Head");
    Vec3 h = head->position() + Vec3{0, 0.15f, 0};
    cam.transform().SetPosition(h + avatar.transform().forward() * 1.1f + Vec3{0.3f, 0.15f, 0});
    cam.transform().LookAt(h);
    window_->PollEvents();
    window_->Present(w);
  };
  // Around the middle of the picture, where the head looked at is: lit windows and the fire
  // elsewhere in the valley are warm too.
  auto count = [](const Screenshot& s, auto match) {
    int n = 0;
    for (int y = std::max(s.height / 2 - 120, 0); y < std::min(s.height / 2 + 120, s.height); ++y)
      for (int x = std::max(s.width / 2 - 120, 0); x < std::min(s.width / 2 + 120, s.width); ++x) {
        const uint8_t* p = &s.rgba[(std::size_t(y) * s.width + x) * 4];
        n += match(p[0], p[1], p[2]);
      }
    return n;
  };
  auto gold = [](int r, int g, int b) { return r > 150 && g > 100 && b < 80 && r > b + 100; };
  auto red = [](int r, int g, int b) { return r > 140 && g < 50 && b < 50; };
  m.Step(10);
  look(*other);
  Screenshot seen = Shot("cosmetics_other_player.png");
  EXPECT_GT(count(seen, gold), 150) << "the crown";
  EXPECT_GT(count(seen, red), 40) << "the clown's nose";
  // The other avatar stands wherever the two were pushed apart at the start, in sight or
  // not: out of the picture, only the looking player's own avatar could show a hat.
  other->SetActive(false);
  look(*m.hub(1).ourPlayer);
  Screenshot own = Shot("cosmetics_own_plain.png");
  other->SetActive(true);
  EXPECT_EQ(count(own, gold), 0) << "the looking player wears nothing";
  window_->Detach(w);
}

}  // namespace
}  // namespace sb
