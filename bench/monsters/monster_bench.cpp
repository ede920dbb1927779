// The master client's frame with 8 players and 20 monsters hunting on the shipped valley: the
// whole frame of its world (game logic, physics step share included, headless), and what the
// parts cost (the monsters' decision steps, the navigation agents, the physics step with the
// perception and damage triggers, the animators), as medians over many frames.
//
//   sb_monster_bench [--players 8] [--monsters 20] [--frames 1000]
//
// Seven players are bots that walk, take items and shoot; the master's own player stands at the
// camp, so that its world runs the game and nothing else. The physics, navigation and animation
// steps are timed inside the master's frames by marks set between the world's systems; the
// decision steps by running them once more, out of the frame, every tenth frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/game-policy/game_policy.h"
#include "bots/bot.h"
#include "bots/scripted_lobby.h"
#include "content/content.h"
#include "content/monster_content.h"
#include "net/deployment.h"
#include "net/game_hub.h"
#include "platform/animation.h"
#include "platform/navigation.h"
#include "platform/physics.h"
#include "player/health.h"
#include "player/monster_link.h"
#include "service/client/network_client.h"
#include "service/server/server.h"
#include "service/transport/memory.h"

namespace sb {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Time(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return Ms(Clock::now() - t0);
}

DeploymentSettings BenchDeployment() {
  DeploymentSettings d;
  for (std::size_t i = 0; i < d.regions.size(); ++i)
    d.regions[i] = {"eu", "be000000-0000-4000-8000-00000000000" + std::to_string(i + 1),
                    "be000000-0000-4000-8000-0000000000" + std::to_string(i + 11)};
  return d;
}

// Notes the time when the frame reaches it: systems run in the order they were added, so a
// mark added before and one after a system bracket that system's work.
class Mark : public WorldSystem {
 public:
  Clock::time_point dispatch{}, fixed{}, after{}, end{};
  void OnDispatch() override { dispatch = Clock::now(); }
  void OnFixedStep(float) override { fixed = Clock::now(); }
  void OnAfterUpdate() override { after = Clock::now(); }
  void OnEndOfFrame() override { end = Clock::now(); }
};

struct Bench {
  int players = 8, monsters = 20, frames = 1000;
  double ft = 0.01;  // the game's 100 frames per second
  DeploymentSettings deployment = BenchDeployment();
  std::shared_ptr<net::MemoryNetwork> network = net::MemoryNetwork::Create();
  std::unique_ptr<server::RoomServer> server;
  std::vector<std::unique_ptr<World>> worlds;
  // The master's: physics between 0 and 1, navigation 1-2, animation 2-3, network client 3-4.
  Mark* marks[5] = {};
  double now = 0;

