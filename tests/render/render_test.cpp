// The real client offscreen: screenshots of a UI panel and a lit, foggy scene, checked for content.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/video/webm_video.h"
#include "engine/window/window.h"
#include "picture.h"
#include "platform/render.h"
#include "platform/ui.h"

namespace sb {
namespace {

using test::At;
using test::Luma;
using test::Pixel;
using test::Region;
using test::RegionStats;
using test::ShotDir;

double MeanDistanceTo(const Screenshot& s, Color c, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      Pixel p = At(s, x, y);
      sum += std::abs(p.r - c.r * 255) + std::abs(p.g - c.g * 255) + std::abs(p.b - c.b * 255);
      ++n;
    }
  return n ? sum / n : 0;
}

class Offscreen : public test::OffscreenSuite {
 protected:
  // Laid out as the reference screen at half size.
  static void SetUpTestSuite() { Open(640, 360, 0.625f); }
  void SetUp() override {
    OffscreenSuite::SetUp();
    if (IsSkipped()) return;
    world_ = std::make_unique<World>(
        WorldOptions{.name = "render", .echoLog = false, .captureLog = true});
    window_->Attach(*world_);
    window_->ForgetTouches();
  }
  void TearDown() override {
    if (window_ && world_) window_->Detach(*world_);
  }
  void Frame() { OffscreenSuite::Frame(*world_); }
  // A mouse click at the window's pixel (x, y): moved there, pressed and let go, a frame each.
  void ClickPixel(int x, int y) {
    window_->InjectMouseMove(x, y);
    Frame();
    window_->InjectMouseButton(x, y, true);
    Frame();
    window_->InjectMouseButton(x, y, false);
    Frame();
  }
  // The same at a point in canvas units, which this window shows at half size.
  void ClickCanvas(float cx, float cy) { ClickPixel(int(cx * 0.5f), int(cy * 0.5f)); }

