// A room server and several game clients in one process, each world running the game's own
// scenes from the start-up scene on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/game-policy/game_policy.h"
#include "content/content.h"
#include "engine/harness/harness.h"
#include "net/deployment.h"
#include "net/game_hub.h"
#include "net/lobby.h"
#include "net/outcome.h"
#include "net/spectator.h"
#include "platform/physics.h"
#include "service/client/network_client.h"
#include "service/server/server.h"
#include "service/transport/lossy.h"
#include "service/transport/memory.h"

namespace sb::test {

// Region i takes ids[2 * i] for realtime and ids[2 * i + 1] for voice, so region 3 gets the
// seventh and eighth id. Server and clients each call this separately, so it must return the same
// values every time.
inline DeploymentSettings TestDeployment() {
  DeploymentSettings d;
  const char* ids[8] = {
      "10000000-0000-4000-8000-000000000000", "20000000-0000-4000-8000-000000000000",
      "30000000-0000-4000-8000-000000000000", "40000000-0000-4000-8000-000000000000",
      "50000000-0000-4000-8000-000000000000", "60000000-0000-4000-8000-000000000000",
      "70000000-0000-4000-8000-000000000000", "80000000-0000-4000-8000-000000000000"};
  const char* regions[4] = {"us", "eu", "ru", "ru"};
  for (int i = 0; i < 4; ++i) d.regions[i] = {regions[i], ids[2 * i], ids[2 * i + 1]};
  d.introVideoUrl = "https://example.org/intro";
  return d;
}

inline server::ServerConfig GameServerConfig() {
  server::ServerConfig c;
  // Looping over a member of the temporary is sound because binding to a data member keeps the
  // whole object alive for the loop. A getter that returned a reference would not do that.
  for (const RegionEntry& r : TestDeployment().regions)
    c.applications.push_back({r.region, r.realtimeId, r.voiceId});
  UseGamePolicy(c);
  return c;
}

// The game's server for tests of the clients' side of the room's ending, which ask for an
// ending through the game manager without the room's state that ending needs (the car
// repaired, the flare gun at the flare point): the server relays every ending as asked. Its own
// checks of the endings are tested over the real server (Claims.* in sb_service_udp_tests).
inline server::ServerConfig EndingsAsAsked() {
  server::ServerConfig c = GameServerConfig();
  c.claims.endings.clear();
  return c;
}

struct Match {
  std::shared_ptr<net::MemoryNetwork> net = net::MemoryNetwork::Create();
  std::shared_ptr<net::LossyNetwork> lossy;  // when set, every connection goes through it
  std::unique_ptr<server::RoomServer> server;
  std::vector<std::string> serverLog;
  Harness harness;
  double now = 0;
  double patience = 3;  // seconds the steps below wait for what they expect

