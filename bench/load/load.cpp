// Load tool: K rooms of 8 protocol-level bots against the real snowbound-server on loopback,
// with the game's traffic mix, for growing K. Prints what the server holds and how fast it
// relays, how many datagrams and bytes each player costs, and the server's CPU per player and
// second split into user space and kernel; it measures, it never fails on a figure. A step with
// fewer rooms than the one before sends the extra bots away, so a sweep can come back to a load
// it measured before (`--repeat-first`) and show that a step's figures do not depend on the steps
// before it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "bench/support/server_process.h"
#include "net/messages.h"
#include "platform/voice.h"
#include "service/client/room_client.h"
#include "service/server/config.h"
#include "service/transport/enet.h"

namespace {

using namespace sb;
using namespace sb::proto;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kApp = "4f5a6b7c-8d9e-4fa0-b1c2-d3e4f5a6b7c8";
const SteadyClock::time_point kEpoch = SteadyClock::now();

// Keeping the low 31 bits makes the cast lossless and the result non-negative; the value wraps
// after 2,147 s, about 36 minutes.
int32_t NowMicros() {
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - kEpoch).count() &
      0x7fffffff);
}
// A look target carries its send time in x, as a float that holds 24 bits exactly, so that the
// call has the game's own size.
constexpr int32_t kStampMask = 0xffffff;
float Stamp() {
  return static_cast<float>(NowMicros() & kStampMask);
}
// Subtracting modulo 2^24 survives a wrap of the stamp: sent at 16,777,000 and read at 200, the
// masked difference is 416 microseconds. It holds for delays below about 16.8 s.
int32_t SinceStamp(float stamp) {
  return ((NowMicros() & kStampMask) - static_cast<int32_t>(stamp)) & kStampMask;
}

// What each player sends, per second, and how.
struct Mix {
  const char* name = "game";
  double syncHz = 0;          // object sync of the avatar
  double lookHz = 0;          // SyncBody
  // Goes only into the printed reports: Traffic makes the same kind of call either way, and
  // Server::oldPolicy is what changes the server's configuration.
  bool lookAsLatest = true;   // the game's policy lets it travel unreliable and sequenced
  bool lookStampInt = false;  // the old mix sent (time, vector)
  // Zero switches the calls off. Both Run and Traffic test for that first, because nextAnim would
  // then stay in the past and make the bot due on every pass.
  double animHz = 0;          // AnimStateChanged
  int monsters = 0;           // extra entries on the master's sync
  double voiceHz = 0;         // per speaker; two speakers per room
  // At least 4, since Traffic writes a four-byte send time over the start of the frame.
  std::size_t voiceBytes = 60;
};

// The game's mix: the rates are the game's own constants; the monster count and how often a
// player's input changes (AnimStateChanged) are what a match shows, not constants.
Mix GameMix(int monsters, double animHz) {
  Mix m;
  m.syncHz = server::ServerConfig{}.syncRateHz;
  m.lookHz = 1.0 / msg::kSyncBodyInterval;
  m.animHz = animHz;
  m.monsters = monsters;
  // The rate follows from the length of a frame: 20 ms frames, for example, mean 50 a second.
  m.voiceHz = 1000.0 / VoiceTransport::kFrameMs;
  return m;
}
// The mix of the first measurements: the look target at 5 Hz, reliable, no animation calls,
// no monsters.
Mix OldMix() {
  Mix m;
  m.name = "old";
  m.syncHz = 10;
  m.lookHz = 5;
  m.lookAsLatest = false;
  m.lookStampInt = true;
  m.voiceHz = 50;
  return m;
}

// One server process and the settings it is started with.
struct Server {
  int tickMs = 5;
  int inputMs = -1;  // the server's input_ms; -1 leaves its default (and older servers work)
  int shards = 1;
  std::size_t maxPeers = 1024;
  std::string cpus;
  bool oldPolicy = false;
  bool socketBatching = true;
  std::string redis;  // host:port of a shared room directory
  int index = 0;

  sb::bench::ServerProcess process;