  std::unique_ptr<World> world_;
};

// A login panel like the lobby's: title, name field, region drop-down, login button.
struct LoginUi {
  Panel* panel;
  Text* title;
  InputField* name;
  Dropdown* regions;
  Button* login;
  int clicks = 0;
};

LoginUi BuildLogin(World& w) {
  LoginUi ui{};
  GameObject& canvas = w.CreateObject("Canvas");
  canvas.AddComponent<Canvas>();
  GameObject& p = w.CreateObject("LoginPanel", &canvas);
  ui.panel = &p.AddComponent<Panel>();
  ui.panel->rect = {390, 160, 500, 400};
  GameObject& t = w.CreateObject("Title", &p);
  ui.title = &t.AddComponent<Text>();
  ui.title->rect = {20, 20, 460, 60};
  ui.title->text = "SNOWBOUND";
  ui.title->fontSize = 48;
  ui.title->alignment = TextAlign::Center;
  GameObject& n = w.CreateObject("PlayerNameInput", &p);
  ui.name = &n.AddComponent<InputField>();
  ui.name->rect = {40, 120, 420, 50};
  ui.name->SetText("Player 1234");
  GameObject& r = w.CreateObject("regions", &p);
  ui.regions = &r.AddComponent<Dropdown>();
  ui.regions->rect = {40, 190, 420, 50};
  ui.regions->options = {"US", "Europe", "Russia", "Russia 2"};
  GameObject& b = w.CreateObject("LoginButton", &p);
  ui.login = &b.AddComponent<Button>();
  ui.login->rect = {120, 300, 260, 64};
  ui.login->color = Color(0.2f, 0.45f, 0.8f, 1);
  GameObject& bl = w.CreateObject("Text", &b);
  auto& label = bl.AddComponent<Text>();
  label.text = "Login";
  label.fontSize = 32;
  label.alignment = TextAlign::Center;
  return ui;
}

TEST_F(Offscreen, LoginPanelShowsItsLabelsAndTakesClicksAndTouches) {
  LoginUi ui = BuildLogin(*world_);
  int clicks = 0;
  ui.login->onClick.AddListener([&] { ++clicks; });
  Frame();
  Screenshot s = Shot("login_panel.png");
  // Canvas units to pixels: the 640x360 window is half the reference size.
  const float k = 0.5f;
  auto px = [&](float v) { return int(v * k); };
  RegionStats whole = Region(s, 0, 0, s.width, s.height);
  EXPECT_GT(whole.maxLuma - whole.minLuma, 100) << "the picture is blank";
  // The title's text region has light glyph pixels on the dark panel; the panel's empty
  // corner has none.
  RegionStats title = Region(s, px(390 + 20), px(160 + 20), px(390 + 480), px(160 + 80));
  RegionStats corner = Region(s, px(390 + 5), px(160 + 250), px(390 + 35), px(160 + 290));
  EXPECT_GT(title.bright, 40);
  EXPECT_EQ(corner.bright, 0);
  EXPECT_LT(corner.mean, 60);
  // The button is blue with a white label in it.
  Pixel edge = At(s, px(390 + 128), px(160 + 305));
  EXPECT_GT(edge.b, edge.r + 60);
  EXPECT_GT(Region(s, px(390 + 120), px(160 + 300), px(390 + 380), px(160 + 364)).bright, 20);

  // A mouse click on the button fires it once; a press outside does not.
  const int bx = px(390 + 250), by = px(160 + 332);
  ClickPixel(bx, by);
  EXPECT_EQ(clicks, 1);
  window_->InjectMouseButton(5, 5, true);
  Frame();
  window_->InjectMouseButton(5, 5, false);
  Frame();
  EXPECT_EQ(clicks, 1);
  // A finger tap on it fires it too, also when down and up fall between two frames.
  window_->InjectFinger(7, float(bx) / s.width, float(by) / s.height, 0);
  window_->InjectFinger(7, float(bx) / s.width, float(by) / s.height, 2);
  Frame();
  Frame();
  EXPECT_EQ(clicks, 2);
  // Hidden, the panel neither draws nor clicks.
  ui.panel->gameObject().SetActive(false);
  Frame();
  window_->InjectMouseButton(bx, by, true);
  Frame();
  window_->InjectMouseButton(bx, by, false);
  Frame();
  EXPECT_EQ(clicks, 2);
  Screenshot hidden = window_->Capture();
  RegionStats gone = Region(hidden, px(390 + 20), px(160 + 20), px(390 + 480), px(160 + 80));
  EXPECT_LT(gone.maxLuma - gone.minLuma, 3) << "the hidden panel's title still shows";
}

TEST_F(Offscreen, ACanvasAboveLetsClicksThroughWhereItHasNothingAndStopsThemAtItsPanels) {
  LoginUi ui = BuildLogin(*world_);
  int clicks = 0;
  ui.login->onClick.AddListener([&] { ++clicks; });
  // A second canvas of the same sorting order, drawn above the first (the game's hub and
  // notification canvases are such), empty but for a filled panel in the screen's corner.
  GameObject& above = world_->CreateObject("HudCanvas");
  above.AddComponent<Canvas>();
  GameObject& corner = world_->CreateObject("CornerPanel", &above);
  Panel& cornerPanel = corner.AddComponent<Panel>();
  cornerPanel.rect = {0, 0, 200, 100};
  const float k = 0.5f;
  auto px = [&](float v) { return int(v * k); };
  Frame();
  ClickPixel(px(390 + 250), px(160 + 332));
  EXPECT_EQ(clicks, 1) << "the empty canvas above took the click";
  // Moved over the button, the panel above stops the pointer there.
  cornerPanel.rect = {390 + 100, 160 + 280, 300, 120};
  Frame();
  ClickPixel(px(390 + 250), px(160 + 332));
  EXPECT_EQ(clicks, 1) << "a click went through a panel above";
}

TEST_F(Offscreen, RowsUnderAVerticalLayoutStackAndEachTakesItsOwnClicks) {
  GameObject& canvas = world_->CreateObject("Canvas");
  canvas.AddComponent<Canvas>();
  auto& panel = world_->CreateObject("RoomListPanel", &canvas).AddComponent<Panel>();
  panel.rect = {200, 100, 600, 500};
  GameObject& content = world_->CreateObject("RoomListContent", &panel.gameObject());
  content.AddComponent<VerticalLayout>();  // padding 10, spacing 8, rows 60 high
  std::vector<int> clicks(3, 0);
  for (int i = 0; i < 3; ++i) {
    // Every row is made alike, as rows from one template are.
    auto& row = world_->CreateObject("Row", &content).AddComponent<Button>();
    row.onClick.AddListener([&clicks, i] { ++clicks[i]; });
  }
  // Row i spans y = 100 + 10 + i * 68 .. + 60 in canvas units.
  ClickCanvas(500, 110 + 68 + 30);
  EXPECT_EQ(clicks, (std::vector<int>{0, 1, 0}));
  ClickCanvas(500, 110 + 2 * 68 + 30);
  EXPECT_EQ(clicks, (std::vector<int>{0, 1, 1}));
  // A hidden row gives its place to the next.
  content.transform().GetChild(0).gameObject().SetActive(false);
  ClickCanvas(500, 110 + 30);
  EXPECT_EQ(clicks, (std::vector<int>{0, 2, 1}));
}

TEST_F(Offscreen, ALongListScrollsAndOnlyItsShownRowsTakeClicks) {
  GameObject& canvas = world_->CreateObject("Canvas");
  canvas.AddComponent<Canvas>();
  auto& panel = world_->CreateObject("RoomListPanel", &canvas).AddComponent<Panel>();
  panel.rect = {200, 100, 600, 300};  // room for four rows of 68
  GameObject& content = world_->CreateObject("RoomListContent", &panel.gameObject());
  auto& layout = content.AddComponent<VerticalLayout>();
  std::vector<int> clicks(10, 0);
  for (int i = 0; i < 10; ++i)
    world_->CreateObject("Row", &content).AddComponent<Button>().onClick.AddListener([&clicks, i] {
      ++clicks[i];
    });
  // Row 5 would sit at y = 110 + 5 * 68 = 450, below the panel: not clickable there.
  ClickCanvas(500, 450 + 30);
  EXPECT_EQ(std::count(clicks.begin(), clicks.end(), 1), 0);
  // Two wheel steps scroll two rows' worth (60 each) up: row 5 now starts at 330.
  window_->InjectWheel(250, 150, -2);
  Frame();
  EXPECT_FLOAT_EQ(layout.scroll, 120);
  ClickCanvas(500, 330 + 30);
  EXPECT_EQ(clicks[5], 1);
  // Scrolling stops at the end of the list.
  window_->InjectWheel(250, 150, -50);
  Frame();
  EXPECT_FLOAT_EQ(layout.scroll, 10 * 68 - 8 + 20 - 300);
  // A finger dragged down the list scrolls it back, and the row it went down on is not pressed.
  const auto before = clicks;
  const float fx = 250.0f / 640, y0 = 120.0f / 360;
  window_->InjectFinger(4, fx, y0, 0);
  Frame();
  for (int step = 1; step <= 5; ++step) {
    window_->InjectFinger(4, fx, y0 + 0.05f * step, 1);  // 18 pixels = 36 canvas units a step
    Frame();
  }
  window_->InjectFinger(4, fx, y0 + 0.25f, 2);
  Frame();
  Frame();
  EXPECT_NEAR(layout.scroll, 392 - 5 * 36, 1);
  EXPECT_EQ(clicks, before);
}

TEST_F(Offscreen, TypingIntoTheNameFieldChangesItsText) {
  LoginUi ui = BuildLogin(*world_);
  ui.name->SetText("");
  std::string seen;
  ui.name->onValueChanged.AddListener([&](const std::string& t) { seen = t; });
  ClickCanvas(390 + 200, 160 + 145);
  window_->InjectText("Anna");
  Frame();
  EXPECT_EQ(ui.name->text(), "Anna");
  EXPECT_EQ(seen, "Anna");
}

TEST_F(Offscreen, TogglesAndSlidersFollowThePointer) {
  GameObject& canvas = world_->CreateObject("Canvas");
  canvas.AddComponent<Canvas>();
  auto& toggle = world_->CreateObject("antiAliasing", &canvas).AddComponent<Toggle>();
  toggle.rect = {100, 100, 40, 40};
  auto& slider = world_->CreateObject("voice", &canvas).AddComponent<Slider>();
  slider.rect = {100, 200, 600, 40};
  slider.minValue = 0;
  slider.maxValue = 10;
  slider.wholeNumbers = true;
  std::vector<float> values;
  slider.onValueChanged.AddListener([&](float v) { values.push_back(v); });
  ClickCanvas(112, 120);
  EXPECT_TRUE(toggle.isOn());
  ClickCanvas(112, 120);
  EXPECT_FALSE(toggle.isOn());
  ClickCanvas(695, 220);  // the right end of the slider
  EXPECT_EQ(slider.value(), 10);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 10);
  slider.interactable = false;
  ClickCanvas(105, 220);
  EXPECT_EQ(slider.value(), 10) << "a slider that is not interactable stays put";
}

