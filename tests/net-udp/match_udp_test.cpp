// The start of a match over the real snowbound-server process on 127.0.0.1, with the game's
// own remote-call policy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "content/content.h"
#include "engine/harness/harness.h"
#include "net/deployment.h"
#include "net/game_hub.h"
#include "net/lobby.h"
#include "platform/physics.h"
#include "service/client/network_client.h"
#include "service/transport/enet.h"
#include "tests/support/server_process.h"
#include "tests/support/udp_lobby.h"

namespace sb::test {
namespace {

TEST(MatchOverUdp, ThreePlayersStartAMatchOnTheRealServer) {
  ServerProcess server(UdpServerSettings());
  ASSERT_NE(server.port(), 0);
  Harness h(Harness::Options{3, 5, 0.02, GameContent(), false});
  for (std::size_t i = 0; i < 3; ++i) {
    World& w = h.world(i);
    Physics::Install(w);
    NetworkClient::Install(w, [] { return net::CreateEnetClient(); });
    w.AddSystem<Deployment>(UdpDeployment(server.port()));
    w.LoadScene(0);
  }
  h.Step(4);
  auto wait = [&](const std::function<bool()>& f) {
    for (int i = 0; i < 500 && !f(); ++i) {
      h.Step(1);
      ::usleep(2000);
    }
    return f();
  };
  for (std::size_t i = 0; i < 3; ++i) {
    LobbyMainPanel& l = LobbyOf(h.world(i));
    l.regions->SetValue(1);
    l.PlayerNameInput->SetText("Udp " + std::to_string(i));
    ButtonOf(l, "LoginPanel/LoginButton").Click();
  }
  ASSERT_TRUE(wait([&] {
    for (std::size_t i = 0; i < 3; ++i)
      if (!LobbyOf(h.world(i)).SelectionPanel->activeSelf()) return false;
    return true;
  })) << server.Log();
  ButtonOf(LobbyOf(h.world(0)), "SelectionPanel/JoinRandomRoomButton").Click();
  ASSERT_TRUE(wait([&] { return Network::Get(h.world(0))->InRoom(); })) << server.Log();
  for (std::size_t i = 1; i < 3; ++i)
    ButtonOf(LobbyOf(h.world(i)), "SelectionPanel/JoinRandomRoomButton").Click();
  ASSERT_TRUE(wait(
      [&] { return Network::Get(h.world(1))->InRoom() && Network::Get(h.world(2))->InRoom(); }));
  EXPECT_EQ(Network::Get(h.world(2))->CurrentRoom()->name,
            Network::Get(h.world(0))->CurrentRoom()->name);
  h.Step(2);
  ASSERT_TRUE(LobbyOf(h.world(0)).StartGameButton->Click());
  ASSERT_TRUE(wait([&] {
    for (std::size_t i = 0; i < 3; ++i)
      if (h.world(i).FindGameObjectsWithTag("Player").size() != 3) return false;
    return true;
  })) << server.Log();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(LobbyOf(h.world(i)).gameHub->activeSelf());
    EXPECT_FALSE(LobbyOf(h.world(i)).lobbyObject->activeSelf());
    ASSERT_TRUE(GameHub::instance(h.world(i)));
    EXPECT_TRUE(GameHub::instance(h.world(i))->ourPlayer);
  }
  EXPECT_NE(server.Log().find("remote-call policy: the game's"), std::string::npos) << server.Log();
  EXPECT_NE(server.Log().find("kept call \"RpcStartGame\""), std::string::npos);
}

}  // namespace
}  // namespace sb::test
