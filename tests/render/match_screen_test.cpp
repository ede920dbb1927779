// The playing screen in the real client offscreen, on the shipped valley: the down screen's
// warning read back by OCR over the blood overlay, and the aim mark, the notification line and
// the temperature readable on bright snow and inside a dark cabin.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "engine/ui/canvas_layout.h"
#include "engine/ui/imgui_ui.h"
#include "engine/window/window.h"
#include "net/match_menu.h"
#include "net/outcome.h"
#include "net/spectator.h"
#include "ocr.h"
#include "picture.h"
#include "platform/input.h"
#include "player/blood_overlay.h"
#include "player/first_person_controller.h"
#include "player/health.h"
#include "tests/net/match.h"
#include "tests/support/offscreen_gl.h"

namespace sb {
namespace {

namespace fs = std::filesystem;
using test::At;
using test::Luma;
using test::Region;
using test::ShotDir;

constexpr const char* kWarning = "You will die in 60 seconds.";
// The valley's first note, as the cabin's floor shows it.
constexpr const char* kNote =
    "The car by the camp would run again with three wheels and gasoline. The spare can is "
    "locked in the other cabin, over by the trees. The key should be here somewhere.";

// A window of W x H pixels; on a phone (`Phone`) the touch controls show from the start.
template <int W, int H, bool Phone>
class ScreenOf : public test::OffscreenSuite {
 protected:
  static constexpr int kWidth = W, kHeight = H;
  static void SetUpTestSuite() {
    WindowOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.touchControls = Phone;
    Open(o);
  }
  void SetUp() override {
    OffscreenSuite::SetUp();
    if (IsSkipped()) return;
    if (!test::TesseractRuns())
      GTEST_SKIP() << "tesseract cannot be run (scripts/setup installs tesseract-ocr)";
    match_ = std::make_unique<test::Match>(players_);
    World& w = match_->world(0);
    window_->Attach(w);
    if (!Phone) window_->ForgetTouches();
    match_->Gather(players_);
    ASSERT_TRUE(match_->LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
    ASSERT_TRUE(match_->Until([&] {
      return match_->world(0).FindGameObjectsWithTag(msg::TagPlayer).size() == players_;
    }));
    Frames(20);
    me_ = match_->hub(0).ourPlayer.get();
    fpc_ = me_->GetComponent<FirstPersonController>();
    health_ = me_->GetComponent<Health>();
    ASSERT_TRUE(fpc_ && health_);
  }
  void TearDown() override {
    if (window_ && match_) window_->Detach(match_->world(0));
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      match_->Step(1);
      window_->PollEvents();
      window_->Present(match_->world(0));
    }
  }
  // Stands the player at `at` looking along `yaw` and `pitch`, still.
  void Stand(Vec3 at, float yaw, float pitch) {
    fpc_->cantMove = true;  // no look or walk of its own
    me_->transform().SetPosition(at);
    me_->transform().SetEulerAngles({0, yaw, 0});
    fpc_->m_Camera->transform().SetLocalRotation(Quat::Euler(pitch, 0, 0));
    Frames(30);
  }
  struct Read {
    Screenshot shot;
    std::string text;     // the whole screen, read as sparse lines
    std::string topLine;  // the line above the middle where the temperature stands
  };
  // OCR reads dark print on a light page best, and short words better larger: it reads the
  // picture in grey, inverted, from x0, y0 on for w x h pixels, `zoom` times enlarged.
  std::string ReadPart(const Screenshot& s, const std::string& name, int x0, int y0, int w, int h,
                       test::Layout layout, int zoom = 1) {
    Screenshot page;
    page.width = w * zoom;
    page.height = h * zoom;
    page.rgba.resize(std::size_t(page.width) * page.height * 4);
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) {
        // Bilinear between the four nearest pixels.
        const float fx = (x + 0.5f) / zoom - 0.5f, fy = (y + 0.5f) / zoom - 0.5f;
        const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
        const float tx = fx - ix, ty = fy - iy;
        auto l = [&](int dx, int dy) { return Luma(At(s, x0 + ix + dx, y0 + iy + dy)); };
        const double v = (l(0, 0) * (1 - tx) + l(1, 0) * tx) * (1 - ty) +
                         (l(0, 1) * (1 - tx) + l(1, 1) * tx) * ty;
        uint8_t* p = &page.rgba[(std::size_t(y) * page.width + x) * 4];
        p[0] = p[1] = p[2] = uint8_t(255 - std::lround(v));
        p[3] = 255;
      }
    std::string error;
    const fs::path file = ShotDir() / ("ocr_" + name);
    EXPECT_TRUE(GlRenderer::SavePng(page, file, error)) << error;
    return test::ReadText(file, layout).value_or("");
  }
  Read ShotAndRead(const std::string& name) {
    Read r{window_->Capture(), "", ""};
    std::string error;
    const fs::path file = ShotDir() / name;
    EXPECT_TRUE(GlRenderer::SavePng(r.shot, file, error)) << error;
    r.text = ReadPart(r.shot, name, 0, 0, kWidth, kHeight, test::Layout::Sparse);
    r.topLine =
        ReadPart(r.shot, "top_" + name, kWidth / 2 - 200, 80, 400, 80, test::Layout::Line, 3);
    return r;
  }
  // The aim mark at the middle: white bars inside a dark rim, whatever lies behind.
  void ExpectAimMark(const Screenshot& s) {
    const int cx = s.width / 2, cy = s.height / 2;
    if (kHeight < 720) {
      // Smaller than a pixel's rim on a phone: the mark's box holds both its light bars and
      // its dark rim.
      const auto box = Region(s, cx - 7, cy - 7, cx + 8, cy + 8);
      EXPECT_GT(box.maxLuma, 200) << "the mark's bars";
      EXPECT_LT(box.minLuma, 70) << "the mark's dark rim";
      return;
    }
    double white = 0, rim = 0;
    int n = 0;
    for (int dx : {-9, -7, -5, 5, 7, 9}) {
      white += Luma(At(s, cx + dx, cy)) + Luma(At(s, cx, cy + dx));
      rim += Luma(At(s, cx + dx, cy - 3)) + Luma(At(s, cx + dx, cy + 2)) +
             Luma(At(s, cx - 3, cy + dx)) + Luma(At(s, cx + 2, cy + dx));
      ++n;
    }
    white /= 2 * n;
    rim /= 4 * n;
    EXPECT_GT(white, 200) << "the mark's bars";
    EXPECT_LT(rim, 70) << "the mark's dark rim";
  }
  // The temperature as the screenshot shows it ("T: -2.05", the degree sign left out).
  std::string Temperature() const {
    Transform* t = me_->transform().Find("FirstPersonCharacter/Temperature");
    const std::string text = t ? t->gameObject().GetComponent<TextMesh>()->text : "";
    return text.substr(0, text.find("\xC2\xB0"));
  }
  static std::string Digits(const std::string& s) {
    std::string d;
    for (char c : s)
      if (c >= '0' && c <= '9') d += c;
    return d;
  }
  void ExpectHudRead(const Read& r, const std::string& temperature) {
    EXPECT_TRUE(test::Finds(r.text, "would run again with three wheels and gasoline"))
        << "the notification line; read:\n"
        << r.text;
    // The temperature: light glyphs inside a dark rim, whatever lies behind them (the old dark
    // blue print had no light pixel on snow or in the dark)...
    const auto box = Region(r.shot, kWidth / 2 - 120, 95, kWidth / 2 + 120, 145);
    EXPECT_GT(box.maxLuma, 200) << "light glyphs";
    EXPECT_LT(box.minLuma, 50) << "a dark rim";
    // ...whose number OCR reads (tesseract mistakes the letter and the signs of so short a
    // line, so only its digits are compared).
    ASSERT_GE(Digits(temperature).size(), 1u) << temperature;
    EXPECT_NE(Digits(r.topLine).find(Digits(temperature)), std::string::npos)
        << "the temperature " << temperature << "; read: " << r.topLine;
  }

