// A room server and several game worlds in one process over the in-memory transport, each
// driven by a scripted lobby and, where asked, a bot: as `snowbound --demo` runs them.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bots/bot.h"
#include "bots/bot_log.h"
#include "bots/progress.h"
#include "bots/scripted_lobby.h"
#include "content/content.h"
#include "net/game_hub.h"
#include "net/lobby.h"
#include "platform/navigation.h"
#include "platform/physics.h"
#include "tests/net/match.h"
#include "tests/support/call_tap.h"

namespace sb::test {

struct BotMatch {
  struct Options {
    int worlds = 2;
    bool navigation = true;
    uint64_t seed = 11;
    CallTap::Seen onCall;  // sees every remote call the server receives
  };
  std::shared_ptr<net::MemoryNetwork> net = net::MemoryNetwork::Create();
  std::unique_ptr<server::RoomServer> server;
  std::vector<std::string> serverLog;
  std::vector<std::string> progress;
  Harness harness;
  Options options;
  double now = 0;

  explicit BotMatch(Options o)
      : harness(Harness::Options{o.worlds, o.seed, 0.02, GameContent(), false}), options(o) {
    std::unique_ptr<net::ServerTransport> transport = net->CreateServer();
    if (o.onCall) transport = std::make_unique<CallTap>(std::move(transport), o.onCall);
    server = std::make_unique<server::RoomServer>(
        GameServerConfig(), std::move(transport),
        [this](server::LogKind, const std::string& line) { serverLog.push_back(line); });
    harness.AddTicker([this](double dt) {
      now += dt;
      server->Service(now);
    });
    for (std::size_t i = 0; i < harness.size(); ++i) SetUp(world(i), i);
  }
  void SetUp(World& w, std::size_t i) {
    auto n = net;
    Physics::Install(w);
    if (options.navigation) {
      // The valley's bake goes to this program's own cache, made once and used by every world.
      static const struct Cache {
        std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("snowbound-bots-test-" + std::to_string(::getpid()));
        ~Cache() { std::filesystem::remove_all(dir); }
      } cache;
      NavigationSettings ns;
      ns.cacheDir = cache.dir;
      Navigation::Install(w, ns);
    }
    NetworkClient::Install(w, [n] { return n->CreateClient(); });
    w.AddSystem<Deployment>(TestDeployment());
    w.log().SetCapture(true);
    const std::string name = "Bot " + std::to_string(i + 1);
    bots::MatchProgress::Install(w, [this, name](double t, const std::string& line) {
      progress.push_back(name + " " + line);
      (void)t;
    });
    w.LoadScene(0);
  }
  World& world(std::size_t i) { return harness.world(i); }
  Network& client(std::size_t i) { return *Network::Get(world(i)); }
  bots::ScriptedLobby& Script(std::size_t i, bots::LobbyScript s) {
    return bots::ScriptedLobby::Install(world(i), std::move(s));
  }
  // A bot that leaves the escape to others: it takes the nearest things it can use, fights and
  // revives, so the tests of those see them soon (an escaping bot may walk far to a wheel).
  static bots::BotSettings Helper() {
    bots::BotSettings s;
    s.escape = bots::Escape::None;
    return s;
  }
  bots::Bot& AddBot(std::size_t i, bots::BotSettings s = {}) {
    s.seed = 100 + i;
    return bots::Bot::Install(world(i), s);
  }
  // The bot of world `i` tells what it does among the progress lines ("Bot 1 bot fetching: ...").
  void LogBot(std::size_t i) {
    const std::string name = "Bot " + std::to_string(i + 1);
    bots::BotLog::Install(world(i), [this, name](double, const std::string& line) {
      progress.push_back(name + " " + line);
    });
  }
  // The bot's own lines of world `i`, in order.
  std::vector<std::string> BotLines(std::size_t i) const {
    const std::string prefix = "Bot " + std::to_string(i + 1) + " bot ";
    std::vector<std::string> lines;
    for (const std::string& l : progress)
      if (l.starts_with(prefix)) lines.push_back(l.substr(prefix.size()));
    return lines;
  }
  GameHub* hub(std::size_t i) { return GameHub::instance(world(i)); }
  GameObject* avatar(std::size_t i) {
    GameHub* h = hub(i);
    return h ? h->ourPlayer.get() : nullptr;
  }
  // The copy of client `owner`'s avatar in client `on`'s world.
  GameObject* Copy(std::size_t owner, std::size_t on) {
    GameObject* own = avatar(owner);
    auto* id = own ? own->GetComponent<NetworkIdentity>() : nullptr;
    NetworkIdentity* there = id ? client(on).FindIdentity(id->viewId) : nullptr;
    return there ? &there->gameObject() : nullptr;
  }
  bool Playing(std::size_t i) {
    GameObject* a = avatar(i);
    return a && a->activeInHierarchy();
  }
  // Every world: a lobby script into room "Bots"; world 0 creates it and starts at `n` players;
  // with bots, helpers (above).
  void Gather(bool withBots) {
    const int n = static_cast<int>(harness.size());
    for (int i = 0; i < n; ++i) {
      bots::LobbyScript s;
      s.name = "Bot " + std::to_string(i + 1);
      s.room = i == 0 ? bots::RoomChoice::Create : bots::RoomChoice::Join;
      s.roomName = "Bots";
      s.ready = true;
      s.startAt = i == 0 ? n : 0;
      Script(i, s);
      if (withBots) AddBot(i, Helper());
    }
  }
  bool Until(const std::function<bool()>& done, double seconds) {
    return harness.RunUntil(done, seconds);
  }
  bool AllPlaying() {
    for (std::size_t i = 0; i < harness.size(); ++i)
      if (!Playing(i)) return false;
    return true;
  }
  bool Said(const std::string& fragment) const {
    for (auto& l : progress)
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }
  std::string Progress() const {
    std::string all;
    for (auto& l : progress) all += l + "\n";
    return all;
  }
};

}  // namespace sb::test