  bool Start(const std::string& binary) {
    return process.Start(binary, Settings(),
                         "sb-load-" + std::to_string(::getpid()) + "-" + std::to_string(index),
                         cpus);
  }
  std::string Settings() const {
    std::ostringstream cfg;
    cfg << R"({"listen": {"address": "127.0.0.1", "port": 0},
      "applications": [{"region": "eu", "realtime": ")"
        << kApp << R"(", "voice": ")" << kApp << R"("}],
      "tick_ms": )"
        << tickMs << (inputMs >= 0 ? R"(, "input_ms": )" + std::to_string(inputMs) : "")
        << R"(, "shards": )" << shards << R"(, "socket_batching": )"
        << (socketBatching ? "true" : "false") << R"(,)";
    // The shards' secret comes from the variable the tool sets for its server processes.
    if (!redis.empty())
      cfg << R"("directory": {"redis": ")" << redis
          << R"(", "shard_secret": {"env": "SB_LOAD_SHARD_SECRET"}},)";
    // Every bot comes from 127.0.0.1: the bounds on one address's connections, bytes and
    // rooms are lifted, and the peer slots leave room for the connections not yet welcomed.
    cfg << R"(
      "limits": {"max_peers": )"
        << std::min<std::size_t>(maxPeers, 3839) << R"(, "peers_per_address": )" << maxPeers
        << R"(, "max_rooms": 4000, "rooms_per_address": 100000,
                 "max_half_open": 256, "half_open_per_address": 256, "half_open_per_subnet": 256,
                 "address_bytes_per_second": 1e9, "address_byte_burst": 1e10,
                 "address_reply_bytes_per_second": 1e9, "address_reply_byte_burst": 1e10})";
    // The game's own policy and templates unless the old mix asks for its one call.
    if (oldPolicy)
      cfg << R"(, "templates": {"Player": {"per_actor": 1}},
      "remote_calls": {"SyncBody": {"player_object": "owner", "scene_object": "nobody"}})";
    cfg << "}";
    return cfg.str();
  }
  sb::bench::ServerProcess::CpuTimes Cpu() const { return process.Cpu(); }
  double RssBytes() const { return process.RssBytes(); }
};

struct Bot {
  std::unique_ptr<client::RoomClient> rc;
  int room = 0;
  int seat = 0;
  bool speaker = false;
  bool avatar = false;
  int32_t avatarId = 0;
  double nextSync = 0, nextLook = 0, nextAnim = 0, nextVoice = 0;
  uint32_t strides = 0;  // AnimStateChanged calls sent
  float x = 0;
};

// Shared by all crews of one step and read by main while they run, hence atomic. Each step starts
// with a new one.
struct Counters {
  std::atomic<uint64_t> sent{0}, received{0};
};

double Now() {
  return std::chrono::duration<double>(SteadyClock::now() - kEpoch).count();
}

