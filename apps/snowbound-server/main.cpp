// snowbound-server: the dedicated room server, serving the applications of its config file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "apps/game-policy/game_policy.h"
#include "service/server/log_line.h"
#include "service/server/redis_directory.h"
#include "service/server/secret_source.h"
#include "service/server/server.h"
#include "service/transport/enet.h"
#include "service/transport/websocket.h"

namespace {

// What the players are told when the server stops (a signal, or idle).
constexpr std::string_view kStoppedReason = "the server was stopped";

// Set by a signal, or by the front shard once the server has been idle long enough; every
// shard's thread reads it.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
void OnSignal(int) {
  stopRequested = true;
}

std::mutex logMutex;
// A line that is printable as it stands (the room server escapes its own).
void Write(const char* level, const std::string& line) {
  std::time_t t = std::time(nullptr);
  char stamp[32];
  std::tm utc{};
  gmtime_r(&t, &utc);  // shards log from their own threads
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::lock_guard<std::mutex> g(logMutex);
  std::fprintf(stderr, "%s %s %s\n", stamp, level, line.c_str());
}

// A line that may quote the settings file.
void Log(const char* level, const std::string& line) {
  Write(level, sb::server::Printable(line));
}

// Whether some process holds a lock on `file` (none when it is empty or missing). Asked at most
// once a second; the lock is let go of at once. Only the front shard's thread asks.
bool LockHeld(const std::string& file) {
  if (file.empty()) return false;
  static auto lastAsked = std::chrono::steady_clock::time_point{};
  static bool held = false;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastAsked < std::chrono::seconds(1)) return held;
  lastAsked = now;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return held = false;
  held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// What the transport refused before the server read it, in all.
std::string GateLine(const sb::server::RoomServer& server) {
  const sb::net::TransportCounts c = server.transportCounts();
  return std::to_string(c.garbage) + " garbage datagrams dropped, " +
         std::to_string(c.connectsRefused) + " connection requests refused, " +
         std::to_string(c.handshakesExpired) + " handshakes expired, " +
         std::to_string(c.halfOpen) + " half-open now";
}

// The door for browsers beside a shard's UDP port: the same limits, each door counting its own.
std::unique_ptr<sb::net::ServerTransport> WebSocketDoor(const sb::net::EnetOptions& o,
                                                        uint16_t port,
                                                        const std::vector<std::string>& origins,
                                                        std::string* error, uint16_t* bound) {
  sb::net::WebSocketOptions w;
  w.bindAddress = o.bindAddress;
  w.port = port;
  w.maxPeers = o.maxPeers;
  w.peersPerAddress = o.peersPerAddress;
  w.maxPacketBytes = o.maxPacketBytes;
  w.maxWaitingData = o.maxWaitingData;
  w.timeoutMs = o.timeoutMs;
  w.allowedOrigins = origins;
  w.log = [](const std::string& line) { Log("refused", line); };
  return sb::net::CreateWebSocketServer(w, error, bound);
}

sb::net::EnetOptions TransportOptions(const sb::server::ServerConfig& c, uint16_t port) {
  sb::net::EnetOptions o;
  o.bindAddress = c.bindAddress;
  o.port = port;
  // ENet keeps a slot for every peer it may hold: a shard's part of the welcomed players, and
  // every connection on its way to its hello (`c` is the shard's own, with its part in
  // limits.maxPeers).
  o.maxPeers = std::min<std::size_t>(4095, c.limits.maxPeers + c.limits.maxHalfOpen);
  o.peersPerAddress = c.limits.peersPerAddress;
  // ENet's packet cap holds for sending too: room for the largest message we may send (a
  // full property table), while what a peer sends is checked against the limits on arrival.
  const sb::server::Limits& l = c.limits;
  o.maxPacketBytes = std::max(
      {l.maxPacketBytes,
       l.maxProperties * (l.maxPropertyKeyLength + l.maxStringLength + 16) + l.maxNameLength + 64,
       l.maxArgs * (l.maxStringLength + 8) + l.maxMethodLength + 64});
  o.maxWaitingData = 16 * o.maxPacketBytes;
  o.timeoutMs = c.limits.peerTimeoutMs;
  o.socketBufferBytes = 4 << 20;
  o.batchSocketCalls = c.socketBatching;
  o.receiveBudgetMs = l.receiveBudgetMs;
  o.gate = {l.maxHalfOpen, l.halfOpenPerAddress, l.halfOpenPerSubnet, l.handshakeMs / 1000.0};
  return o;
}

// One room shard: its own ENet host and port, its own thread.
struct Shard {
  int index = 0;
  uint16_t port = 0;
  uint16_t webPort = 0;  // its WebSocket door's, when there is one
  std::unique_ptr<sb::server::RoomServer> server;
  std::atomic<std::size_t> peers{0};  // after its last tick, for the front's idle count
  std::size_t peersAtStop = 0;
};

// When a server started for one machine's players goes away: after `seconds` with no one
// connected to any shard and no process holding `inUseLock`.
struct IdleExit {
  double seconds = 0;  // 0: never
  std::string inUseLock;
  const std::vector<Shard>* shards = nullptr;
  double lastBusy = 0;

