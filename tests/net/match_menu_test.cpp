// The match menu: Escape and the menu button open it over the running match, the player's
// controls rest while it is open, and leaving takes the player back to the lobby as a player
// who left the room.
#include <cmath>

#include "match.h"
#include "net/match_menu.h"
#include "platform/input.h"

namespace sb::test {
namespace {

void StartAndWait(Match& m, std::size_t players) {
  m.Gather(players);
  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
  ASSERT_TRUE(m.Until([&] {
    for (std::size_t i = 0; i < players; ++i)
      if (m.world(i).FindGameObjectsWithTag(msg::TagPlayer).size() != players) return false;
    return true;
  }));
  m.Step(10);
}

GameObject& HubChild(Match& m, std::size_t i, std::string_view path) {
  Transform* t = m.lobby(i).gameHub->transform().Find(path);
  if (!t) throw std::runtime_error("no " + std::string(path));
  return t->gameObject();
}

TEST(MatchMenu, EscapeAndTheButtonOpenItTheControlsRestAndEscapeStepsBack) {
  Match m(1);
  ScriptedInput input;
  Input::Of(m.world(0)).AddSource(&input);
  StartAndWait(m, 1);
  MatchMenu& menu = *m.lobby(0).gameHub->GetComponent<MatchMenu>();
  GameObject& panel = HubChild(m, 0, "MenuCanvas/MatchMenuPanel");
  GameObject& settings = HubChild(m, 0, "MenuCanvas/SettingsPanel");
  Transform& me = m.hub(0).ourPlayer->transform();
  auto walked = [&] {
    const Vec3 from = me.position();
    input.SetAxis("Vertical", 1);
    m.Step(40);
    input.SetAxis("Vertical", 0);
    m.Step(2);
    const Vec3 d = me.position() - from;
    return std::sqrt(d.x * d.x + d.z * d.z);
  };
  EXPECT_FALSE(menu.isOpen());
  EXPECT_GT(walked(), 1.0f) << "walks before the menu opens";

  input.TapKey(KeyCode::Escape);
  m.Step(2);
  ASSERT_TRUE(panel.activeSelf());
  EXPECT_FALSE(settings.activeSelf());
  EXPECT_FALSE(Input::Of(m.world(0)).cursorLocked()) << "the pointer is free for the menu";
  EXPECT_LT(walked(), 0.05f) << "the controls rest while the menu is open";

  ASSERT_TRUE(Match::ButtonAt(&panel, "SettingsButton").Click());
  m.Step(1);
  EXPECT_TRUE(settings.activeSelf());
  EXPECT_FALSE(panel.activeSelf());
  input.TapKey(KeyCode::Escape);  // from the settings back to the menu
  m.Step(2);
  EXPECT_TRUE(panel.activeSelf());
  EXPECT_FALSE(settings.activeSelf());
  input.TapKey(KeyCode::Escape);  // and from the menu back to the match
  m.Step(2);
  EXPECT_FALSE(menu.isOpen());
  EXPECT_GT(walked(), 1.0f) << "walks again once resumed";

  // The on-screen button (for phones) opens it too, and Resume closes it.
  ASSERT_TRUE(Match::ButtonAt(m.lobby(0).gameHub.get(), "MenuCanvas/MenuButton").Click());
  m.Step(1);
  EXPECT_TRUE(panel.activeSelf());
  ASSERT_TRUE(Match::ButtonAt(&panel, "ResumeButton").Click());
  m.Step(1);
  EXPECT_FALSE(menu.isOpen());
  EXPECT_FALSE(Input::Of(m.world(0)).playBlocked());
}

TEST(MatchMenu, ItsButtonsAreLargeEnoughToTouchOnAPhone) {
  Match m(1);
  StartAndWait(m, 1);
  // A phone held sideways, 844 x 390 CSS px.
  const float scale = CanvasView::For(844, 390, 1).scale;
  GameObject& canvas = HubChild(m, 0, "MenuCanvas");
  int buttons = 0;
  for (Button* b : canvas.GetComponentsInChildren<Button>(true)) {
    ++buttons;
    EXPECT_GE(b->rect.width * scale, 44.0f) << b->gameObject().name();
    EXPECT_GE(b->rect.height * scale, 44.0f) << b->gameObject().name();
  }
  EXPECT_EQ(buttons, 5) << "menu, resume, settings, leave, and the settings' back";
}

TEST(MatchMenu, LeavingFreesTheSlotAndTheOthersSeeAPlayerWhoLeft) {
  Match m(2);
  StartAndWait(m, 2);
  GameObject& panel = HubChild(m, 1, "MenuCanvas/MatchMenuPanel");
  ASSERT_TRUE(Match::ButtonAt(m.lobby(1).gameHub.get(), "MenuCanvas/MenuButton").Click());
  m.Step(1);
  ASSERT_TRUE(panel.activeSelf());
  const std::size_t soundsBefore = m.hub(0).GetComponent<AudioSource>()->oneShots().size();
  ASSERT_TRUE(Match::ButtonAt(&panel, "LeaveButton").Click());
  // Back in the lobby, out of the room, with the login panel and the stored name.
  ASSERT_TRUE(m.Until([&] {
    return !m.lobby(1).gameHub->activeSelf() && !m.client(1).InRoom() &&
           m.lobby(1).LoginPanel->activeSelf();
  })) << ClientStateName(m.client(1).state());
  EXPECT_EQ(m.lobby(1).PlayerNameInput->text(), "Player 2");
  EXPECT_FALSE(Input::Of(m.world(1)).playBlocked()) << "the lobby's controls are not held";
  EXPECT_FALSE(m.world(1).log().Contains(std::string(msg::kConnectionLostText)))
      << "a chosen leave is not a lost connection";
  // The others: the slot is freed at once (not kept for a player who might come back), the
  // leaver's avatar is gone and the leave is heard.
  ASSERT_TRUE(m.Until([&] { return m.client(0).PlayerList().size() == 1; }));
  EXPECT_TRUE(m.ServerLogged("left room")) << "a leave, not an absence";
  EXPECT_FALSE(m.ServerLogged("is away"));
  ASSERT_TRUE(
      m.Until([&] { return m.world(0).FindGameObjectsWithTag(msg::TagPlayer).size() == 1; }));
  const auto& shots = m.hub(0).GetComponent<AudioSource>()->oneShots();
  ASSERT_GT(shots.size(), soundsBefore);
  EXPECT_EQ(shots.back().clip, m.hub(0).GetComponent<SoundsForJoinAndLeave>()->LeaveClip);
  EXPECT_TRUE(m.lobby(0).gameHub->activeSelf()) << "the match goes on for the one who stayed";
}

}  // namespace
}  // namespace sb::test