// One thread serves a slice of the bots: every half millisecond it serves those whose sockets
// hold traffic and those with a send due, so that thousands of bots cost what their traffic
// costs. It never blocks on the sockets: on loopback the sender pays for waking a blocked
// receiver, which would be charged to the server.
class Crew {
 public:
  Crew(std::vector<Bot*> bots, const Mix& mix, Counters& counters)
      : bots_(std::move(bots)),
        mix_(mix),
        counters_(counters),
        epoll_(::epoll_create1(0)),
        watched_(bots_.size(), -1) {}
  ~Crew() { ::close(epoll_); }
  void Run(std::atomic<bool>& stop) {
    std::vector<epoll_event> ready(256);
    double nextSweep = 0;
    while (!stop) {
      Watch();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 0);
      double now = Now();
      for (int i = 0; i < n; ++i) Serve(*bots_[ready[i].data.u32], now, false);
      // Every bot now and then, so that ENet's timers run for quiet ones too.
      bool sweep = now >= nextSweep;
      if (sweep) nextSweep = now + 0.05;
      for (Bot* b : bots_) {
        bool due = b->rc->inRoom() &&
                   (now >= b->nextSync || now >= b->nextLook ||
                    (mix_.animHz > 0 && now >= b->nextAnim) || (b->speaker && now >= b->nextVoice));
        if (due || sweep) Serve(*b, now, due);
      }
      if (!lat_.empty()) {
        std::lock_guard<std::mutex> g(mu_);
        samples_.insert(samples_.end(), lat_.begin(), lat_.end());
        lat_.clear();
      }
    }
  }
  std::vector<int32_t> TakeSamples() {
    std::lock_guard<std::mutex> g(mu_);
    return std::exchange(samples_, {});
  }

 private:
  // Registers each bot's socket with this crew's epoll set. Every step makes new crews, so what
  // is registered is the crew's own record, never the bot's: a bot of an earlier step is
  // registered again in each step's set, and served as soon as its socket holds traffic.
  void Watch() {
    for (std::size_t i = 0; i < bots_.size(); ++i) {
      int fd = bots_[i]->rc->descriptor();
      if (fd == watched_[i]) continue;
      watched_[i] = fd;
      if (fd < 0) continue;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = static_cast<uint32_t>(i);
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST)
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
    }
  }
  void Serve(Bot& b, double now, bool due) {
    b.rc->Service([&](const ServerMessage& m) { Count(m); });
    if (due) Traffic(b, now);
    b.rc->Flush();
  }
  void Count(const ServerMessage& m) {
    if (auto* r = std::get_if<RpcLatestEvent>(&m)) {
      counters_.received++;
      if (!r->args.empty())
        if (auto* v = std::get_if<Vec3>(&r->args[0])) lat_.push_back(SinceStamp(v->x));
    } else if (auto* c = std::get_if<RpcEvent>(&m)) {
      counters_.received++;
      if (c->method == msg::AnimStateChanged.name) {
        // carries no send time
      } else if (c->args.size() >= 2) {
        if (auto* t = std::get_if<int32_t>(&c->args[c->method == "SyncBody" ? 0 : 1]))
          lat_.push_back(NowMicros() - *t);
        else if (auto* v = std::get_if<Vec3>(&c->args[0]))
          lat_.push_back(SinceStamp(v->x));
      } else if (c->args.size() == 1) {
        if (auto* v = std::get_if<Vec3>(&c->args[0])) lat_.push_back(SinceStamp(v->x));
      }
    } else if (auto* v = std::get_if<VoiceEvent>(&m)) {
      counters_.received++;
      if (v->frame.size() >= 4) {
        int32_t t;
        std::memcpy(&t, v->frame.data(), 4);
        lat_.push_back(NowMicros() - t);
      }
    } else if (std::holds_alternative<SyncEvent>(m)) {
      counters_.received++;
    }
  }
  void Traffic(Bot& b, double now) {
    if (!b.avatar) {
      b.avatar = true;
      b.avatarId = b.rc->localActor() * kIdsPerActor + 1;
      b.rc->SendInstantiate(b.avatarId, std::string(msg::PlayerTemplate), {}, {});
      // Spread the bots' schedules so that the load is even.
      double phase = (b.seat * 0.013) + (b.room % 10) * 0.0017;
      b.nextSync = b.nextLook = b.nextAnim = b.nextVoice = now + phase;
      return;
    }
    if (now >= b.nextSync) {
      b.x += 0.1f;
      std::vector<SyncEntry> entries{{b.avatarId, {b.x, 0, 0}, {}}};
      // The master streams the monsters, which are scene objects, with its own.
      if (b.rc->IsMaster())
        for (int i = 0; i < mix_.monsters; ++i)
          entries.push_back({2 + i, {b.x, 0, static_cast<float>(i)}, {}});
      b.rc->SendSync(entries);
      counters_.sent++;
      b.nextSync += 1.0 / mix_.syncHz;
    }
    if (now >= b.nextLook) {
      if (mix_.lookStampInt)
        b.rc->SendRpc(b.avatarId, std::string(msg::SyncBody.name), RpcGroup::All,
                      {NowMicros(), Vec3{b.x, 1, 25}});
      else
        b.rc->SendRpc(b.avatarId, std::string(msg::SyncBody.name), RpcGroup::All,
                      {Vec3{Stamp(), 1, 25}});
      counters_.sent++;
      b.nextLook += 1.0 / mix_.lookHz;
    }
    if (mix_.animHz > 0 && now >= b.nextAnim) {
      // The server checks its arguments as the game's: a leg part and a stride, no stamp.
      b.rc->SendRpc(
          b.avatarId, std::string(msg::AnimStateChanged.name), RpcGroup::All,
          {static_cast<int32_t>(msg::AnimPart::Forward),
           static_cast<int32_t>(++b.strides % 2 ? msg::Stride::Ahead : msg::Stride::Still)});
      counters_.sent++;
      b.nextAnim += 1.0 / mix_.animHz;
    }
    if (b.speaker && now >= b.nextVoice) {
      std::vector<uint8_t> frame(mix_.voiceBytes, 0x55);
      int32_t t = NowMicros();
      std::memcpy(frame.data(), &t, 4);
      b.rc->SendVoice(frame.data(), frame.size());
      counters_.sent++;
      b.nextVoice += 1.0 / mix_.voiceHz;
    }
  }
  std::vector<Bot*> bots_;
  const Mix& mix_;
  Counters& counters_;
  int epoll_;
  std::vector<int> watched_;  // the descriptor registered for each bot, -1 for none
  std::vector<int32_t> lat_;
  std::mutex mu_;
  std::vector<int32_t> samples_;
};

