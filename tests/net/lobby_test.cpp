// The lobby as players use it: logging in, rooms, ready marks, the start button.
#include <regex>

#include "match.h"

namespace sb::test {
namespace {

// The expression must match the whole name, so the prefix has to be followed by exactly four
// digits that don't start with 0: "Player 1000" passes, "Player 0999" and "Player 12345" fail. The
// prefix goes into the pattern unescaped, so pass only text without regex signs.
bool NumberedName(const std::string& name, const std::string& prefix) {
  return std::regex_match(name, std::regex(prefix + "[1-9][0-9]{3}"));
}

TEST(Lobby, FirstStartOffersANumberedNameAndAnEmptyNameConnectsNothing) {
  Match m(1);
  EXPECT_TRUE(NumberedName(m.lobby(0).PlayerNameInput->text(), "Player "));
  EXPECT_TRUE(m.lobby(0).LoginPanel->activeSelf());
  m.lobby(0).PlayerNameInput->SetText("");
  // Match::Login can't be used here, because it asserts that the selection panel appears, and this
  // test needs the login panel to stay. The 20 frames give a connection begun by mistake time to
  // show.
  m.LobbyButton(0, "LoginPanel/LoginButton").Click();
  m.Step(20);
  EXPECT_TRUE(m.world(0).log().Contains("Player Name is invalid."));
  EXPECT_FALSE(m.client(0).IsConnected());
  EXPECT_TRUE(m.lobby(0).LoginPanel->activeSelf());
}

TEST(Lobby, RoomSizeComesFromTheSliderTextClampedToTwoToEight) {
  struct Case {
    // The expected sizes are not those of a plain numeric clamp: 10 is cut to 8, yet 300 gives 2
    // and not 8, and 2.5 gives 2. A rewrite that clamps the float directly would fail on 300.
    float value;
    int size;
  } cases[] = {{1, 2}, {10, 8}, {5, 5}, {2.5f, 2}, {300, 2}, {0, 2}};
  for (const Case& c : cases) EXPECT_EQ(LobbyMainPanel::RoomSizeFrom(c.value), c.size) << c.value;
}

TEST(Lobby, CreatingRoomsWithEmptyNamesAndExtremeSizes) {
  Match m(2);
  m.Login(0, "Ann");
  m.Login(1, "Bo");
  // CreateRoom runs this function while the create panel is open, before it sets the name and
  // presses the button. The range is widened first so that 1, a size below the smallest room, can
  // be asked for.
  m.CreateRoom(0, "", [&] {
    Slider& slider = *m.lobby(0).maxPlayersSlider;
    slider.minValue = 1;
    slider.maxValue = 10;
    slider.SetValue(1);
    // The label shows the slider's own value, 1, while the room made from it holds 2: the clamp
    // applies to the room, not to the text.
    EXPECT_EQ(m.lobby(0).maxPlayersText->text, "Max Players - 1");
  });
  ASSERT_TRUE(m.client(0).CurrentRoom());
  EXPECT_TRUE(NumberedName(m.client(0).CurrentRoom()->name, "Room "));
  EXPECT_EQ(m.client(0).CurrentRoom()->maxPlayers, 2);
  EXPECT_TRUE(m.lobby(0).InsideRoomPanel->activeSelf());
  EXPECT_EQ(m.world(0).prefs().GetString("Nickname"), "Ann");

  m.CreateRoom(1, "Big", [&] {
    Slider& other = *m.lobby(1).maxPlayersSlider;
    other.maxValue = 10;
    other.SetValue(10);
  });
  EXPECT_EQ(m.client(1).CurrentRoom()->maxPlayers, 8);
}

TEST(Lobby, JoinRandomWithNoOpenRoomCreatesANumberedRoomForEight) {
  Match m(1);
  m.Login(0, "Ann");
  m.Step();
  Text* status =
      m.lobby(0).lobbyObject->transform().Find("TopPanel")->gameObject().GetComponent<Text>();
  EXPECT_EQ(status->text, std::string("    Connection Status: ") +
                              ClientStateName(ClientState::ConnectedToMasterServer));
  m.LobbyButton(0, "SelectionPanel/JoinRandomRoomButton").Click();
  // No frame runs between the click and this check, so the click itself must show the panel. The
  // room comes later, hence the wait below.
  EXPECT_TRUE(m.lobby(0).JoinRandomRoomPanel->activeSelf());
  ASSERT_TRUE(m.Until([&] { return m.client(0).InRoom(); }));
  EXPECT_TRUE(NumberedName(m.client(0).CurrentRoom()->name, "Room "));
  EXPECT_EQ(m.client(0).CurrentRoom()->maxPlayers, 8);
  EXPECT_TRUE(m.lobby(0).InsideRoomPanel->activeSelf());
}

// The viewer picks whose lobby is searched, and the actor number is the key in each of them, so
// one player has a separate row on every client. An unknown actor gives nullptr. A key may outlive
// its destroyed row, so call this only for rows that still exist.
PlayerListEntry* RowOf(Match& m, std::size_t viewer, int actor) {
  auto& rows = m.lobby(viewer).playerListEntries;
  auto it = rows.find(actor);
  return it == rows.end() ? nullptr : it->second->GetComponent<PlayerListEntry>();
}

std::string ReadyText(PlayerListEntry& row) {
  // The search includes inactive children, since this is also used on other players' rows, where
  // the ready button is switched off.
  return row.PlayerReadyButton->gameObject().GetComponentInChildren<Text>(true)->text;
}

TEST(Lobby, ReadyMarksAreSeenByEveryoneAndTheStartButtonFollowsTheMaster) {
  Match m(3);
  m.Gather(3);
  for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(m.lobby(i).playerListEntries.size(), 3u) << i;
  int actor1 = m.client(1).LocalPlayer()->actorNumber;

  // Nobody is ready, yet only the master sees the start button.
  EXPECT_TRUE(m.lobby(0).StartGameButton->gameObject().activeSelf());
  EXPECT_FALSE(m.lobby(1).StartGameButton->gameObject().activeSelf());
  EXPECT_FALSE(m.lobby(2).StartGameButton->gameObject().activeSelf());

  // Rows are coloured by player number, and only one's own row has a ready button.
  EXPECT_FALSE(RowOf(m, 0, actor1)->PlayerReadyButton->gameObject().activeSelf());
  PlayerListEntry& own = *RowOf(m, 1, actor1);
  EXPECT_TRUE(own.PlayerReadyButton->gameObject().activeSelf());
  EXPECT_EQ(ReadyText(own), "Ready?");
  const Player* p1 = m.client(0).FindPlayer(actor1);
  ASSERT_TRUE(p1);
  // The colour is compared channel by channel; alpha is left out.
  Color c = RowOf(m, 0, actor1)->PlayerColorImage->color;
  Color want = PlayerListEntry::ColorOf(p1->playerNumber);
  EXPECT_EQ(c.r, want.r);
  EXPECT_EQ(c.g, want.g);
  EXPECT_EQ(c.b, want.b);

  // The player's own row must change within the click, without a frame in between. The other
  // clients hear of it through the server, so their rows are waited for.
  own.PlayerReadyButton->Click();
  EXPECT_EQ(ReadyText(own), "Ready!");
  ASSERT_TRUE(m.Until([&] { return ReadyText(*RowOf(m, 2, actor1)) == "Ready!"; }));
  EXPECT_TRUE(RowOf(m, 0, actor1)->PlayerReadyImage->gameObject().activeSelf());
  own.PlayerReadyButton->Click();
  EXPECT_EQ(ReadyText(own), "Ready?");
  ASSERT_TRUE(m.Until([&] { return ReadyText(*RowOf(m, 0, actor1)) == "Ready?"; }));
  EXPECT_FALSE(RowOf(m, 0, actor1)->PlayerReadyImage->gameObject().activeSelf());

  // The master leaves: its row goes and the new master sees the start button at once.
  m.LobbyButton(0, "InsideRoomPanel/LeaveGameButton").Click();
  ASSERT_TRUE(m.Until([&] { return m.lobby(0).SelectionPanel->activeSelf(); }));
  ASSERT_TRUE(m.Until([&] { return m.lobby(1).playerListEntries.size() == 2; }));
  // Either remaining client may inherit the role, so the test asks instead of assuming. With
  // clients 1 and 2 left, 3 - master is the other one.
  std::size_t master = m.client(1).IsMasterClient() ? 1 : 2;
  std::size_t other = 3 - master;
  EXPECT_TRUE(m.lobby(master).StartGameButton->gameObject().activeSelf());
  EXPECT_FALSE(m.lobby(other).StartGameButton->gameObject().activeSelf());
}

TEST(Lobby, AnotherRoomShowsExactlyItsOwnPlayers) {
  Match m(3);
  m.Gather(2, "First");
  m.Login(2, "Cy");
  m.CreateRoom(2, "Second");
  m.LobbyButton(1, "InsideRoomPanel/LeaveGameButton").Click();
  ASSERT_TRUE(m.Until([&] { return m.lobby(1).SelectionPanel->activeSelf(); }));
  m.JoinFromList(1, "Second");
  m.Step(3);
  auto& rows = m.lobby(1).playerListEntries;
  ASSERT_EQ(rows.size(), 2u);
  // A set makes the comparison independent of row order. The size check above is still needed,
  // because a set would hide a duplicate name.
  std::set<std::string> names;
  for (auto& [actor, row] : rows)
    names.insert(row->GetComponent<PlayerListEntry>()->PlayerNameText->text);
  EXPECT_EQ(names, (std::set<std::string>{"Player 2", "Cy"}));
  // The first room's rows are gone: only the two of this room are left in the world.
  EXPECT_EQ(m.world(1).FindObjectsOfType<PlayerListEntry>().size(), 2u);
}

TEST(Lobby, RowsDestroyedUnderTheLobbyAreSkippedAndMadeAfreshOnTheNextEntry) {
  Match m(2);
  m.Gather(2);
  LobbyMainPanel& lobby = m.lobby(0);
  int actor0 = m.client(0).LocalPlayer()->actorNumber;
  int actor1 = m.client(1).LocalPlayer()->actorNumber;
  // The objects are destroyed behind the lobby's back, so its map keeps both keys with handles
  // that have become empty. Code that walks the map has to test each handle before using it.
  for (int actor : {actor0, actor1}) m.world(0).Destroy(*lobby.playerListEntries.at(actor));
  m.Step(2);
  EXPECT_FALSE(lobby.playerListEntries.at(actor1));
  // The other player's ready mark arrives for a row that is gone, then that player leaves.
  RowOf(m, 1, actor1)->PlayerReadyButton->Click();
  m.Step(10);
  m.LobbyButton(1, "InsideRoomPanel/LeaveGameButton").Click();
  // The size counts keys, not live rows. It falls from 2 to 1 only if the leaving player's key is
  // erased although its row was already gone.
  ASSERT_TRUE(m.Until([&] { return lobby.playerListEntries.size() == 1; }));
  // This client leaves too (its own row is gone as well) and both come back.
  m.LobbyButton(0, "InsideRoomPanel/LeaveGameButton").Click();
  ASSERT_TRUE(m.Until([&] { return lobby.SelectionPanel->activeSelf(); }));
  EXPECT_TRUE(lobby.playerListEntries.empty());
  m.CreateRoom(0, "Again");
  m.JoinFromList(1, "Again");
  ASSERT_TRUE(m.Until([&] { return lobby.playerListEntries.size() == 2; }));
  for (auto& [actor, row] : lobby.playerListEntries) EXPECT_TRUE(row) << actor;
  EXPECT_EQ(m.world(0).FindObjectsOfType<PlayerListEntry>().size(), 2u);
  // This covers the whole captured log, so an error logged at any earlier step, such as the mark
  // for the missing row, also fails the test.
  for (const LogLine& l : m.world(0).log().lines()) EXPECT_NE(l.level, LogLevel::Error) << l.text;
}

TEST(Lobby, RegionIndexPicksItsPairOfIdsAndAnIndexBeyondTheTableTheFirst) {
  Match m(1);
  DeploymentSettings d = TestDeployment();
  LobbyMainPanel& l = m.lobby(0);
  // Five options against four table entries make index 4 selectable but without an entry of its
  // own, so it falls back to entry 0, "us".
  l.regions->options = {"a", "b", "c", "d", "e"};
  // Entries 2 and 3 are both "ru", so the region alone can't tell them apart; the two ids show
  // that entry 3 was picked.
  l.regions->SetValue(3);
  EXPECT_EQ(m.client(0).settings().fixedRegion, "ru");
  EXPECT_EQ(m.client(0).settings().appIdRealtime, d.regions[3].realtimeId);
  EXPECT_EQ(m.client(0).settings().appIdVoice, d.regions[3].voiceId);
  l.regions->SetValue(4);
  EXPECT_EQ(m.client(0).settings().fixedRegion, "us");
  EXPECT_EQ(m.client(0).settings().appIdRealtime, d.regions[0].realtimeId);
}

TEST(Lobby, TheIntroButtonOpensTheConfiguredAddress) {
  Match m(1);
  m.LobbyButton(0, "LoginPanel/IntroButton").Click();
  ASSERT_EQ(Browser::Of(m.world(0)).opened().size(), 1u);
  EXPECT_EQ(Browser::Of(m.world(0)).opened()[0], "https://example.org/intro");
}

}  // namespace
}  // namespace sb::test

namespace sb::test {
namespace {

TEST(Lobby, TheCreatePanelsSizeTextFollowsItsSliderFromTheFirstFrame) {
  Match m(1);
  m.Login(0, "Ann");
  // Match::CreateRoom would go on to make the room, so the panel is opened by hand and left open.
  // Nothing touches the slider before the first check: 4 and its label must be there from the
  // start.
  ASSERT_TRUE(m.LobbyButton(0, "SelectionPanel/CreateRoomButton").Click());
  m.Step();
  LobbyMainPanel& lobby = m.lobby(0);
  ASSERT_TRUE(lobby.CreateRoomPanel->activeSelf());
  EXPECT_EQ(lobby.maxPlayersSlider->value(), 4);
  EXPECT_EQ(lobby.maxPlayersText->text, "Max Players - 4");
  lobby.maxPlayersSlider->SetValue(7);
  EXPECT_EQ(lobby.maxPlayersText->text, "Max Players - 7");
}

}  // namespace
}  // namespace sb::test