// A small valley: snow ground, a dark cabin ahead, a sun, a campfire light.
struct Valley {
  Camera* camera;
  Light* fire;
};

Valley BuildValley(World& w) {
  GameObject& cam = w.CreateObject("Main Camera");
  cam.SetTag("MainCamera");
  Valley v{};
  v.camera = &cam.AddComponent<Camera>();
  cam.transform().SetPosition({0, 2, -6});
  cam.transform().SetEulerAngles({10, 0, 0});
  GameObject& sun = w.CreateObject("Sun");
  auto& sl = sun.AddComponent<Light>();
  sl.type = LightType::Directional;
  sl.intensity = 0.9f;
  sun.transform().SetEulerAngles({50, 30, 0});
  auto lit = std::make_shared<Material>("Lit");
  GameObject& ground = w.CreateObject("Ground");
  auto& gr = ground.AddComponent<MeshRenderer>();
  gr.mesh = std::make_shared<Mesh>(procedural::Box({200, 0.2f, 200}, {0.9f, 0.92f, 0.96f, 1}));
  gr.material = lit;
  for (int i = 0; i < 5; ++i) {
    GameObject& c = w.CreateObject("Cabin");
    auto& r = c.AddComponent<MeshRenderer>();
    r.mesh = std::make_shared<Mesh>(procedural::Cabin({4, 3, 4}));
    r.material = lit;
    c.transform().SetPosition({-8.0f + 4 * i, 0, 4.0f + 6 * i});
  }
  GameObject& fire = w.CreateObject("Campfire");
  fire.transform().SetPosition({0, 0.6f, 0});
  v.fire = &fire.AddComponent<Light>();
  v.fire->type = LightType::Point;
  v.fire->color = {1, 0.5f, 0.15f, 1};
  v.fire->intensity = 0;
  v.fire->range = 6;
  return v;
}