// Takes the sample at rank p * (n - 1), rounded down, and turns microseconds into milliseconds:
// p99 of 1,000 samples is index 989. The vector is reordered, which doesn't disturb a second call;
// an empty one gives 0.
double Percentile(std::vector<int32_t>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k] / 1000.0;
}

net::TransportCounters Sum(const std::vector<std::unique_ptr<Bot>>& bots) {
  net::TransportCounters c;
  for (const auto& b : bots) {
    net::TransportCounters x = b->rc->counters();
    c.datagramsIn += x.datagramsIn;
    c.datagramsOut += x.datagramsOut;
    c.bytesIn += x.bytesIn;
    c.bytesOut += x.bytesOut;
  }
  return c;
}

// What a step measured, for comparing a load measured twice in one sweep.
struct Step {
  int rooms = 0;
  double p50 = 0, p99 = 0, cpuUs = 0, loss = 0;
};

// A load measured more than once: its figures first and later, and how far apart, so that a
// figure that depends on the steps before it shows (as the bots of earlier steps once went
// unserved).
void PrintRepeats(const std::vector<Step>& done) {
  for (std::size_t i = 0; i < done.size(); ++i)
    for (std::size_t j = i + 1; j < done.size(); ++j) {
      if (done[j].rooms != done[i].rooms) continue;
      const Step &a = done[i], &b = done[j];
      auto off = [](double x, double y) { return x > 0 ? 100.0 * (y - x) / x : 0.0; };
      std::printf(
          "repeat %d rooms: step %zu p50 %.2f p99 %.2f ms, %.1f CPU-us/plr-s, loss %.3f %%; "
          "step %zu p50 %.2f p99 %.2f ms, %.1f CPU-us/plr-s, loss %.3f %%; "
          "p99 %+.0f %%, CPU %+.0f %%\n",
          a.rooms, i + 1, a.p50, a.p99, a.cpuUs, a.loss, j + 1, b.p50, b.p99, b.cpuUs, b.loss,
          off(a.p99, b.p99), off(a.cpuUs, b.cpuUs));
    }
}

