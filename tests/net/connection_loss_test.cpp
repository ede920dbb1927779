// A connection lost during a match (the room server gone with the host who ran it, or a server
// that drops this client with a reason): the notification line says so, and the main scene
// comes back with the lobby's login panel, the stored name and the reason in the status line.
#include "net/connection_loss.h"
#include "match.h"

namespace sb::test {
namespace {

const Text& NoteLine(Match& m, std::size_t i) {
  NotificationController* n = NotificationController::instance(m.world(i));
  if (!n || !n->uiText) throw std::runtime_error("no notification line");
  return *n->uiText;
}

std::string StatusLine(Match& m, std::size_t i) {
  return m.lobby(i)
      .lobbyObject->GetComponentInChildren<LobbyTopPanel>()
      ->ConnectionStatusText->text;
}

bool AllLost(Match& m, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!m.hub(i).GetComponent<ConnectionLoss>()->lost()) return false;
  return true;
}

// After the loss is told: five seconds of the message, then the main menu again on the login
// panel with the name kept and the cause in the status line.
void ExpectBackAtTheLogin(Match& m, std::size_t n, const std::string& text,
                          const std::string& cause) {
  m.Step(30);  // the line fades in over half a second
  for (std::size_t i = 0; i < n; ++i) {
    const Text& line = NoteLine(m, i);
    EXPECT_EQ(line.text, text) << i;
    EXPECT_GT(line.fadeAlpha(), 0.9f) << i;
    EXPECT_TRUE(line.isActiveAndEnabled()) << i << ": the line is drawn for spectators too";
    EXPECT_TRUE(m.world(i).log().Contains("match: " + text));
  }
  m.Step(180);
  EXPECT_TRUE(m.lobby(0).gameHub->activeSelf()) << "the message stays its five seconds";
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(m.Until([&] { return m.lobby(i).lobbyObject->activeSelf(); }, 2)) << i;
    m.Step(2);
    LobbyMainPanel& lobby = m.lobby(i);
    EXPECT_TRUE(lobby.LoginPanel->activeSelf()) << i;
    EXPECT_FALSE(lobby.gameHub->activeSelf()) << i;
    EXPECT_EQ(lobby.PlayerNameInput->text(), "Player " + std::to_string(i + 1));
    EXPECT_EQ(StatusLine(m, i), "    Connection Status: Disconnected (" + cause + ")");
  }
}

TEST(ConnectionLoss, AServerThatStopsSaysWhyAndEveryoneIsBackAtTheLoginAtOnce) {
  Match m(3);
  m.StartMatch(3);
  m.hub(2).Died();  // a spectator is told as well
  m.Step(2);
  m.server->Shutdown("the server was stopped");
  m.Step();
  m.server.reset();
  ASSERT_TRUE(m.Until([&] { return AllLost(m, 3); }, 1));
  ExpectBackAtTheLogin(m, 3, "Lost the connection to the server: the server was stopped",
                       "the server was stopped");
}

TEST(ConnectionLoss, AServerGoneWithoutAWordIsWaitedForWhileTheRoomKeepsTheSlots) {
  Match m(2);
  m.Login(0, "Player 1");
  m.Login(1, "Player 2");
  // A room as the lobby makes it, but keeping absent players' slots for 4 s instead of 60, so
  // that the test waits out a whole slot.
  RoomOptions o;
  o.maxPlayers = 4;
  o.playerTtl = 4000;
  ASSERT_TRUE(m.client(0).CreateRoom("Valley", o));
  ASSERT_TRUE(m.Until([&] { return m.client(0).InRoom(); }));
  m.JoinFromList(1, "Valley");
  m.Step(3);
  ASSERT_TRUE(m.LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
  for (std::size_t i = 0; i < 2; ++i)
    ASSERT_TRUE(m.Until([&] { return m.hub(i).ourPlayer != nullptr; })) << i;
  m.Step(25);
  m.server.reset();  // the host's machine went, its room server with it
  m.Step(5);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(m.client(i).reconnecting()) << i;
    EXPECT_EQ(NoteLine(m, i).text, "Lost the connection to the server, reconnecting...");
  }
  // The slot's time runs out with no server to go back to.
  m.harness.RunFor(3);
  EXPECT_FALSE(m.hub(0).GetComponent<ConnectionLoss>()->lost());
  EXPECT_EQ(NoteLine(m, 0).text, "Lost the connection to the server, reconnecting...")
      << "the line stays while the client tries";
  ASSERT_TRUE(m.Until([&] { return AllLost(m, 2); }, 3));
  ExpectBackAtTheLogin(m, 2, "Lost the connection to the server", "connection lost");
}

TEST(ConnectionLoss, ARoomThatWillNotTakeThePlayerBackIsALossToo) {
  Match m(2);
  m.StartMatch(2);
  // The server restarts: the clients reach a server that knows neither the room nor them.
  m.server.reset();
  m.server = std::make_unique<server::RoomServer>(GameServerConfig(), m.net->CreateServer(),
                                                  [](server::LogKind, const std::string&) {});
  ASSERT_TRUE(m.Until([&] { return AllLost(m, 2); }, 10));
  EXPECT_TRUE(m.client(0).IsConnected()) << "refused, but connected: no goodbye follows";
  m.Step(30);
  EXPECT_EQ(NoteLine(m, 0).text, "Lost the connection to the server");
  ASSERT_TRUE(m.Until([&] { return m.lobby(0).LoginPanel->activeSelf(); }, 6));
  EXPECT_EQ(m.lobby(0).PlayerNameInput->text(), "Player 1");
}