TEST_F(Offscreen, FogThickensAsItsEndComesCloser) {
  BuildValley(*world_);
  RenderSettings& rs = RenderSettings::Of(*world_);
  rs.fogColor = {0.7f, 0.75f, 0.85f, 1};
  rs.fogStartDistance = 5;
  rs.fogEndDistance = 60;
  Frame();
  Screenshot clear = Shot("scene_fog_far.png");
  rs.fogStartDistance = 2;
  rs.fogEndDistance = 8;
  Frame();
  Screenshot dense = Shot("scene_fog_near.png");
  // Compare the middle band where the cabins stand: with the near fog end it lies much
  // closer to the fog colour.
  const int y0 = clear.height / 3, y1 = clear.height * 2 / 3;
  double far = MeanDistanceTo(clear, rs.fogColor, 0, y0, clear.width, y1);
  double near = MeanDistanceTo(dense, rs.fogColor, 0, y0, dense.width, y1);
  EXPECT_GT(far, near * 2) << "far " << far << " near " << near;
  RegionStats band = Region(clear, 0, y0, clear.width, y1);
  EXPECT_GT(band.maxLuma - band.minLuma, 60) << "the scene is flat";
}

TEST_F(Offscreen, APointLightBrightensTheGroundAroundIt) {
  Valley v = BuildValley(*world_);
  RenderSettings::Of(*world_).fog = false;
  Frame();
  Screenshot dark = window_->Capture();
  v.fire->intensity = 3;
  Frame();
  Screenshot lit = Shot("scene_campfire.png");
  // The light sits 6 m in front of the camera, in the lower middle of the picture.
  auto warm = [](const Screenshot& s) {
    double sum = 0;
    int n = 0;
    for (int y = s.height * 2 / 3; y < s.height; ++y)
      for (int x = s.width / 3; x < s.width * 2 / 3; ++x) {
        Pixel p = At(s, x, y);
        sum += p.r - p.b;
        ++n;
      }
    return sum / n;
  };
  EXPECT_GT(warm(lit), warm(dark) + 10);
}