  std::size_t players_ = 1;
  std::unique_ptr<test::Match> match_;
  GameObject* me_ = nullptr;
  FirstPersonController* fpc_ = nullptr;
  Health* health_ = nullptr;
};

// The game's own size: the text is as large as a desktop player sees it.
using MatchScreen = ScreenOf<1280, 720, false>;
// A phone held sideways, with two players.
class PhoneScreen : public ScreenOf<844, 390, true> {
 protected:
  PhoneScreen() { players_ = 2; }
  // Where the screen shows a graphic, in pixels (the walk the drawing takes).
  Rect OnScreen(Graphic& target) {
    struct Find : CanvasVisitor {
      Graphic* target;
      std::optional<Rect> found;
      void Visit(Graphic& g, Rect r, Rect) override {
        if (&g == target) found = r;
      }
    } find;
    find.target = &target;
    const CanvasView view = CanvasView::For(kWidth, kHeight, window_->pixelsPerPoint());
    for (Canvas* c : CanvasesInOrder(match_->world(0))) WalkCanvas(*c, view, find);
    if (!find.found) throw std::runtime_error("not on screen: " + target.gameObject().name());
    return view.ToPixels(*find.found);
  }
  // The text of a graphic's part of the screen (inside its edges), read as one line.
  std::string ReadAt(const Screenshot& s, Graphic& g, const std::string& name) {
    const Rect r = OnScreen(g);
    const int x0 = std::max(int(r.x) + 6, 0), y0 = std::max(int(r.y) + 4, 0);
    const int x1 = std::min(int(r.x + r.width) - 6, kWidth);
    const int y1 = std::min(int(r.y + r.height) - 4, kHeight);
    return ReadPart(s, name, x0, y0, x1 - x0, y1 - y0, test::Layout::Line, 2);
  }
  // A finger's tap at the middle of a control the last frame showed, by its object's name.
  void Tap(std::string_view name) {
    const ControlRect* found = nullptr;
    for (const ControlRect& c : window_->controls())
      if (c.name == name) found = &c;
    ASSERT_TRUE(found) << "no control " << name << " on screen";
    const float x = (found->rect.x + found->rect.width / 2) / kWidth;
    const float y = (found->rect.y + found->rect.height / 2) / kHeight;
    window_->InjectFinger(3, x, y, 0);
    window_->InjectFinger(3, x, y, 2);
    Frames(3);
  }
};

TEST_F(MatchScreen, TheDownScreenShowsTheCountdownAndTheWayBackOverTheBlood) {
  Stand({0, 0.2f, -5}, 180, 10);
  health_->ApplyDamage(1000);
  ASSERT_TRUE(health_->downNeedsPickup);
  Frames(40);  // the warning fades in
  Read down = ShotAndRead("down_screen.png");
  EXPECT_TRUE(test::Finds(down.text, kWarning)) << "read:\n" << down.text;
  EXPECT_TRUE(test::Finds(down.text, std::string(DownHint::kRevivalHint))) << "read:\n"
                                                                           << down.text;
  // The blood covers the view in red, the edges most.
  const auto edge = Region(down.shot, 0, 0, 80, kHeight);
  EXPECT_GT(edge.r, 2.5 * std::max(edge.g, edge.b)) << "red at the edge";
  EXPECT_LT(edge.mean, 120) << "a dark red, not white";

  // The same screen as it was drawn before: a plain white overlay at full opacity and the
  // line without its backing. The reading must fail there, or it proves nothing.
  GameObject* blood = match_->hub(0).blood.get();
  blood->GetComponent<BloodVignette>()->SetEnabled(false);
  blood->GetComponent<Image>()->sprite = nullptr;
  Text& line = *NotificationController::instance(match_->world(0))->uiText;
  line.outline = 0;
  line.backing = 0;
  Frames(3);
  Read white = ShotAndRead("down_screen_white_control.png");
  EXPECT_FALSE(test::Finds(white.text, kWarning)) << "read on white:\n" << white.text;
  EXPECT_GT(Region(white.shot, 0, 0, kWidth, kHeight).mean, 240) << "the control is white";
}

TEST_F(MatchScreen, TheAimMarkAndTheHudReadOnBrightSnowAndInADarkCabin) {
  struct View {
    const char* name;
    Vec3 at;
    float yaw, pitch;
    bool bright;
  } views[] = {
      // From the camp, away from the fire, down onto the open snow.
      {"hud_on_snow.png", {0, 0.2f, -8}, 180, 32, true},
      // Inside the open cabin, facing a wall away from the door and the window.
      {"hud_in_cabin.png", {-13, 0.3f, 12}, 132.71f + 90, 5, false},
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    Stand(v.at, v.yaw, v.pitch);
    NotificationController::instance(match_->world(0))->ShowText(kNote, 5);
    Frames(40);
    const std::string temperature = Temperature();
    Read r = ShotAndRead(v.name);
    // The view is as bright or as dark as it is meant to be, around the middle.
    const auto around =
        Region(r.shot, kWidth / 2 - 200, kHeight / 2 + 60, kWidth / 2 + 200, kHeight / 2 + 200);
    if (v.bright)
      EXPECT_GT(around.mean, 95) << "the snow, the brightest ground of the valley at dusk";
    else
      EXPECT_LT(around.mean, 70) << "a dark cabin";
    ExpectAimMark(r.shot);
    ExpectHudRead(r, temperature);
  }
}

}  // namespace
}  // namespace sb

