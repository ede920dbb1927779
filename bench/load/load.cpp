// Load tool: K rooms of 8 protocol-level bots against the real snowbound-server on loopback,
// with the game's traffic mix, for growing K. Prints what the server holds and how fast it
// relays; it measures, it never fails on a figure.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "service/client/room_client.h"
#include "service/transport/enet.h"

extern char** environ;

namespace {

using namespace sb;
using namespace sb::proto;
using Clock = std::chrono::steady_clock;

constexpr const char* kApp = "4f5a6b7c-8d9e-4fa0-b1c2-d3e4f5a6b7c8";
const Clock::time_point kEpoch = Clock::now();

int32_t NowMicros() {
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - kEpoch).count() &
      0x7fffffff);
}

struct Server {
  pid_t pid = -1;
  uint16_t port = 0;
  std::filesystem::path dir;

  int tickMs = 4;
  bool Start(const std::string& binary) {
    dir = std::filesystem::temp_directory_path() / ("sb-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "server.json") << R"({"listen": {"address": "127.0.0.1", "port": 0},
      "applications": [{"region": "eu", "realtime": ")"
                                       << kApp << R"(", "voice": ")" << kApp << R"("}],
      "tick_ms": )" << tickMs << R"(,
      "limits": {"max_peers": 3839, "peers_per_address": 4095, "max_rooms": 1000,
                 "max_half_open": 256, "half_open_per_address": 256, "half_open_per_subnet": 256,
                 "address_bytes_per_second": 1e9, "address_byte_burst": 1e10},
      "templates": {"Player": {"per_actor": 1}},
      "remote_calls": {"SyncBody": {"player_object": "owner", "scene_object": "nobody"}}})";
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string log = (dir / "server.log").string();
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string cfg = (dir / "server.json").string();
    std::vector<std::string> args = {binary, "--config", cfg, "--stats-interval", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), environ) != 0) return false;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    auto colon = line.rfind(':');
    if (colon == std::string::npos) return false;
    port = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
    return true;
  }
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // CPU seconds used so far, and resident memory in bytes.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(s.substr(s.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  double RssBytes() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    return 0;
  }
};

struct Bot {
  std::unique_ptr<client::RoomClient> rc;
  int room = 0;
  int seat = 0;
  bool speaker = false;
  bool avatar = false;
  int32_t avatarId = 0;
  double nextSync = 0, nextCall = 0, nextVoice = 0;
  float x = 0;
};

struct Counters {
  std::atomic<uint64_t> received{0}, sent{0}, calls{0}, voice{0}, syncs{0};
};