TEST_F(Offscreen, ASpotLightLightsOnlyItsCone) {
  Valley v = BuildValley(*world_);
  RenderSettings::Of(*world_).fog = false;
  RenderSettings::Of(*world_).ambientLight = {0.1f, 0.1f, 0.1f, 1};
  for (Light* l : world_->FindObjectsOfType<Light>())
    if (l->type == LightType::Directional) l->intensity = 0;
  GameObject& torch = world_->CreateObject("Flashlight");
  torch.transform().SetPosition({-3, 4, 0});
  torch.transform().SetEulerAngles({90, 0, 0});  // straight down
  auto& spot = torch.AddComponent<Light>();
  spot.type = LightType::Spot;
  spot.intensity = 4;
  spot.range = 10;
  spot.spotAngle = 30;
  (void)v;
  Frame();
  Screenshot s = Shot("scene_spotlight.png");
  // The left half of the ground under the torch is lit, the right half stays dark.
  RegionStats left = Region(s, 0, s.height / 2, s.width / 2, s.height);
  RegionStats right = Region(s, s.width * 3 / 4, s.height / 2, s.width, s.height);
  EXPECT_GT(left.maxLuma, right.maxLuma + 60) << left.maxLuma << " vs " << right.maxLuma;
  // With no per-pixel lights allowed, it goes dark.
  RenderSettings::Of(*world_).quality.pixelLightCount = 0;
  Frame();
  Screenshot off = window_->Capture();
  EXPECT_LT(Region(off, 0, off.height / 2, off.width / 2, off.height).maxLuma, left.maxLuma - 60);
}

class HudLabel : public Component {
 public:
  void OnGUI() override {
    Gui& g = Gui::Of(world());
    g.contentColor = Color::Black();
    g.Label({20, 20, 300, 40}, "PICK UP: FLARE GUN");
  }
};

TEST_F(Offscreen, OverlayLabelsWorldTextAndTouchControlsAreDrawn) {
  BuildValley(*world_);
  RenderSettings::Of(*world_).fog = false;
  Frame();
  Screenshot plain = window_->Capture();
  world_->CreateObject("Hud").AddComponent<HudLabel>();
  GameObject& sign = world_->CreateObject("Sign");
  sign.transform().SetPosition({0, 2, 0});
  auto& tm = sign.AddComponent<TextMesh>();
  tm.text = "T: -3.5°";
  tm.color = Color::Red();
  tm.characterSize = 0.8f;
  GameObject& controls = world_->CreateObject("PlayingControls");
  controls.AddComponent<OnScreenControls>();
  Frame();
  // On a desktop nobody touched, the playing controls stay keyboard and mouse.
  EXPECT_FALSE(window_->touch().visible);
  // The first touch shows them (the finger lands on no control: the look pad).
  window_->InjectFinger(4, 0.7f, 0.3f, 0);
  window_->InjectFinger(4, 0.7f, 0.3f, 2);
  Frame();
  Frame();
  EXPECT_TRUE(window_->touch().visible);
  Screenshot hud = Shot("hud_overlay.png");
  auto changed = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        Pixel a = At(plain, x, y), b = At(hud, x, y);
        if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 60) ++n;
      }
    return n;
  };
  EXPECT_GT(changed(20, 20, 320, 60), 50) << "the overlay label";
  // The sign stands 6 m ahead at eye height: red glyphs around the picture's centre.
  int red = 0;
  for (int y = hud.height / 4; y < hud.height * 3 / 4; ++y)
    for (int x = hud.width / 4; x < hud.width * 3 / 4; ++x) {
      Pixel p = At(hud, x, y);
      if (p.r > 180 && p.g < 90 && p.b < 90) ++red;
    }
  EXPECT_GT(red, 30) << "the world text";
  EXPECT_EQ(window_->renderer().stats().textGlyphs, 8) << "the degree sign is one glyph";
  for (const auto& b : window_->touch().layout().buttons) {
    const float k = window_->pixelsPerPoint();
    const int bx = int(window_->touch().ButtonX(b) * k), by = int(window_->touch().ButtonY(b) * k);
    EXPECT_GT(changed(bx - 8, by - 8, bx + 8, by + 8), 20) << "the touch button " << b.name;
  }
  // Hiding the playing controls' object hides them, even after the screen was touched.
  controls.SetActive(false);
  window_->InjectFinger(3, 0.3f, 0.2f, 0);
  window_->InjectFinger(3, 0.3f, 0.2f, 2);
  Frame();
  EXPECT_FALSE(window_->touch().visible);
  controls.SetActive(true);
  Frame();
  EXPECT_TRUE(window_->touch().visible);
}