  void SetUp() {
    server::ServerConfig c;
    for (const RegionEntry& r : deployment.regions)
      c.applications.push_back({r.region, r.realtimeId, r.voiceId});
    UseGamePolicy(c);
    server = std::make_unique<server::RoomServer>(c, network->CreateServer(),
                                                  [](server::LogKind, const std::string&) {});
    auto content = GameContent();
    for (int i = 0; i < players; ++i) {
      auto w = std::make_unique<World>(WorldOptions{.name = "Player " + std::to_string(i + 1),
                                                    .seed = 100u + i,
                                                    .content = content,
                                                    .echoLog = false});
      if (i == 0) marks[0] = &w->AddSystem<Mark>();
      Physics::Install(*w);
      if (i == 0) marks[1] = &w->AddSystem<Mark>();
      Navigation::Install(*w);
      if (i == 0) marks[2] = &w->AddSystem<Mark>();
      AnimationSystem::Of(*w);
      if (i == 0) marks[3] = &w->AddSystem<Mark>();
      auto n = network;
      NetworkClient::Install(*w, [n] { return n->CreateClient(); });
      if (i == 0) marks[4] = &w->AddSystem<Mark>();
      w->AddSystem<Deployment>(deployment);
      bots::LobbyScript s;
      s.name = "Player " + std::to_string(i + 1);
      s.room = i == 0 ? bots::RoomChoice::Create : bots::RoomChoice::Join;
      s.roomName = "Bench";
      s.ready = true;
      s.startAt = i == 0 ? players : 0;
      bots::ScriptedLobby::Install(*w, s);
      if (i > 0) {
        bots::BotSettings bs;
        bs.seed = 7000u + i;
        bots::Bot::Install(*w, bs);
      }
      w->LoadScene(0);
      worlds.push_back(std::move(w));
    }
  }
  void StepAll() {
    now += ft;
    server->Service(now);
    for (auto& w : worlds) w->Step(ft);
  }
  bool Playing() {
    for (auto& w : worlds) {
      GameHub* hub = GameHub::instance(*w);
      if (!hub || !hub->ourPlayer) return false;
    }
    return true;
  }
  // The ground's height under (x, z), from the valley's colliders; 0 without any.
  static float GroundAt(World& w, float x, float z) {
    RaycastHit hit;
    if (Physics::Raycast(w, {x, 300, z}, {0, -1, 0}, &hit, 600)) return hit.point.y;
    return 0;
  }
  // Tops up the valley's monsters to `monsters`, in a ring around the camp, alike everywhere.
  int AddMonsters() {
    int have = static_cast<int>(worlds[0]->FindObjectsOfType<MonsterBehaviour>().size());
    for (int k = have; k < monsters; ++k) {
      float a = 6.2831853f * k / monsters;
      float r = 14 + 3.0f * (k % 5);
      float x = r * std::cos(a), z = r * std::sin(a);
      std::string kind(kMonsterTemplates[static_cast<std::size_t>(k) % kMonsterTemplates.size()]);
      for (auto& w : worlds) {
        World& ww = *w;
        Vec3 at{x, GroundAt(ww, x, z), z};
        ww.Build([&] {
          if (GameObject* m = ww.Instantiate(kind, at, {}))
            m->GetComponent<NetworkIdentity>()->viewId = kMonsterViewIds + 20 + k;
        });
      }
    }
    return have;
  }
};

int Arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

int Run(int argc, char** argv) {
  Bench b;
  b.players = std::clamp(Arg(argc, argv, "--players", 8), 2, 8);
  b.monsters = std::clamp(Arg(argc, argv, "--monsters", 20), 0, 60);
  b.frames = std::clamp(Arg(argc, argv, "--frames", 1000), 50, 100000);
  b.SetUp();
  int guard = 0;
  while (!b.Playing() && guard++ < 6000) b.StepAll();
  if (!b.Playing()) {
    std::fprintf(stderr, "monster bench: the match did not start\n");
    return 1;
  }
  int shipped = b.AddMonsters();
  // Everyone gathers at the camp, then the hunt warms up.
  for (int i = 0; i < 500; ++i) b.StepAll();
  World& master = *b.worlds[0];
  Mark** m = b.marks;
  std::vector<double> frame, decide, agents, step, animate, network;
  std::vector<MonsterBehaviour*> monsters = master.FindObjectsOfType<MonsterBehaviour>();
  for (int f = 0; f < b.frames; ++f) {
    b.now += b.ft;
    b.server->Service(b.now);
    int64_t steps = master.time().fixedStepCount();
    frame.push_back(Time([&] { master.Step(b.ft); }));
    // Each frame with a physics step holds one (every second frame at 100 frames a second);
    // the marks hold the last step's times.
    double physicsMs = 0, agentsMs = 0;
    if (master.time().fixedStepCount() > steps) {
      physicsMs = Ms(m[1]->fixed - m[0]->fixed);
      agentsMs = Ms(m[2]->fixed - m[1]->fixed);
    }
    step.push_back(physicsMs);
    agents.push_back(agentsMs);
    animate.push_back(Ms(m[3]->after - m[2]->after));
    network.push_back(Ms(m[4]->dispatch - m[3]->dispatch) + Ms(m[4]->end - m[3]->end));
    for (std::size_t i = 1; i < b.worlds.size(); ++i) b.worlds[i]->Step(b.ft);
    if (f % 10 != 5) continue;
    decide.push_back(Time([&] {
      for (MonsterBehaviour* mb : monsters)
        if (mb->enabled()) {
          mb->Update();
          mb->LateUpdate();
        }
    }));
  }
  int living = 0;
  for (MonsterBehaviour* mb : master.FindObjectsOfType<MonsterBehaviour>()) living += mb->enabled();
  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / v.size();
  };
  double whole = Median(frame);
  std::printf(
      "monster bench: %d players (%d bots), %d monsters (%d from the valley's spawns, "
      "%d awake), %d frames of %.0f ms\n",
      b.players, b.players - 1, b.monsters, shipped, living, b.frames, b.ft * 1000);
  std::printf("  master client frame, median      %.3f ms  (goal 0.5 ms; mean %.3f)\n", whole,
              mean(frame));
  std::printf("  physics with triggers            %.3f ms per frame (mean)\n", mean(step));
  std::printf("  navigation agents                %.3f ms per frame (mean)\n", mean(agents));
  std::printf("  animators                        %.3f ms per frame (median)\n", Median(animate));
  std::printf("  monster decision steps           %.3f ms per frame (median)\n", Median(decide));
  std::printf("  network client (in and out)      %.3f ms per frame (mean)\n", mean(network));
  std::printf("  the rest (the components' updates, sequences, the frame itself) %.3f ms\n",
              mean(frame) - mean(step) - mean(agents) - mean(animate) - mean(network));
  return 0;
}

}  // namespace
}  // namespace sb

int main(int argc, char** argv) {
  return sb::Run(argc, argv);
}