// Sends the bots past the first `keep` away: they disconnect, and are served until the server
// has heard it (or half a second passed), so that the next step runs with only the others.
void SendAway(std::vector<std::unique_ptr<Bot>>& bots, std::size_t keep) {
  for (std::size_t i = keep; i < bots.size(); ++i) bots[i]->rc->Disconnect();
  auto until = SteadyClock::now() + std::chrono::milliseconds(500);
  while (SteadyClock::now() < until) {
    bool all = true;
    for (std::size_t i = keep; i < bots.size(); ++i) {
      bots[i]->rc->Service([](const ServerMessage&) {});
      all = all && bots[i]->rc->state() == client::State::Disconnected;
    }
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bots.resize(keep);
}

// The kernel's share of a process's CPU over `seconds`, from perf sampling the CPU clock at
// 997 Hz, a rate no tick of the server divides: /proc's user/kernel split is sampled at the
// kernel's own clock tick, which a tick of 5 or 20 ms divides, so its samples land at the same
// phase of every tick and the split it gives wanders from 30 to 98 %. Negative when perf
// cannot sample. Runs in its own thread beside the measured window.
double PerfKernelShare(pid_t pid, double seconds) {
  char dir[] = "/tmp/sb-load-perf.XXXXXX";
  if (!::mkdtemp(dir)) return -1;
  const std::string data = std::string(dir) + "/perf.data";
  const std::string record = "perf record -q -F 997 -e cpu-clock -p " + std::to_string(pid) +
                             " -o " + data + " -- sleep " + std::to_string(seconds) +
                             " > /dev/null 2>&1";
  double kernel = -1, all = 0;
  if (std::system(record.c_str()) == 0) {
    const std::string report = "perf report -i " + data + " --stdio --sort dso 2> /dev/null";
    if (FILE* f = ::popen(report.c_str(), "r")) {
      char line[512];
      kernel = 0;
      while (std::fgets(line, sizeof line, f)) {
        double pct = 0;
        char dso[256] = {0};
        if (line[0] == '#' || std::sscanf(line, " %lf%% %255s", &pct, dso) != 2) continue;
        all += pct;
        if (std::strncmp(dso, "[kernel", 7) == 0) kernel += pct;
      }
      ::pclose(f);
    }
  }
  std::filesystem::remove_all(dir);
  return all > 0 ? 100.0 * kernel / all : -1;
}

// The server processes this tool started, stopped with it when it is interrupted (a run cut
// short must not leave a server behind on its core).
constexpr int kMaxServers = 16;
volatile sig_atomic_t gServerCount = 0;
pid_t gServers[kMaxServers];

extern "C" void StopServersAndExit(int sig) {
  for (int i = 0; i < gServerCount; ++i) ::kill(gServers[i], SIGTERM);
  ::_exit(128 + sig);
}

// Every bot needs a socket: 300 rooms make 2,400. main calls this before it spawns the servers, so
// they inherit the raised limit too.
void RaiseFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"load tool: rooms of 8 bots against snowbound-server on loopback"};
  std::vector<int> steps = {25, 50, 100, 150, 200, 250, 300};
  double seconds = 5;
  int threads = 6;
  std::string binary = SB_SERVER_BINARY;
  int tickMs = 5, shards = 1, monsters = 20, voicePack = 1, inputMs = -1;
  double animHz = 2;
  std::string mixName = "game", cpus;
  bool printMix = false;
  bool batching = true;
  int ackHoldMs = 100;
  int processes = 1;
  std::string redis;
  bool repeatFirst = false;
  bool perfSplit = false;
  app.add_option("-k,--rooms", steps, "room counts to try, in order");
  app.add_option("-s,--seconds", seconds, "measuring time per step")->check(CLI::Range(1.0, 600.0));
  app.add_option("-t,--threads", threads, "bot threads")->check(CLI::Range(1, 64));
  app.add_option("--server", binary, "the server binary");
  app.add_option("--tick-ms", tickMs, "the server's tick")->check(CLI::Range(1, 50));
  app.add_option("--input-ms", inputMs,
                 "how often within a tick the server takes input (its input_ms; 0: at the "
                 "tick's start only; unset: its default)")
      ->check(CLI::Range(0, 50));
  app.add_option("--shards", shards, "room shards of the server")->check(CLI::Range(1, 64));
  app.add_option("--server-cpus", cpus, "cores the server is pinned to (taskset list)");
  app.add_option("--mix", mixName, "traffic: game (the game's rates) or old (the first mix)")
      ->check(CLI::IsMember({"game", "old"}));
  app.add_option("--monsters", monsters, "monsters on each master's sync (game mix)")
      ->check(CLI::Range(0, 30));
  app.add_option("--anim-hz", animHz, "AnimStateChanged per player and second (game mix)")
      ->check(CLI::Range(0.0, 20.0));
  app.add_option("--voice-pack", voicePack, "voice frames per packet (1 or 2)")
      ->check(CLI::Range(1, 2));
  app.add_flag("--print-mix", printMix, "print the mix's rates as JSON and exit");
  app.add_option("--socket-batching", batching,
                 "the server reads and sends with recvmmsg/sendmmsg (1 or 0)");
  app.add_option("--ack-hold-ms", ackHoldMs,
                 "how long a bot's acknowledgements wait for its data (-1: never)")
      ->check(CLI::Range(-1, 500));
  app.add_option("--processes", processes,
                 "server processes sharing one Redis room directory (needs --redis)")
      ->check(CLI::Range(1, 16));
  app.add_option("--redis", redis, "host:port of the Redis the server processes share");
  app.add_flag("--perf-split", perfSplit,
               "the kernel % column from perf sampling the server (first process) at 997 Hz "
               "instead of /proc's split, which a tick aliases (-1: perf could not sample)");
  app.add_flag("--repeat-first", repeatFirst,
               "measure the first step again after the sweep and compare the two");
  CLI11_PARSE(app, argc, argv);

  const Mix mix = mixName == "old" ? OldMix() : GameMix(monsters, animHz);
  if (printMix) {
    std::printf(
        "{\"mix\": \"%s\", \"sync_hz\": %g, \"look_hz\": %g, \"look_latest\": %s, "
        "\"anim_hz\": %g, \"monsters\": %d, \"voice_hz\": %g, \"voice_bytes\": %zu}\n",
        mix.name, mix.syncHz, mix.lookHz, mix.lookAsLatest ? "true" : "false", mix.animHz,
        mix.monsters, mix.voiceHz, mix.voiceBytes);
    return 0;
  }
  RaiseFileLimit();
  std::signal(SIGINT, StopServersAndExit);
  std::signal(SIGTERM, StopServersAndExit);

  if (processes > 1 && redis.empty()) {
    std::fprintf(stderr, "load: --processes needs --redis\n");
    return 2;
  }
  // A shards' secret of this run's own, for the server processes it starts (a Redis with a
  // login is not what the load tool measures).
  if (!redis.empty()) {
    std::random_device rd;
    std::string secret;
    for (int i = 0; i < 8; ++i) secret += std::to_string(rd());
    ::setenv("SB_LOAD_SHARD_SECRET", secret.c_str(), 1);
  }
  // Several processes share the cores of --server-cpus one each, in turn.
  std::vector<std::string> cpuList;
  for (std::size_t at = 0; !cpus.empty() && at <= cpus.size();) {
    std::size_t end = cpus.find(',', at);
    if (end == std::string::npos) end = cpus.size();
    cpuList.push_back(cpus.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::unique_ptr<Server>> servers;
  for (int i = 0; i < processes; ++i) {
    auto sv = std::make_unique<Server>();
    sv->index = i;
    sv->tickMs = tickMs;
    sv->inputMs = inputMs;
    sv->shards = shards;
    sv->cpus = processes > 1 && !cpuList.empty()
                   ? cpuList[static_cast<std::size_t>(i) % cpuList.size()]
                   : cpus;
    sv->oldPolicy = mixName == "old";
    sv->socketBatching = batching;
    sv->redis = redis;
    sv->maxPeers = static_cast<std::size_t>(*std::max_element(steps.begin(), steps.end())) * 8 + 64;
    if (!sv->Start(binary)) {
      std::fprintf(stderr, "load: could not start %s\n", binary.c_str());
      return 1;
    }
    if (gServerCount < kMaxServers) {
      gServers[gServerCount] = sv->process.pid();
      gServerCount = gServerCount + 1;
    }
    servers.push_back(std::move(sv));
  }
  Server& server = *servers[0];
  auto cpuAll = [&] {
    sb::bench::ServerProcess::CpuTimes c;
    for (auto& sv : servers) {
      auto x = sv->Cpu();
      c.user += x.user;
      c.kernel += x.kernel;
    }
    return c;
  };
  auto rssAll = [&] {
    double r = 0;
    for (auto& sv : servers) r += sv->RssBytes();
    return r;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double baseRss = rssAll();
  double load1 = 0;
  if (std::ifstream la("/proc/loadavg"); la) la >> load1;
  std::printf(
      "server pid %d on 127.0.0.1:%u (%d process(es)), tick %d ms, %d shard(s) each, cpus %s, "
      "idle RSS %.1f MB; "
      "mix %s (sync %g Hz, look %g Hz%s, anim %g Hz, %d monsters, voice %g Hz x%d/packet); "
      "socket batching %s, bot acks wait %d ms; load average %.2f\n",
      server.process.pid(), server.process.port(), processes, tickMs, shards,
      cpus.empty() ? "any" : cpus.c_str(), baseRss / 1e6, mix.name, mix.syncHz, mix.lookHz,
      mix.lookAsLatest ? " latest" : " reliable", mix.animHz, mix.monsters, mix.voiceHz, voicePack,
      batching ? "on" : "off", ackHoldMs, load1);
  std::printf("%6s %7s %10s %7s %7s %7s %8s %8s %8s %8s %8s %7s %9s %8s\n", "rooms", "players",
              "relayed/s", "p50 ms", "p99 ms", "CPU %", "plr/core", "dgIn/plr", "dgOut/plr",
              "Bin/plr", "Bout/plr", "loss %", "CPUus/plr", "kernel %");

  if (repeatFirst && !steps.empty()) steps.push_back(steps.front());
  std::vector<std::unique_ptr<Bot>> bots;
  std::vector<Step> done;
  int best10 = 0, best30 = 0;
  for (std::size_t at = 0; at < steps.size(); ++at) {
    const int k = steps[at];
    if (static_cast<int>(bots.size()) > k * 8) SendAway(bots, static_cast<std::size_t>(k) * 8);
    int have = static_cast<int>(bots.size()) / 8;
    // Bring the bots of the new rooms in: connect, create, join.
    std::vector<Bot*> fresh;
    std::vector<client::ConnectParams> params;
    for (int r = have; r < k; ++r)
      for (int seat = 0; seat < 8; ++seat) {
        auto b = std::make_unique<Bot>();
        net::EnetOptions eo;
        eo.ackHoldMs = ackHoldMs;
        b->rc = std::make_unique<client::RoomClient>(net::CreateEnetClient(eo));
        b->room = r;
        b->seat = seat;
        b->speaker = seat < 2;
        client::ConnectParams p;
        p.port = server.process.port();
        p.appId = kApp;
        p.voiceAppId = kApp;
        p.region = "eu";
        p.nickName = "bot " + std::to_string(r) + "." + std::to_string(seat);
        p.voiceFramesPerPacket = voicePack;
        params.push_back(p);
        fresh.push_back(b.get());
        bots.push_back(std::move(b));
      }
    auto pumpUntil = [&](const std::function<bool(Bot&)>& ok, double limit, std::size_t from = 0,
                         std::size_t to = SIZE_MAX) {
      auto until = SteadyClock::now() + std::chrono::duration<double>(limit);
      to = std::min(to, fresh.size());
      while (SteadyClock::now() < until) {
        bool all = true;
        for (std::size_t i = from; i < to; ++i) {
          Bot* b = fresh[i];
          b->rc->Service([](const ServerMessage&) {});
          b->rc->Flush();
          all = all && ok(*b);
        }
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return false;
    };
    // Connections in waves below the server's bound on connections not yet welcomed (256 in
    // its settings above), so that a large step is not refused at the door.
    constexpr std::size_t kWave = 192;
    bool up = true;
    for (std::size_t at = 0; up && at < fresh.size(); at += kWave) {
      for (std::size_t i = at; i < std::min(fresh.size(), at + kWave); ++i)
        fresh[i]->rc->Connect(params[i], nullptr);
      up = pumpUntil([](Bot& b) { return b.rc->state() == client::State::ConnectedToMasterServer; },
                     60, 0, at + kWave);
    }
    for (Bot* b : fresh)
      if (b->seat == 0) b->rc->CreateRoom("load " + std::to_string(b->room), {8, 0, 0, true, true});
    up = up && pumpUntil([](Bot& b) { return b.seat != 0 || b.rc->inRoom(); }, 60);
    for (Bot* b : fresh)
      if (b->seat != 0) b->rc->JoinRoom("load " + std::to_string(b->room));
    up = up && pumpUntil([](Bot& b) { return b.rc->inRoom(); }, 60);
    if (!up) {
      std::map<std::string, int> states;
      for (Bot* b : fresh) ++states[ClientStateName(b->rc->state())];
      std::string seen;
      for (auto& [name, n] : states) seen += " " + name + " " + std::to_string(n);
      std::printf("%6d: bots could not all join (%s); the server is saturated\n", k, seen.c_str());
      std::ifstream log(server.process.log());
      std::vector<std::string> lines;
      for (std::string l; std::getline(log, l);) lines.push_back(l);
      for (std::size_t i = lines.size() > 400 ? lines.size() - 400 : 0; i < lines.size(); ++i)
        std::printf("       server: %s\n", lines[i].c_str());
      break;
    }

    Counters counters;
    std::vector<std::unique_ptr<Crew>> crews;
    for (int t = 0; t < threads; ++t) {
      std::vector<Bot*> slice;
      for (std::size_t i = static_cast<std::size_t>(t); i < bots.size();
           i += static_cast<std::size_t>(threads))
        slice.push_back(bots[i].get());
      crews.push_back(std::make_unique<Crew>(std::move(slice), mix, counters));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> running;
    for (auto& c : crews) running.emplace_back([&, crew = c.get()] { crew->Run(stop); });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm up
    for (auto& c : crews) c->TakeSamples();
    uint64_t rx0 = counters.received, tx0 = counters.sent;
    net::TransportCounters w0 = Sum(bots);
    auto cpu0 = cpuAll();
    auto t0 = SteadyClock::now();
    std::future<double> perfShare;
    if (perfSplit)
      perfShare = std::async(std::launch::async, PerfKernelShare, server.process.pid(), seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double dt = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    auto cpu1 = cpuAll();
    double user = cpu1.user - cpu0.user, kernel = cpu1.kernel - cpu0.kernel;
    double cpu = user + kernel;
    net::TransportCounters w1 = Sum(bots);
    uint64_t rx = counters.received - rx0, tx = counters.sent - tx0;
    std::vector<int32_t> lat;
    for (auto& c : crews) {
      auto s = c->TakeSamples();
      lat.insert(lat.end(), s.begin(), s.end());
    }
    stop = true;
    for (auto& t : running) t.join();
    const double players = k * 8.0;
    // Each sync, call and voice frame sent goes to the room's 7 others.
    double expected = 7.0 * static_cast<double>(tx);
    double loss =
        expected > 0 ? std::max(0.0, 100.0 * (1 - static_cast<double>(rx) / expected)) : 0;
    double rss = rssAll();
    double p50 = Percentile(lat, 0.50), p99 = Percentile(lat, 0.99);
    double corePct = 100.0 * cpu / dt;
    auto per = [&](uint64_t a, uint64_t b) { return static_cast<double>(b - a) / dt / players; };
    // The bots' datagrams out are the server's in, and the other way round.
    double usPerPlayer = 1e6 * cpu / dt / players;
    double kernelPct = cpu > 0 ? 100.0 * kernel / cpu : 0;
    if (perfSplit) kernelPct = perfShare.get();
    std::printf(
        "%6d %7.0f %10.0f %7.2f %7.2f %7.1f %8.0f %8.1f %8.1f %8.0f %8.0f %7.3f %9.1f %8.1f\n", k,
        players, static_cast<double>(rx) / dt, p50, p99, corePct,
        corePct > 0 ? players * 100.0 / corePct : 0, per(w0.datagramsOut, w1.datagramsOut),
        per(w0.datagramsIn, w1.datagramsIn), per(w0.bytesOut, w1.bytesOut),
        per(w0.bytesIn, w1.bytesIn), loss, usPerPlayer, kernelPct);
    done.push_back({k, p50, p99, usPerPlayer, loss});
    std::printf("       server memory %.2f KB per player\n", (rss - baseRss) / players / 1024.0);
    std::fflush(stdout);
    const bool repeat = repeatFirst && at + 1 == steps.size() && steps.size() > 1;
    if (!repeat && loss < 0.1 && p99 < 10) best10 = std::max(best10, static_cast<int>(players));
    if (!repeat && loss < 0.1 && p99 < 30) best30 = std::max(best30, static_cast<int>(players));
    if (!repeat && (p99 > 50 || loss > 5)) {
      std::printf("stopping: latency or loss broke at %.0f players\n", players);
      if (!repeatFirst) break;
      at = steps.size() - 2;  // on to the repeat of the first step
    }
  }
  PrintRepeats(done);
  std::printf("most players with loss < 0.1 %%: %d at p99 < 10 ms, %d at p99 < 30 ms\n", best10,
              best30);
  return 0;
}