// The frost pass as the game's frost effect drives it.
class FrostPass : public ImageEffect {
 public:
  Material material{"Hidden/Frost"};
  void OnRenderImage(RenderImage& src, RenderImage& dst) override {
    Graphics::Blit(src, dst, &material);
  }
};

TEST_F(Offscreen, FrostCoversTheEdgesOfThePictureAsItsAmountGrows) {
  Valley v = BuildValley(*world_);
  RenderSettings::Of(*world_).fog = false;
  auto frostTex = std::make_shared<Texture>(procedural::FrostTexture(128, 3));
  auto frostNormals = std::make_shared<Texture>(procedural::FrostNormals(*frostTex));
  auto& fx = v.camera->gameObject().AddComponent<FrostPass>();
  fx.material.SetTexture("_BlendTex", frostTex);
  fx.material.SetTexture("_BumpMap", frostNormals);
  fx.material.SetFloat("_EdgeSharpness", 1);
  fx.material.SetFloat("_SeeThroughness", 0.2f);
  fx.material.SetFloat("_Distortion", 0.1f);
  fx.material.SetFloat("_BlendAmount", 0);
  Frame();
  Screenshot none = window_->Capture();
  fx.material.SetFloat("_BlendAmount", 1);
  Frame();
  Screenshot full = Shot("scene_frost.png");
  // The top-left corner (the sky-ish edge) turns to frost: lighter and bluer.
  RegionStats before = Region(none, 0, 0, none.width / 8, none.height / 8);
  RegionStats after = Region(full, 0, 0, full.width / 8, full.height / 8);
  EXPECT_GT(after.mean, before.mean + 15) << before.mean << " -> " << after.mean;
  EXPECT_GE(window_->renderer().stats().passes, 1);
}

TEST_F(Offscreen, FrostDrawsOnlyWhereItLiesAndNothingAtNoAmount) {
  Valley v = BuildValley(*world_);
  RenderSettings& rs = RenderSettings::Of(*world_);
  rs.fog = false;
  auto frostTex = std::make_shared<Texture>(procedural::FrostTexture(128, 3));
  auto& fx = v.camera->gameObject().AddComponent<FrostPass>();
  fx.material.SetTexture("_BlendTex", frostTex);
  fx.material.SetTexture("_BumpMap",
                         std::make_shared<Texture>(procedural::FrostNormals(*frostTex)));
  // One frame drawn and read back as it is. The light changes from frame to frame, through
  // three states, so that a picture left over from either of the two frames before shows.
  const int w = 640, h = 360;
  const Color ambient[3] = {{0.6f, 0.6f, 0.6f, 1}, {0.1f, 0.1f, 0.3f, 1}, {0.5f, 0.2f, 0.1f, 1}};
  int frame = 0;
  auto draw = [&] {
    rs.ambientLight = ambient[frame++ % 3];
    window_->renderer().Render(*world_, w, h);
    return window_->renderer().Capture(w, h);
  };
  fx.SetEnabled(false);
  const Screenshot plain[3] = {draw(), draw(), draw()};
  fx.SetEnabled(true);
  auto differing = [&](const Screenshot& s, int x0, int y0, int x1, int y1) {
    const Screenshot& ref = plain[(frame - 1) % 3];
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Pixel a = At(s, x, y), b = At(ref, x, y);
        if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 6) ++n;
      }
    return n;
  };
  // Half the amount: the edges frost over, the middle stays as it was. The first frame after
  // frost appears copies the picture out for it, the next ones draw the scene where the frost
  // reads it.
  fx.material.SetFloat("_BlendAmount", 0.5f);
  for (int i = 0; i < 3; ++i) {
    const Screenshot half = draw();
    EXPECT_EQ(differing(half, w * 3 / 8, h * 3 / 8, w * 5 / 8, h * 5 / 8), 0) << "frame " << i;
    EXPECT_GT(differing(half, 0, 0, w / 8, h), w * h / 40) << "frame " << i;
  }
  // No amount: the picture as without the pass, also right after frost covered much of it.
  fx.material.SetFloat("_BlendAmount", 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(differing(draw(), 0, 0, w, h), 0) << "frame " << i;
  // What the frost shows through it is this frame's picture, on the frame the frost appears
  // (the picture copied out for it) as on the next ones (drawn in place).
  fx.material.SetFloat("_SeeThroughness", 1);
  fx.material.SetFloat("_Distortion", 0);
  fx.material.SetFloat("_BlendAmount", 0.6f);
  for (int i = 0; i < 3; ++i) {
    const Screenshot seen = draw();
    const Screenshot& ref = plain[(frame - 1) % 3];
    // See-through frost adds a tenth of the frost's colour to the picture: brighter, never
    // from another frame.
    int wrong = 0;
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 3) {
        const Pixel a = At(seen, x, y), b = At(ref, x, y);
        if (a.r < b.r - 3 || a.g < b.g - 3 || a.b < b.b - 3 || a.r > b.r + 30) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "frame " << i;
  }
}

