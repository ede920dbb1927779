// The shipped menus, room panel and match on a phone's screen held either way round and on a
// laptop's: every control the screen shows is at least a finger's 44 points both ways, lies on
// the screen and overlaps no other, the touch controls included while playing, and every text
// shown is at least 12 points tall. The rectangles are the ones the UI draws and reports to
// the page (canvas_layout.h).
#include <string>
#include <vector>

#include "engine/ui/canvas_layout.h"
#include "match.h"
#include "net/spectator.h"

namespace sb::test {
namespace {

struct Screen {
  const char* name;
  float width, height;  // points
};
constexpr Screen kScreens[] = {
    {"portrait", 390, 844}, {"landscape", 844, 390}, {"laptop", 1280, 800}};

bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The smallest text the canvases show, in points.
float SmallestText(World& world, const CanvasView& view, std::string& which) {
  struct Texts : CanvasVisitor {
    const CanvasView* view;
    float smallest = 1e9f;
    std::string* which;
    void Visit(Graphic& g, Rect r, Rect clip) override {
      auto* t = dynamic_cast<Text*>(&g);
      if (!t || t->text.empty() || t->drawnColor().a <= 0.01f) return;
      if (Intersect(r, clip).width <= 0) return;
      if (t->fontSize * view->scale < smallest) {
        smallest = t->fontSize * view->scale;
        *which = g.gameObject().name() + " \"" + t->text + "\"";
      }
    }
  } texts;
  texts.view = &view;
  texts.which = &which;
  for (Canvas* c : CanvasesInOrder(world)) WalkCanvas(*c, view, texts);
  return texts.smallest;
}

// Checks the rule on what `world` shows now, on every screen; `playing` adds the touch
// controls. Returns how many controls the portrait screen showed.
std::size_t CheckScreens(World& world, const std::string& what, bool playing) {
  std::size_t shown = 0;
  for (const Screen& s : kScreens) {
    SCOPED_TRACE(what + " on the " + s.name + " screen");
    const CanvasView view = CanvasView::For(s.width, s.height, 1);
    std::vector<ControlRect> controls = VisibleControls(world, view);
    if (playing) {
      TouchControls touch;
      touch.SetScreen(s.width, s.height);
      for (ControlRect& r : TouchControlRects(touch, 1)) controls.push_back(std::move(r));
    }
    if (s.width == 390) shown = controls.size();
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const ControlRect& c = controls[i];
      EXPECT_GE(c.rect.width, 44.0f) << c.name;
      EXPECT_GE(c.rect.height, 44.0f) << c.name;
      EXPECT_GE(c.rect.x, 0.0f) << c.name;
      EXPECT_GE(c.rect.y, 0.0f) << c.name;
      EXPECT_LE(c.rect.x + c.rect.width, s.width) << c.name;
      EXPECT_LE(c.rect.y + c.rect.height, s.height) << c.name;
      for (std::size_t j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(Overlap(c.rect, controls[j].rect)) << c.name << " and " << controls[j].name;
    }
    std::string which;
    EXPECT_GE(SmallestText(world, view, which), 12.0f) << which;
  }
  return shown;
}

TEST(PhoneLayout, MenusRoomPanelAndMatchFitAPhoneEitherWayRound) {
  Match m(2);
  World& w = m.world(0);
  LobbyMainPanel& lobby = m.lobby(0);
  m.Step(90);  // the menu's opening fade
  EXPECT_EQ(CheckScreens(w, "the log-in menu", false), 7u);
  for (const char* panel : {"LoginPanel/SettingsButton", "LoginPanel/CosmeticsButton"}) {
    ASSERT_TRUE(m.LobbyButton(0, panel).Click());
    m.Step(3);
    EXPECT_GE(CheckScreens(w, panel, false), 3u);
    ASSERT_TRUE(m.LobbyButton(0, std::string(panel).find("Settings") != std::string::npos
                                     ? "SettingsPanel/BackButton"
                                     : "CosmeticsPanel/BackButton")
                    .Click());
    m.Step(3);
  }
  m.Login(0, "Player 1");
  m.Step(3);
  EXPECT_EQ(CheckScreens(w, "the choice of rooms", false), 3u);
  ASSERT_TRUE(m.LobbyButton(0, "SelectionPanel/CreateRoomButton").Click());
  m.Step(3);
  EXPECT_EQ(CheckScreens(w, "the room form", false), 4u);
  lobby.RoomNameInputField->SetText("Valley");
  ASSERT_TRUE(m.LobbyButton(0, "CreateRoomPanel/CreateButton").Click());
  ASSERT_TRUE(m.Until([&] { return m.client(0).InRoom(); }));
  m.Login(1, "Player 2");
  ASSERT_TRUE(m.LobbyButton(1, "SelectionPanel/RoomListButton").Click());
  ASSERT_TRUE(m.Until([&] { return m.lobby(1).roomListEntries.count("Valley") > 0; }));
  m.Step(3);
  EXPECT_EQ(CheckScreens(m.world(1), "the room list", false), 2u) << "a row's Join and Back";
  ASSERT_TRUE(m.lobby(1)
                  .roomListEntries.at("Valley")
                  ->GetComponent<RoomListEntry>()
                  ->JoinRoomButton->Click());
  ASSERT_TRUE(m.Until([&] { return m.client(1).InRoom(); }));
  m.Step(5);
  // Two rows: the own (ready button) and the other's (its mute toggle and volume), the
  // microphone, start and leave.
  EXPECT_GE(CheckScreens(w, "the room panel", false), 6u);

  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
  ASSERT_TRUE(m.Until([&] {
    for (std::size_t i = 0; i < 2; ++i)
      if (m.world(i).FindGameObjectsWithTag(msg::TagPlayer).size() != 2) return false;
    return true;
  }));
  m.Step(30);
  // The menu and microphone buttons, the other's voice row (mute, volume) and the touch
  // controls.
  EXPECT_GE(CheckScreens(w, "the match", true), 9u);
  GameObject* hub = lobby.gameHub.get();
  ASSERT_TRUE(Match::ButtonAt(hub, "MenuCanvas/MenuButton").Click());
  m.Step(2);
  EXPECT_GE(CheckScreens(w, "the match menu", false), 3u);
  ASSERT_TRUE(Match::ButtonAt(hub, "MenuCanvas/MatchMenuPanel/SettingsButton").Click());
  m.Step(2);
  EXPECT_GE(CheckScreens(w, "the match's settings", false), 6u);
  ASSERT_TRUE(Match::ButtonAt(hub, "MenuCanvas/SettingsPanel/BackButton").Click());
  m.Step(2);
  ASSERT_TRUE(Match::ButtonAt(hub, "MenuCanvas/MatchMenuPanel/ResumeButton").Click());
  m.Step(2);
  m.hub(0).Died();
  m.Step(20);
  // Watching: previous, next and the menu; no touch controls.
  EXPECT_GE(CheckScreens(w, "the spectator view", false), 3u);
}

}  // namespace
}  // namespace sb::test