  explicit Match(int worlds, std::shared_ptr<net::LossyNetwork> faulty = nullptr,
                 server::ServerConfig config = GameServerConfig())
      : lossy(std::move(faulty)),
        harness(Harness::Options{worlds, 11, 0.02, GameContent(), false}) {
    server = std::make_unique<server::RoomServer>(
        std::move(config), lossy ? lossy->CreateServer() : net->CreateServer(),
        [this](server::LogKind, const std::string& line) { serverLog.push_back(line); });
    harness.AddTicker([this](double dt) {
      now += dt;
      if (lossy) lossy->SetTime(now);
      if (server) server->Service(now);  // a test may take the server away
    });
    for (std::size_t i = 0; i < harness.size(); ++i) SetUp(harness.world(i));
    Step(4);
  }
  World& Add(std::shared_ptr<Preferences> prefs = nullptr) {
    World& w = harness.AddWorld(std::move(prefs));
    SetUp(w);
    Step(4);
    return w;
  }
  void SetUp(World& w) {
    auto n = net;
    auto l = lossy;
    Physics::Install(w);
    NetworkClient::Install(w, [n, l]() -> std::unique_ptr<net::ClientTransport> {
      if (l) return l->CreateClient();
      return n->CreateClient();
    });
    w.AddSystem<Deployment>(TestDeployment());
    w.log().SetCapture(true);
    w.LoadScene(0);
  }
  World& world(std::size_t i) { return harness.world(i); }
  Network& client(std::size_t i) { return *Network::Get(world(i)); }
  // The lobby of a world: found through the scene's root even while it is hidden.
  LobbyMainPanel& lobby(std::size_t i) {
    for (GameObject* r : world(i).Roots())
      if (auto* l = r->GetComponent<LobbyMainPanel>()) return *l;
    throw std::runtime_error("no lobby");
  }
  GameHub& hub(std::size_t i) { return *lobby(i).gameHub->GetComponent<GameHub>(); }
  void Step(int frames = 1) { harness.Step(frames); }
  bool Until(const std::function<bool()>& done, double seconds = 0) {
    return harness.RunUntil(done, seconds > 0 ? seconds : patience);
  }
  static Button& ButtonAt(GameObject* root, std::string_view path) {
    Transform* t = root->transform().Find(path);
    if (!t || !t->gameObject().GetComponent<Button>())
      throw std::runtime_error("no button " + std::string(path));
    return *t->gameObject().GetComponent<Button>();
  }
  Button& LobbyButton(std::size_t i, std::string_view path) {
    return ButtonAt(lobby(i).lobbyObject.get(), path);
  }

  // Types a name and presses the login button; waits for the selection panel.
  void Login(std::size_t i, const std::string& name) {
    lobby(i).PlayerNameInput->SetText(name);
    ASSERT_TRUE(LobbyButton(i, "LoginPanel/LoginButton").Click());
    ASSERT_TRUE(Until([&] { return lobby(i).SelectionPanel->activeSelf(); })) << name;
  }
  void CreateRoom(std::size_t i, const std::string& room,
                  const std::function<void()>& onPanel = {}) {
    ASSERT_TRUE(LobbyButton(i, "SelectionPanel/CreateRoomButton").Click());
    Step();
    if (onPanel) onPanel();
    lobby(i).RoomNameInputField->SetText(room);
    ASSERT_TRUE(LobbyButton(i, "CreateRoomPanel/CreateButton").Click());
    ASSERT_TRUE(Until([&] { return client(i).InRoom(); }));
  }
  void JoinFromList(std::size_t i, const std::string& room) {
    ASSERT_TRUE(LobbyButton(i, "SelectionPanel/RoomListButton").Click());
    ASSERT_TRUE(Until([&] { return lobby(i).roomListEntries.count(room) > 0; })) << room;
    Step();  // the row's button is bound when it starts
    GameObject* row = lobby(i).roomListEntries.at(room).get();
    ASSERT_TRUE(row->GetComponent<RoomListEntry>()->JoinRoomButton->Click());
    ASSERT_TRUE(Until([&] { return client(i).InRoom(); }));
  }
  // Logs players 0..n-1 in; player 0 creates `room`, the others pick it from the list.
  void Gather(std::size_t n, const std::string& room = "Valley") {
    for (std::size_t i = 0; i < n; ++i) Login(i, "Player " + std::to_string(i + 1));
    CreateRoom(0, room);
    for (std::size_t i = 1; i < n; ++i) JoinFromList(i, room);
    Step(3);
  }
  // Gathers players 0..n-1, player 0 starts the match, every one gets its avatar, and the
  // match runs 25 frames on.
  void StartMatch(std::size_t n) {
    Gather(n);
    ASSERT_TRUE(LobbyButton(0, "InsideRoomPanel/StartGameButton").Click());
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_TRUE(Until([&] { return hub(i).ourPlayer != nullptr; })) << i;
    Step(25);
  }
  bool ServerLogged(const std::string& fragment) const {
    for (auto& l : serverLog)
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }
};

}  // namespace sb::test