TEST_F(Offscreen, WorldTextHidesBehindWhatStandsInFront) {
  BuildValley(*world_);
  RenderSettings::Of(*world_).fog = false;
  GameObject& sign = world_->CreateObject("Sign");
  sign.transform().SetPosition({0, 2, 2});
  auto& tm = sign.AddComponent<TextMesh>();
  tm.text = "EXIT";
  tm.color = Color::Red();
  tm.characterSize = 1;
  auto redPixels = [&] {
    Frame();
    Screenshot s = window_->Capture();
    int n = 0;
    for (std::size_t i = 0; i < s.rgba.size(); i += 4)
      if (s.rgba[i] > 180 && s.rgba[i + 1] < 90 && s.rgba[i + 2] < 90) ++n;
    return n;
  };
  EXPECT_GT(redPixels(), 200);
  // A wall between the camera and the sign.
  auto& wall = world_->CreateObject("Wall").AddComponent<MeshRenderer>();
  wall.mesh = std::make_shared<Mesh>(procedural::Box({6, 4, 0.2f}, Color::Grey()));
  wall.transform().SetPosition({0, 2, -2});
  EXPECT_EQ(redPixels(), 0);
}

TEST_F(Offscreen, AnOutlinedItemShowsARimInItsColour) {
  BuildValley(*world_);
  RenderSettings::Of(*world_).fog = false;
  auto& item = world_->CreateObject("Item").AddComponent<MeshRenderer>();
  item.mesh = std::make_shared<Mesh>(procedural::Box({0.6f, 0.6f, 0.6f}, Color::Grey()));
  item.transform().SetPosition({0, 1.4f, -2});
  auto yellow = [&] {
    Frame();
    Screenshot s = window_->Capture();
    int n = 0;
    for (std::size_t i = 0; i < s.rgba.size(); i += 4)
      if (s.rgba[i] > 200 && s.rgba[i + 1] > 160 && s.rgba[i + 2] < 100) ++n;
    return n;
  };
  const int before = yellow();
  auto& outline = item.gameObject().AddComponent<Outline>();
  const int with = yellow();
  EXPECT_GT(with, before + 200) << before << " -> " << with;
  Shot("outline.png");
  outline.SetEnabled(false);
  EXPECT_EQ(yellow(), before);
}

