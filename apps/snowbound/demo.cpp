#include "demo.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "apps/game-policy/game_policy.h"
#include "bots/bot.h"
#include "bots/bot_log.h"
#include "bots/progress.h"
#include "bots/scripted_lobby.h"
#include "engine/window/window.h"
#include "game.h"
#include "net/deployment.h"
#include "net/game_hub.h"
#include "platform/navigation.h"
#include "platform/physics.h"
#include "service/client/network_client.h"
#include "service/server/server.h"
#include "service/transport/memory.h"

namespace sb {

namespace {

constexpr const char* kDemoRoom = "Demo";
// Below this an avatar has left the valley's ground for good.
constexpr float kFellBelow = -30.0f;

// Settings for a server only this process reaches: one region, ids made for the demo.
DeploymentSettings DemoDeployment() {
  DeploymentSettings d;
  // Every entry gets the same region code but its own pair of ids: the first ends in 1 and 11, the
  // second in 2 and 12.
  for (std::size_t i = 0; i < d.regions.size(); ++i)
    d.regions[i] = {"eu", "de000000-0000-4000-8000-00000000000" + std::to_string(i + 1),
                    "de000000-0000-4000-8000-0000000000" + std::to_string(i + 11)};
  return d;
}

server::ServerConfig DemoServer(const DeploymentSettings& d) {
  server::ServerConfig c;
  // Each region entry becomes an application under the same ids the clients are given, so a bot's
  // login finds its match here.
  for (const RegionEntry& r : d.regions)
    c.applications.push_back({r.region, r.realtimeId, r.voiceId});
  UseGamePolicy(c);
  return c;
}

struct DemoBot {
  std::unique_ptr<World> world;
  std::string name;
  bool fell = false;
};

// Every bot saw the ending and, ten seconds later, the main menu again.
bool AllBack(const std::vector<DemoBot>& bots) {
  for (const DemoBot& b : bots) {
    const auto* p = b.world->GetSystem<bots::MatchProgress>();
    if (!p || !p->ended() || !p->backInLobby()) return false;
  }
  return true;
}

}  // namespace

int RunDemo(const GameOptions& options, std::ostream& out, std::ostream& err) {
  const int n = options.demo;
  const double ft = options.frameTime;
  DeploymentSettings deployment = DemoDeployment();
  auto network = net::MemoryNetwork::Create();
  // The room server's refusals and drops are every bot's fault: each is printed and counted.
  int refused = 0;
  server::RoomServer server(DemoServer(deployment), network->CreateServer(),
                            [&out, &refused](server::LogKind kind, const std::string& line) {
                              if (kind != server::LogKind::Refusal) return;
                              ++refused;
                              out << "demo: room server: " << line << std::endl;
                            });

  std::unique_ptr<ClientWindow> window;
  if (!options.headless) {
    WindowOptions wo;
    wo.width = options.client.width;
    wo.height = options.client.height;
    std::string why;
    window = ClientWindow::Open(wo, why);
    if (!window) out << "demo: no window (" << why << "); playing headless" << std::endl;
  }

  auto content = ShippedContent();
  std::vector<DemoBot> bots(n);
  for (int i = 0; i < n; ++i) {
    DemoBot& b = bots[i];
    b.name = "Bot " + std::to_string(i + 1);
    b.world = std::make_unique<World>(WorldOptions{.name = b.name,
                                                   .seed = options.client.seed + i,
                                                   .content = content,
                                                   .prefs = nullptr,
                                                   .headless = !(window && i == 0),
                                                   .echoLog = false});
    World& w = *b.world;
    Physics::Install(w);
    Navigation::Install(w);
    NetworkClient::Install(w, [network] { return network->CreateClient(); });
    w.AddSystem<Deployment>(deployment);
    bots::LobbyScript s;
    s.name = b.name;
    s.room = i == 0 ? bots::RoomChoice::Create : bots::RoomChoice::Join;
    s.roomName = kDemoRoom;
    s.ready = true;
    s.startAt = i == 0 ? n : 0;
    s.quitAtEnd = true;
    bots::ScriptedLobby::Install(w, s);
    bots::BotSettings bs;
    bs.seed = options.client.seed * 100 + i;
    ApplyBotGoal(options.botGoal, bs);
    bots::Bot::Install(w, bs);
    auto say = [&out, name = b.name](double t, const std::string& line) {
      out << ProgressLine(t, name, line) << std::endl;
    };
    bots::BotLog::Install(w, say);
    bots::MatchProgress::Install(w, say);
    if (window && i == 0) window->Attach(w);
    w.LoadScene(0);
  }
  struct Detach {
    ClientWindow* window;
    World* world;
    ~Detach() {
      if (window) window->Detach(*world);
    }
  } detach{window.get(), bots[0].world.get()};

  out << "demo: a room server and " << n << " bots on the valley, " << ft << " s a frame, until "
      << "the ending or " << options.seconds << " s"
      << (window ? ", the first bot's view shown" : "") << "; " << SeedLine(options.client)
      << std::endl;
  using Clock = std::chrono::steady_clock;
  auto due = Clock::now();
  const auto frame = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ft));
  double now = 0;
  double nextShot = 0;
  int fell = 0;
  int rc = -1;
  int64_t frames = 0;
  while (rc < 0) {
    if (window && !window->PollEvents()) {
      out << "demo: the window was closed" << std::endl;
      rc = 0;
      break;
    }
    now += ft;
    server.Service(now);
    for (DemoBot& b : bots) {
      b.world->Step(ft);
      if (const auto* s = bots::ScriptedLobby::Of(*b.world); s && s->failed()) {
        err << "demo: " << b.name << ": " << s->error() << "\n";
        rc = 1;
      }
      GameHub* hub = GameHub::instance(*b.world);
      GameObject* me = hub ? hub->ourPlayer.get() : nullptr;
      if (!b.fell && me && me->activeInHierarchy() && me->transform().position().y < kFellBelow) {
        b.fell = true;
        ++fell;
        out << ProgressLine(b.world->time().time(), b.name, "fell through the world") << std::endl;
      }
    }
    ++frames;
    if (window) {
      window->Present(*bots[0].world);
      if (options.client.shotEvery > 0 && now >= nextShot) {
        const auto file = SeriesShotPath(options.client.screenshot, now);
        std::string why;
        if (GlRenderer::SavePng(window->Capture(), file, why))
          out << ProgressLine(now, bots[0].name, "screenshot " + file.string()) << std::endl;
        else
          err << "demo: " << why << "\n";
        nextShot += options.client.shotEvery;
      }
      due += frame;
      std::this_thread::sleep_until(due);
    }
    if (rc >= 0) break;
    if (AllBack(bots)) {
      out << "demo: every bot saw the ending and is back in the lobby" << std::endl;
      rc = 0;
    } else if (now >= options.seconds) {
      out << "demo: the time limit of " << options.seconds << " s was reached before an ending"
          << std::endl;
      rc = kNoEndingInTime;
    } else if (options.client.frames > 0 && frames >= options.client.frames) {
      rc = 0;
    }
  }
  int taken = 0, brought = 0;
  for (DemoBot& b : bots)
    if (const auto* p = b.world->GetSystem<bots::MatchProgress>())
      taken += p->itemsTaken(), brought += p->partsBrought();
  out << "demo: " << n << " bots, " << now << " s of game time, " << taken << " items taken, "
      << brought << " parts brought to the car, " << refused
      << " refusals and drops in the room server's log" << std::endl;
  if (window && !options.client.screenshot.empty()) {
    std::string why;
    if (!GlRenderer::SavePng(window->Capture(), options.client.screenshot, why)) {
      err << "demo: " << why << "\n";
      return 1;
    }
    out << "screenshot " << options.client.screenshot.string() << std::endl;
  }
  if (fell > 0) {
    err << "demo: " << fell << " avatars fell through the world\n";
    return 1;
  }
  return rc;
}

}  // namespace sb
