// snowbound-server: the dedicated room server, serving the applications of its config file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "game_policy.h"
#include "service/server/log_line.h"
#include "service/server/redis_directory.h"
#include "service/server/server.h"
#include "service/transport/enet.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) {
  stopRequested = 1;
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

sb::net::EnetOptions TransportOptions(const sb::server::ServerConfig& c, uint16_t port) {
  sb::net::EnetOptions o;
  o.bindAddress = c.bindAddress;
  o.port = port;
  // ENet keeps a slot for every peer it may hold: a shard's part of the peers, and a few for
  // those being turned away (`c` is the shard's own, with its part in limits.maxPeers).
  o.maxPeers = std::min<std::size_t>(4095, c.limits.maxPeers + 32);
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
  return o;
}

// One room shard: its own ENet host and port, its own thread.
struct Shard {
  int index = 0;
  uint16_t port = 0;
  std::unique_ptr<sb::server::RoomServer> server;
};

void Serve(Shard& shard, int tickMs, double statsInterval) {
  using Clock = std::chrono::steady_clock;
  sb::server::RoomServer& server = *shard.server;
  const auto tick = std::chrono::milliseconds(tickMs);
  auto start = Clock::now();
  double nextStats = statsInterval;
  sb::server::Stats last{};
  sb::net::TransportCounters lastWire{};
  auto nextTick = Clock::now();
  const std::string who = "shard " + std::to_string(shard.index) + " ";
  while (!stopRequested) {
    // Idle until traffic comes, but serve at most once a tick.
    std::this_thread::sleep_until(nextTick);
    server.Wait(100);
    auto tickStart = Clock::now();
    nextTick = std::max(nextTick + tick, tickStart);
    double now = std::chrono::duration<double>(tickStart - start).count();
    server.Service(now);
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
                      std::to_string(s.peersDropped) + " peers dropped in all");
      last = s;
      lastWire = w;
      nextStats = now + statsInterval;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"snowbound-server: the room service of snowbound"};
  std::string configFile;
  int port = -1;
  double statsInterval = 60;
  app.add_option("-c,--config", configFile, "server settings (JSON)")->required();
  app.add_option("-p,--port", port, "UDP port, overriding the settings (0: any free port)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--stats-interval", statsInterval, "seconds between load reports (0: never)")
      ->check(CLI::Range(0.0, 86400.0));
  CLI11_PARSE(app, argc, argv);

  std::string error;
  auto config = sb::server::LoadConfig(configFile, &error);
  if (!config) {
    Log("error", "bad settings: " + error);
    return 2;
  }
  if (port >= 0) config->port = static_cast<uint16_t>(port);
  if (config->port != 0 && config->port + config->shards - 1 > 65535) {
    Log("error", "bad settings: shards: the port plus the shards must stay a port number");
    return 2;
  }
  const bool ownCalls = !config->remoteCalls.empty(), ownTemplates = !config->templates.empty();
  sb::UseGamePolicy(*config);
  Log("info", std::string("remote-call policy: ") +
                  (ownCalls ? "the settings file's" : "the game's") +
                  "; network templates: " + (ownTemplates ? "the settings file's" : "the game's"));

  // A directory only where there is something to share: one shard alone stands as it always
  // did.
  const bool shared = !config->redis.empty();
  std::shared_ptr<sb::server::LocalDirectory> local;
  if (!shared && config->shards > 1) local = sb::server::LocalDirectory::Create();

  std::vector<Shard> shards(static_cast<std::size_t>(config->shards));
  for (int i = 0; i < config->shards; ++i) {
    Shard& shard = shards[static_cast<std::size_t>(i)];
    shard.index = i;
    uint16_t wanted = config->port == 0 ? 0 : static_cast<uint16_t>(config->port + i);
    // Every client comes in through the front (shard 0) and may wait in its lobby, so the
    // front may hold them all; the other shards hold their part of the rooms' players.
    sb::server::ServerConfig own = *config;
    const auto n = static_cast<std::size_t>(config->shards);
    if (i > 0) own.limits.maxPeers = (config->limits.maxPeers + n - 1) / n + 64;
    auto transport = sb::net::CreateEnetServer(TransportOptions(own, wanted), &error, &shard.port);
    if (!transport) {
      Log("error", error);
      return 3;
    }
    const std::string who = config->shards > 1 ? "shard " + std::to_string(i) + ": " : "";
    shard.server = std::make_unique<sb::server::RoomServer>(
        own, std::move(transport), [who](sb::server::LogKind k, const std::string& line) {
          Write(k == sb::server::LogKind::Refusal ? "refused" : "info", who + line);
        });
    sb::server::ShardAddress where{config->publicAddress, shard.port};
    if (shared) {
      sb::server::RedisOptions ro;
      auto colon = config->redis.rfind(':');
      ro.host = config->redis.substr(0, colon);
      ro.port = static_cast<uint16_t>(std::stoi(config->redis.substr(colon + 1)));
      ro.prefix = config->redisPrefix;
      ro.shardTtlMs = config->shardTtlMs;
      ro.front = i == 0;
      auto d = sb::server::ConnectRedisDirectory(
          ro, where, [who](const std::string& line) { Log("info", who + line); }, &error);
      if (!d) {
        Log("error", "room directory: " + error);
        return 4;
      }
      Log("info", who + "room directory: Redis at " + config->redis + ", shard id " + d->shardId());
      shard.server->UseDirectory(std::move(d));
    } else if (local) {
      shard.server->UseDirectory(local->Join(where, i == 0));
    }
  }
  Log("info", "serving " + std::to_string(config->applications.size()) + " application entries, " +
                  std::to_string(config->templates.size()) + " network templates, " +
                  std::to_string(config->remoteCalls.size()) + " remote calls, " +
                  std::to_string(config->shards) + " shard(s), tick " +
                  std::to_string(config->tickMs) + " ms");
  // The first line on standard output: where clients connect (tools and tests read it); the
  // other shards follow, one line each.
  std::printf("listening on %s:%u\n", config->bindAddress.c_str(), shards[0].port);
  for (std::size_t i = 1; i < shards.size(); ++i)
    std::printf("shard %zu listening on %s:%u\n", i, config->bindAddress.c_str(), shards[i].port);
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < shards.size(); ++i)
    threads.emplace_back(Serve, std::ref(shards[i]), config->tickMs, statsInterval);
  Serve(shards[0], config->tickMs, statsInterval);
  for (std::thread& t : threads) t.join();
  std::size_t peers = 0;
  for (Shard& s : shards) peers += s.server->peerCount();
  Log("info", "stopping: " + std::to_string(peers) + " peers disconnected");
  shards.clear();
  return 0;
}