  // Whether the server has been idle long enough, at `now` seconds.
  bool Due(double now) {
    if (seconds <= 0) return false;
    std::size_t peers = 0;
    for (const Shard& s : *shards) peers += s.peers.load();
    if (peers > 0 || LockHeld(inUseLock)) lastBusy = now;
    return now - lastBusy >= seconds;
  }
};

// Goodbyes with a reason, given a moment to leave: the players hear why at once.
void SayGoodbye(sb::server::RoomServer& server, std::chrono::steady_clock::time_point start) {
  using Clock = std::chrono::steady_clock;
  server.Shutdown(std::string(kStoppedReason));
  const auto until = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < until) {
    server.Wait(20);
    server.Service(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// Serves one shard until stopped; `idle` only for the front. Within a tick what arrives is
// taken in every `inputMs` (none: only at the tick's start); the tick's end sends.
void Serve(Shard& shard, int tickMs, int inputMs, double statsInterval, IdleExit* idle) {
  using Clock = std::chrono::steady_clock;
  sb::server::RoomServer& server = *shard.server;
  const auto tick = std::chrono::milliseconds(tickMs);
  const auto input = std::chrono::milliseconds(inputMs);
  auto start = Clock::now();
  double nextStats = statsInterval;
  sb::server::Stats last{};
  sb::net::TransportCounters lastWire{};
  auto nextTick = Clock::now();
  const std::string who = "shard " + std::to_string(shard.index) + " ";
  while (!stopRequested) {
    // Take in what arrives while the tick runs; then idle until traffic comes, but serve at
    // most once a tick.
    for (auto at = Clock::now(); inputMs > 0 && at + input < nextTick; at = Clock::now()) {
      std::this_thread::sleep_until(at + input);
      server.Take(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::this_thread::sleep_until(nextTick);
    server.Wait(100);
    auto tickStart = Clock::now();
    nextTick = std::max(nextTick + tick, tickStart);
    double now = std::chrono::duration<double>(tickStart - start).count();
    server.Service(now);
    shard.peers = server.peerCount();
    if (idle && idle->Due(now)) {
      Log("info", "no one connected for " + std::to_string(static_cast<int>(idle->seconds)) +
                      " s; stopping");
      stopRequested = true;
    }
    if (statsInterval > 0 && now >= nextStats) {
      const sb::server::Stats& s = server.stats();
      sb::net::TransportCounters w = server.transportCounters();
      auto rate = [&](uint64_t a, uint64_t b) {
        return std::to_string(static_cast<uint64_t>((a - b) / statsInterval));
      };
      Log("info", who + "load: " + std::to_string(server.peerCount()) + " peers, " +
                      std::to_string(server.roomCount()) + " rooms, " +
                      std::to_string(server.playerCount()) + " players; " +
                      rate(s.messagesIn, last.messagesIn) + " msg/s in, " +
                      rate(s.messagesOut, last.messagesOut) + " msg/s out; " +
                      rate(s.voiceFramesRelayed, last.voiceFramesRelayed) + " voice frames/s; " +
                      rate(w.datagramsIn, lastWire.datagramsIn) + " datagrams/s in, " +
                      rate(w.datagramsOut, lastWire.datagramsOut) + " datagrams/s out; " +
                      std::to_string(s.peersDropped) + " peers dropped in all; " +
                      GateLine(server));
      last = s;
      lastWire = w;
      nextStats = now + statsInterval;
    }
  }
  shard.peersAtStop = server.peerCount();
  SayGoodbye(server, start);
}

// What the command line says.
struct Options {
  std::string configFile;
  int port = -1;
  double statsInterval = 60;
  IdleExit idle;
  int webPort = -1;
  std::vector<std::string> webOrigins;
};

void AddOptions(CLI::App& app, Options& o) {
  app.add_option("-c,--config", o.configFile, "server settings (JSON)")->required();
  app.add_option("-p,--port", o.port, "UDP port, overriding the settings (0: any free port)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--stats-interval", o.statsInterval, "seconds between load reports (0: never)")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--exit-when-idle", o.idle.seconds,
                 "stop once no one has been connected for this many seconds (0: never); a "
                 "server started for the players of one machine goes away when they have")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--in-use-lock", o.idle.inUseLock,
                 "with --exit-when-idle: never idle while a process holds a lock (flock) on this "
                 "file, as each copy of the game that scripts/run starts does");
  app.add_option("--websocket-port", o.webPort,
                 "also serve browsers over WebSocket on this TCP port of the same address, and "
                 "each further shard on the next port (0: any free port)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--websocket-origin", o.webOrigins,
                 "a page (\"http://host:port\") whose scripts may connect; without one, pages "
                 "served by the host the browser connected to")
      ->each([](const std::string& origin) {
        if (origin.empty() || origin.size() > 255 ||
            origin.find_first_of(" \t\r\n") != std::string::npos)
          throw CLI::ValidationError("--websocket-origin", "not an origin: " + origin);
      });
}

// The settings file with the command line's port, its ports checked against the shards, and
// the game's policy where the file lists none; nothing (the reason logged) when they are bad.
std::optional<sb::server::ServerConfig> Settings(const Options& o) {
  std::string error;
  auto config = sb::server::LoadConfig(o.configFile, &error);
  if (!config) {
    Log("error", "bad settings: " + error);
    return std::nullopt;
  }
  if (o.port >= 0) config->port = static_cast<uint16_t>(o.port);
  if (config->port != 0 && config->port + config->shards - 1 > 65535) {
    Log("error", "bad settings: shards: the port plus the shards must stay a port number");
    return std::nullopt;
  }
  if (o.webPort > 0 && o.webPort + config->shards - 1 > 65535) {
    Log("error",
        "bad settings: shards: the WebSocket port plus the shards must stay a port number");
    return std::nullopt;
  }
  const bool ownCalls = !config->remoteCalls.empty(), ownTemplates = !config->templates.empty();
  sb::UseGamePolicy(*config);
  Log("info", std::string("remote-call policy: ") +
                  (ownCalls ? "the settings file's" : "the game's") +
                  "; network templates: " + (ownTemplates ? "the settings file's" : "the game's"));
  return config;
}

// Shard `i`'s transport: its UDP port, joined with its WebSocket door when browsers are
// served; null (the reason logged) when either cannot listen.
std::unique_ptr<sb::net::ServerTransport> ShardTransport(const sb::server::ServerConfig& own,
                                                         const sb::server::ServerConfig& config,
                                                         const Options& o, Shard& shard) {
  const int i = shard.index;
  uint16_t wanted = config.port == 0 ? 0 : static_cast<uint16_t>(config.port + i);
  const sb::net::EnetOptions options = TransportOptions(own, wanted);
  std::string error;
  std::unique_ptr<sb::net::ServerTransport> transport =
      sb::net::CreateEnetServer(options, &error, &shard.port);
  if (!transport) {
    Log("error", error);
    return nullptr;
  }
  if (o.webPort < 0) return transport;
  // A client redirected to this shard reaches it through the same kind of door it came in.
  const auto webWanted = static_cast<uint16_t>(o.webPort == 0 ? 0 : o.webPort + i);
  auto door = WebSocketDoor(options, webWanted, o.webOrigins, &error, &shard.webPort);
  if (!door) {
    Log("error", error);
    return nullptr;
  }
  std::vector<std::unique_ptr<sb::net::ServerTransport>> doors;
  doors.push_back(std::move(transport));
  doors.push_back(std::move(door));
  return sb::net::JoinServerTransports(std::move(doors));
}

// The shared Redis room directory, as shard `i` joins it; null (the reason logged) when it
// cannot be reached.
std::unique_ptr<sb::server::RoomDirectory> RedisDirectory(const sb::server::ServerConfig& config,
                                                          int i,
                                                          const sb::server::ShardAddress& where,
                                                          const std::string& who) {
  sb::server::RedisOptions ro;
  auto colon = config.redis.rfind(':');
  ro.host = config.redis.substr(0, colon);
  ro.port = static_cast<uint16_t>(std::stoi(config.redis.substr(colon + 1)));
  ro.prefix = config.redisPrefix;
  ro.shardTtlMs = config.shardTtlMs;
  ro.front = i == 0;
  const sb::server::DirectoryAuth& a = config.redisAuth;
  ro.user = a.user;
  ro.tls = a.tls;
  ro.tlsCaFile = a.tlsCaFile;
  ro.tlsCertFile = a.tlsCertFile;
  ro.tlsKeyFile = a.tlsKeyFile;
  ro.tlsServerName = a.tlsServerName;
  // The secrets are read here, at start, and go nowhere but to the directory.
  std::string why;
  auto secret = sb::server::ReadSecret(a.shardSecret, "directory.shard_secret", 32, &why);
  if (!secret) {
    Log("error", "room directory: " + why);
    return nullptr;
  }
  ro.shardSecret = std::move(*secret);
  if (a.password.set()) {
    auto password = sb::server::ReadSecret(a.password, "directory.password", 1, &why);
    if (!password) {
      Log("error", "room directory: " + why);
      return nullptr;
    }
    ro.password = std::move(*password);
  }
  std::string error;
  auto d = sb::server::ConnectRedisDirectory(
      ro, where, [who](const std::string& line) { Log("info", who + line); }, &error);
  if (!d) {
    Log("error", "room directory: " + error);
    return nullptr;
  }
  Log("info", who + "room directory: Redis at " + config.redis + (a.tls ? " over TLS" : "") +
                  (a.password.set() ? ", logged in as " + (a.user.empty() ? "default" : a.user)
                                    : ", without a login") +
                  ", shard id " + d->shardId());
  return d;
}

// Shard `i` made: its transport, its server, its room directory. 0, or the process's exit
// code when it cannot serve.
int OpenShard(Shard& shard, int i, const sb::server::ServerConfig& config, const Options& o,
              const std::shared_ptr<sb::server::LocalDirectory>& local) {
  shard.index = i;
  // Every client comes in through the front (shard 0) and may wait in its lobby, so the
  // front may hold them all; the other shards hold their part of the rooms' players.
  sb::server::ServerConfig own = config;
  const auto n = static_cast<std::size_t>(config.shards);
  if (i > 0) own.limits.maxPeers = (config.limits.maxPeers + n - 1) / n + 64;
  std::unique_ptr<sb::net::ServerTransport> transport = ShardTransport(own, config, o, shard);
  if (!transport) return 3;
  const std::string who = config.shards > 1 ? "shard " + std::to_string(i) + ": " : "";
  shard.server = std::make_unique<sb::server::RoomServer>(
      own, std::move(transport), [who](sb::server::LogKind k, const std::string& line) {
        Write(k == sb::server::LogKind::Refusal ? "refused" : "info", who + line);
      });
  sb::server::ShardAddress where{config.publicAddress, shard.port};
  if (!config.redis.empty()) {
    auto d = RedisDirectory(config, i, where, who);
    if (!d) return 4;
    shard.server->UseDirectory(std::move(d));
  } else if (local) {
    shard.server->UseDirectory(local->Join(where, i == 0));
  }
  return 0;
}

// The first line on standard output: where clients connect (tools and tests read it); the
// other shards follow, one line each, then the WebSocket doors.
void SayWhereToConnect(const sb::server::ServerConfig& config, const std::vector<Shard>& shards,
                       bool web) {
  std::printf("listening on %s:%u\n", config.bindAddress.c_str(), shards[0].port);
  for (std::size_t i = 1; i < shards.size(); ++i)
    std::printf("shard %zu listening on %s:%u\n", i, config.bindAddress.c_str(), shards[i].port);
  if (web) {
    std::printf("websocket on %s:%u\n", config.bindAddress.c_str(), shards[0].webPort);
    for (std::size_t i = 1; i < shards.size(); ++i)
      std::printf("shard %zu websocket on %s:%u\n", i, config.bindAddress.c_str(),
                  shards[i].webPort);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"snowbound-server: the room service of snowbound"};
  Options o;
  AddOptions(app, o);
  CLI11_PARSE(app, argc, argv);
  auto config = Settings(o);
  if (!config) return 2;

  // A directory only where there is something to share: one shard alone stands as it always
  // did.
  std::shared_ptr<sb::server::LocalDirectory> local;
  if (config->redis.empty() && config->shards > 1) local = sb::server::LocalDirectory::Create();
  std::vector<Shard> shards(static_cast<std::size_t>(config->shards));
  for (int i = 0; i < config->shards; ++i)
    if (int code = OpenShard(shards[static_cast<std::size_t>(i)], i, *config, o, local))
      return code;
  Log("info", "serving " + std::to_string(config->applications.size()) + " application entries, " +
                  std::to_string(config->templates.size()) + " network templates, " +
                  std::to_string(config->remoteCalls.size()) + " remote calls, " +
                  std::to_string(config->shards) + " shard(s), tick " +
                  std::to_string(config->tickMs) + " ms");
  SayWhereToConnect(*config, shards, o.webPort >= 0);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  o.idle.shards = &shards;
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < shards.size(); ++i)
    threads.emplace_back(Serve, std::ref(shards[i]), config->tickMs, config->inputMs,
                         o.statsInterval, nullptr);
  Serve(shards[0], config->tickMs, config->inputMs, o.statsInterval, &o.idle);
  for (std::thread& t : threads) t.join();
  std::size_t peers = 0;
  for (Shard& s : shards) peers += s.peersAtStop;
  Log("info", "stopping: " + std::to_string(peers) + " peers disconnected");
  shards.clear();
  return 0;
}