// One thread services a slice of the bots.
class Crew {
 public:
  Crew(std::vector<Bot*> bots, Counters& counters) : bots_(std::move(bots)), counters_(counters) {}
  void Run(std::atomic<bool>& stop, std::atomic<bool>& traffic) {
    std::vector<int32_t> lat;
    while (!stop) {
      double now = std::chrono::duration<double>(Clock::now() - kEpoch).count();
      for (Bot* b : bots_) {
        b->rc->Service([&](const ServerMessage& m) {
          counters_.received++;
          if (auto* r = std::get_if<RpcEvent>(&m)) {
            if (!r->args.empty())
              if (auto* t = std::get_if<int32_t>(&r->args[0])) lat.push_back(NowMicros() - *t);
            counters_.calls++;
          } else if (auto* v = std::get_if<VoiceEvent>(&m)) {
            if (v->frame.size() >= 4) {
              int32_t t;
              std::memcpy(&t, v->frame.data(), 4);
              lat.push_back(NowMicros() - t);
            }
            counters_.voice++;
          } else if (std::holds_alternative<SyncEvent>(m)) {
            counters_.syncs++;
          }
        });
        if (traffic && b->rc->inRoom()) Traffic(*b, now);
        b->rc->Flush();
      }
      if (!lat.empty()) {
        std::lock_guard<std::mutex> g(mu_);
        samples_.insert(samples_.end(), lat.begin(), lat.end());
        lat.clear();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  std::vector<int32_t> TakeSamples() {
    std::lock_guard<std::mutex> g(mu_);
    return std::exchange(samples_, {});
  }

 private:
  void Traffic(Bot& b, double now) {
    if (!b.avatar) {
      b.avatar = true;
      b.avatarId = b.rc->localActor() * kIdsPerActor + 1;
      b.rc->SendInstantiate(b.avatarId, "Player", {}, {});
      // Spread the bots' schedules so that the load is even.
      double phase = (b.seat * 0.013) + (b.room % 10) * 0.0017;
      b.nextSync = now + phase;
      b.nextCall = now + phase;
      b.nextVoice = now + phase;
      return;
    }
    if (now >= b.nextSync) {
      b.x += 0.1f;
      b.rc->SendSync({{b.avatarId, {b.x, 0, 0}, {}}});
      counters_.sent++;
      b.nextSync += 0.1;
    }
    if (now >= b.nextCall) {
      b.rc->SendRpc(b.avatarId, "SyncBody", RpcGroup::All, {NowMicros(), Vec3{b.x, 1, 25}});
      counters_.sent++;
      b.nextCall += 0.2;
    }
    if (b.speaker && now >= b.nextVoice) {
      std::vector<uint8_t> frame(60, 0x55);
      int32_t t = NowMicros();
      std::memcpy(frame.data(), &t, 4);
      b.rc->SendVoice(frame.data(), frame.size());
      counters_.sent++;
      b.nextVoice += 0.02;
    }
  }
  std::vector<Bot*> bots_;
  Counters& counters_;
  std::mutex mu_;
  std::vector<int32_t> samples_;
};

double Percentile(std::vector<int32_t>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"load tool: rooms of 8 bots against snowbound-server on loopback"};
  std::vector<int> steps = {25, 50, 100, 150, 200, 250, 300};
  double seconds = 5;
  int threads = 8;
  std::string binary = SB_SERVER_BINARY;
  app.add_option("-k,--rooms", steps, "room counts to try, in order");
  app.add_option("-s,--seconds", seconds, "measuring time per step")->check(CLI::Range(1.0, 600.0));
  app.add_option("-t,--threads", threads, "bot threads")->check(CLI::Range(1, 64));
  app.add_option("--server", binary, "the server binary");
  int tickMs = 4;
  app.add_option("--tick-ms", tickMs, "the server's tick")->check(CLI::Range(1, 50));
  CLI11_PARSE(app, argc, argv);

  Server server;
  server.tickMs = tickMs;
  if (!server.Start(binary)) {
    std::fprintf(stderr, "load: could not start %s\n", binary.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double baseRss = server.RssBytes();
  std::printf("server pid %d on 127.0.0.1:%u, tick %d ms, idle RSS %.1f MB\n", server.pid,
              server.port, tickMs, baseRss / 1e6);
  std::printf("%6s %8s %12s %12s %9s %9s %14s %12s %8s\n", "rooms", "players", "relayed/s",
              "sent/s", "p50 ms", "p99 ms", "CPU%/1k plr", "mem KB/plr", "loss %");

  std::vector<std::unique_ptr<Bot>> bots;
  for (int k : steps) {
    int have = static_cast<int>(bots.size()) / 8;
    // Bring the bots of the new rooms in: connect, create, join.
    std::vector<Bot*> fresh;
    for (int r = have; r < k; ++r)
      for (int seat = 0; seat < 8; ++seat) {
        auto b = std::make_unique<Bot>();
        b->rc = std::make_unique<client::RoomClient>(net::CreateEnetClient());
        b->room = r;
        b->seat = seat;
        b->speaker = seat < 2;
        client::ConnectParams p;
        p.port = server.port;
        p.appId = kApp;
        p.voiceAppId = kApp;
        p.region = "eu";
        p.nickName = "bot " + std::to_string(r) + "." + std::to_string(seat);
        b->rc->Connect(p, nullptr);
        fresh.push_back(b.get());
        bots.push_back(std::move(b));
      }
    auto pumpUntil = [&](const std::function<bool(Bot&)>& ok, double limit) {
      auto until = Clock::now() + std::chrono::duration<double>(limit);
      while (Clock::now() < until) {
        bool all = true;
        for (Bot* b : fresh) {
          b->rc->Service([](const ServerMessage&) {});
          b->rc->Flush();
          all = all && ok(*b);
        }
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return false;
    };
    bool up = pumpUntil(
        [](Bot& b) { return b.rc->state() == client::State::ConnectedToMasterServer; }, 30);
    for (Bot* b : fresh)
      if (b->seat == 0) b->rc->CreateRoom("load " + std::to_string(b->room), {8, 0, 0, true, true});
    up = up && pumpUntil([](Bot& b) { return b.seat != 0 || b.rc->inRoom(); }, 30);
    for (Bot* b : fresh)
      if (b->seat != 0) b->rc->JoinRoom("load " + std::to_string(b->room));
    up = up && pumpUntil([](Bot& b) { return b.rc->inRoom(); }, 30);
    if (!up) {
      std::printf("%6d: bots could not all join; the server is saturated\n", k);
      break;
    }

    Counters counters;
    std::vector<std::unique_ptr<Crew>> crews;
    for (int t = 0; t < threads; ++t) {
      std::vector<Bot*> slice;
      for (std::size_t i = static_cast<std::size_t>(t); i < bots.size();
           i += static_cast<std::size_t>(threads))
        slice.push_back(bots[i].get());
      crews.push_back(std::make_unique<Crew>(std::move(slice), counters));
    }
    std::atomic<bool> stop{false}, traffic{true};
    std::vector<std::thread> running;
    for (auto& c : crews) running.emplace_back([&, crew = c.get()] { crew->Run(stop, traffic); });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // warm up
    for (auto& c : crews) c->TakeSamples();
    uint64_t rx0 = counters.received, tx0 = counters.sent, calls0 = counters.calls,
             voice0 = counters.voice, syncs0 = counters.syncs;
    double cpu0 = server.CpuSeconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = server.CpuSeconds() - cpu0;
    uint64_t rx = counters.received - rx0, tx = counters.sent - tx0;
    uint64_t calls = counters.calls - calls0, voice = counters.voice - voice0,
             syncs = counters.syncs - syncs0;
    std::vector<int32_t> lat;
    for (auto& c : crews) {
      auto s = c->TakeSamples();
      lat.insert(lat.end(), s.begin(), s.end());
    }
    stop = true;
    for (auto& t : running) t.join();
    int players = k * 8;
    // Each sync, call and voice frame sent goes to the room's 7 others.
    double expected = 7.0 * static_cast<double>(tx);
    double got = static_cast<double>(calls + voice + syncs);
    double loss = expected > 0 ? std::max(0.0, 100.0 * (1 - got / expected)) : 0;
    double rss = server.RssBytes();
    double p50 = Percentile(lat, 0.50), p99 = Percentile(lat, 0.99);
    std::printf("%6d %8d %12.0f %12.0f %9.2f %9.2f %14.1f %12.1f %8.2f\n", k, players, rx / dt,
                tx / dt, p50, p99, 100.0 * cpu / dt * 1000.0 / players,
                (rss - baseRss) / players / 1024.0, loss);
    std::fflush(stdout);
    if (p99 > 50 || loss > 5) {
      std::printf("stopping: latency or loss broke at %d players\n", players);
      break;
    }
  }
  return 0;
}