TEST(ConnectionLoss, AConnectionThatComesBackSaysSoAndPlaysOn) {
  Match m(2);
  m.StartMatch(2);
  m.net->Cut(2);  // the second player's link drops; the server is still there
  ASSERT_TRUE(m.Until([&] { return m.client(1).reconnecting(); }, 2));
  m.Step();
  EXPECT_TRUE(
      m.world(1).log().Contains("match: Lost the connection to the server, reconnecting..."));
  ASSERT_TRUE(m.Until([&] { return !m.client(1).reconnecting(); }, 10));
  m.Step(2);
  EXPECT_TRUE(m.client(1).InRoom());
  EXPECT_EQ(NoteLine(m, 1).text, "Back in the match");
  EXPECT_FALSE(m.hub(1).GetComponent<ConnectionLoss>()->lost());
  m.Step(300);
  EXPECT_TRUE(m.lobby(1).gameHub->activeSelf()) << "still playing";
}

TEST(ConnectionLoss, AServersReasonIsShownAfterTheMessage) {
  Match m(2);
  m.StartMatch(2);
  // A start sent by a player who is not the master: the server drops that player, saying why.
  m.lobby(1).GetComponent<NetworkIdentity>()->RPC("RpcStartGame", RpcTarget::AllBufferedViaServer);
  ASSERT_TRUE(m.Until([&] { return m.hub(1).GetComponent<ConnectionLoss>()->lost(); }));
  const std::string& cause = m.client(1).disconnectCause();
  ASSERT_FALSE(cause.empty());
  EXPECT_EQ(NoteLine(m, 1).text, "Lost the connection to the server: " + cause);
  EXPECT_NE(cause.find("RpcStartGame"), std::string::npos) << cause;
  // The others play on.
  m.Step(300);
  EXPECT_TRUE(m.lobby(0).gameHub->activeSelf());
  EXPECT_FALSE(m.hub(0).GetComponent<ConnectionLoss>()->lost());
  EXPECT_TRUE(m.lobby(1).LoginPanel->activeSelf());
}

TEST(ConnectionLoss, AnEndingAlreadyShownKeepsItsText) {
  Match m(2, nullptr, EndingsAsAsked());
  m.StartMatch(2);
  m.hub(1).GetComponent<GameManager>()->FinishedTheGame(2);
  ASSERT_TRUE(m.Until([&] { return m.hub(1).GetComponent<GameManager>()->gameFinished; }));
  const std::string ending = NoteLine(m, 1).text;
  m.server.reset();
  m.Step(30);
  EXPECT_FALSE(m.hub(1).GetComponent<ConnectionLoss>()->lost());
  EXPECT_EQ(NoteLine(m, 1).text, ending);
  ASSERT_TRUE(m.Until([&] { return m.lobby(1).LoginPanel->activeSelf(); }, 11));
}

TEST(ConnectionLoss, TheMessageNamesOnlyACauseThatSaysMore) {
  EXPECT_EQ(ConnectionLoss::MessageFor(""), "Lost the connection to the server");
  EXPECT_EQ(ConnectionLoss::MessageFor(kCauseConnectionLost), "Lost the connection to the server");
  EXPECT_EQ(ConnectionLoss::MessageFor("server full"),
            "Lost the connection to the server: server full");
}

TEST(LobbyStatus, ALoginWithNoServerSaysWhyInThePanelAndAnOwnDisconnectSaysNothing) {
  Match m(1);
  m.server.reset();
  m.lobby(0).PlayerNameInput->SetText("Ann");
  ASSERT_TRUE(m.LobbyButton(0, "LoginPanel/LoginButton").Click());
  ASSERT_TRUE(m.Until([&] { return m.client(0).state() == ClientState::Disconnected; }));
  m.Step(2);
  EXPECT_TRUE(m.lobby(0).LoginPanel->activeSelf());
  EXPECT_EQ(StatusLine(m, 0), "    Connection Status: Disconnected (could not reach the server)");

  // With a server again, the login clears the old reason; leaving by changing the region is
  // this client's own doing and shows none.
  m.server = std::make_unique<server::RoomServer>(GameServerConfig(), m.net->CreateServer(),
                                                  [](server::LogKind, const std::string&) {});
  m.Login(0, "Ann");
  EXPECT_EQ(StatusLine(m, 0), "    Connection Status: ConnectedToMasterServer");
  m.lobby(0).regions->SetValue(1);
  m.Step(3);
  EXPECT_EQ(m.client(0).state(), ClientState::Disconnected);
  EXPECT_EQ(StatusLine(m, 0), "    Connection Status: Disconnected");
}

}  // namespace
}  // namespace sb::test