TEST_F(Offscreen, APlayingVideoCoversThePictureWithItsDecodedFrames) {
  BuildValley(*world_);
  WebmVideo::Install(*world_, SB_MEDIA_DIR);
  auto& v = world_->CreateObject("introObj").AddComponent<VideoPlayer>();
  v.url = "intro.webm";
  v.Play();
  // Real time passes with the frames, as in the game, so that the decoder keeps ahead.
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!v.isPrepared() && std::chrono::steady_clock::now() < end) frames(1);
  ASSERT_TRUE(v.isPrepared());
  frames(250);  // five seconds in: the eyes in the treeline
  ASSERT_TRUE(v.isPlaying());
  Screenshot s = Shot("video_frame.png");
  // The screen shows the frame the player holds, pixel for pixel (both are 640 x 360).
  TextureRef f = v.texture();
  ASSERT_EQ(f->width, s.width);
  ASSERT_EQ(f->height, s.height);
  double diff = 0;
  for (std::size_t i = 0; i < s.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) diff += std::abs(int(s.rgba[i + c]) - int(f->rgba[i + c]));
  EXPECT_LT(diff / (s.rgba.size() / 4 * 3), 4.0) << "the screen is the decoded frame";
  // It is the valley at night: a dark sky above, snow below, the six eyes' yellow glow.
  EXPECT_LT(Region(s, 0, 0, s.width, s.height / 6).mean, 70);
  EXPECT_GT(Region(s, 0, s.height * 5 / 6, s.width, s.height).mean, 110);
  int yellow = 0;
  for (std::size_t i = 0; i < s.rgba.size(); i += 4)
    yellow += s.rgba[i] > 200 && s.rgba[i + 1] > 150 && s.rgba[i + 2] < 120;
  EXPECT_GT(yellow, 30) << "the eyes";
  v.Stop();
  Frame();
  EXPECT_GT(Region(window_->Capture(), 0, 0, s.width, s.height / 4).mean, 100)
      << "the valley again";
}

TEST_F(Offscreen, AntiAliasingSoftensEdges) {
  // A dark slanted roof edge against the bright sky: with multisampling the edge pixels take
  // in-between shades.
  GameObject& cam = world_->CreateObject("Main Camera");
  cam.SetTag("MainCamera");
  cam.AddComponent<Camera>();
  RenderSettings& rs = RenderSettings::Of(*world_);
  rs.fog = false;
  rs.fogColor = Color::White();
  auto& r = world_->CreateObject("Slab").AddComponent<MeshRenderer>();
  r.mesh = std::make_shared<Mesh>(procedural::Box({4, 4, 0.1f}, Color::Black()));
  r.material = std::make_shared<Material>("Unlit");
  r.transform().SetPosition({0, 0, 6});
  r.transform().SetEulerAngles({0, 0, 17});
  rs.fog = true;  // the sky is the fog colour
  rs.fogStartDistance = 100;
  rs.fogEndDistance = 200;
  auto between = [&] {
    Frame();
    Screenshot s = window_->Capture();
    int n = 0;
    for (std::size_t i = 0; i < s.rgba.size(); i += 4) {
      int l = s.rgba[i];
      if (l > 40 && l < 215) ++n;
    }
    return n;
  };
  const int off = between();
  rs.quality.antiAliasing = 1;
  const int on = between();
  rs.quality.antiAliasing = 0;
  EXPECT_GT(on, off * 3 + 100) << off << " -> " << on;
}

TEST_F(Offscreen, TheTextureLimitHalvesTheResolutionUploaded) {
  Valley v = BuildValley(*world_);
  RenderSettings::Of(*world_).fog = false;
  RenderSettings::Of(*world_).ambientLight = Color::Black();
  for (Light* l : world_->FindObjectsOfType<Light>()) l->intensity = 0;  // a dark picture
  // A frost image that alternates clear and frosted texels: at full resolution the picture is
  // striped, at half resolution the texels average into an even veil.
  auto checker = std::make_shared<Texture>();
  checker->width = checker->height = 16;
  checker->rgba.resize(16 * 16 * 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = &checker->rgba[(y * 16 + x) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = (x + y) % 2 ? 255 : 0;
    }
  auto& fx = v.camera->gameObject().AddComponent<FrostPass>();
  fx.material.SetTexture("_BlendTex", checker);
  fx.material.SetFloat("_BlendAmount", 0.5f);
  fx.material.SetFloat("_SeeThroughness", 0);
  auto spread = [&] {
    Frame();
    Screenshot s = window_->Capture();
    RegionStats r = Region(s, s.width / 4, s.height / 2, s.width * 3 / 4, s.height * 3 / 4);
    return r.maxLuma - r.minLuma;
  };
  const double full = spread();
  RenderSettings::Of(*world_).quality.masterTextureLimit = 1;
  const double half = spread();
  EXPECT_GT(full, 100);
  EXPECT_LT(half, full / 3) << full << " -> " << half;
}

}  // namespace
}  // namespace sb