namespace sb {
namespace {

TEST_F(PhoneScreen, TheMenuOpensByTouchAndTheSpectatorSeesWhomTheyWatch) {
  Frames(10);
  Read playing = ShotAndRead("phone_playing.png");
  ExpectAimMark(playing.shot);
  // The menu button by a finger, over the touch controls' look pad.
  Tap("MenuButton");
  Read menu = ShotAndRead("phone_match_menu.png");
  ASSERT_TRUE(match_->lobby(0)
                  .gameHub->transform()
                  .Find("MenuCanvas/MatchMenuPanel")
                  ->gameObject()
                  .activeSelf());
  // Each button reads its label inside its own rect.
  for (auto [button, label] :
       {std::pair{"ResumeButton", "Resume"}, std::pair{"SettingsButton", "Settings"},
        std::pair{"LeaveButton", "Leave match"}}) {
    Button& b = test::Match::ButtonAt(match_->lobby(0).gameHub.get(),
                                      "MenuCanvas/MatchMenuPanel/" + std::string(button));
    const std::string read = ReadAt(menu.shot, b, std::string(button) + "_phone.png");
    EXPECT_TRUE(test::Finds(read, label)) << label << "; read:\n" << read;
  }
  Tap("ResumeButton");
  EXPECT_FALSE(match_->lobby(0).gameHub->GetComponent<MatchMenu>()->isOpen());

  // Dead: the spectator's label names the watched player.
  match_->hub(0).Died();
  Frames(20);
  Read watching = ShotAndRead("phone_spectator.png");
  const std::string& name = match_->hub(0).spectator->GetComponent<Spectatorcamera>()->_Text->text;
  EXPECT_EQ(name.rfind("Player ", 0), 0u) << name;
  Text& label = *match_->hub(0).spectator->GetComponent<Spectatorcamera>()->_Text;
  const std::string read = ReadAt(watching.shot, label, "watched_name_phone.png");
  EXPECT_TRUE(test::Finds(read, name)) << name << "; read:\n" << read;
  // The way out stays: the menu opens over the spectator view too.
  Tap("MenuButton");
  EXPECT_TRUE(match_->lobby(0).gameHub->GetComponent<MatchMenu>()->isOpen());
  ShotAndRead("phone_spectator_menu.png");
}

}  // namespace
}  // namespace sb
