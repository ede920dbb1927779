// snowbound-server: the dedicated room server, serving the applications of its config file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>

#include "game_policy.h"
#include "service/server/log_line.h"
#include "service/server/server.h"
#include "service/transport/enet.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) {
  stopRequested = 1;
}

// A line that is printable as it stands (the room server escapes its own).
void Write(const char* level, const std::string& line) {
  std::time_t t = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  std::fprintf(stderr, "%s %s %s\n", stamp, level, line.c_str());
}

// A line that may quote the settings file.
void Log(const char* level, const std::string& line) {
  Write(level, sb::server::Printable(line));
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
  const bool ownCalls = !config->remoteCalls.empty(), ownTemplates = !config->templates.empty();
  sb::UseGamePolicy(*config);
  Log("info", std::string("remote-call policy: ") +
                  (ownCalls ? "the settings file's" : "the game's") +
                  "; network templates: " + (ownTemplates ? "the settings file's" : "the game's"));

  sb::net::EnetOptions o;
  o.bindAddress = config->bindAddress;
  o.port = config->port;
  o.maxPeers = config->limits.maxPeers;
  o.peersPerAddress = config->limits.peersPerAddress;
  // ENet's packet cap holds for sending too: room for the largest message we may send (a
  // full property table), while what a peer sends is checked against the limits on arrival.
  const sb::server::Limits& l = config->limits;
  o.maxPacketBytes = std::max(
      {l.maxPacketBytes,
       l.maxProperties * (l.maxPropertyKeyLength + l.maxStringLength + 16) + l.maxNameLength + 64,
       l.maxArgs * (l.maxStringLength + 8) + l.maxMethodLength + 64});
  o.maxWaitingData = 16 * o.maxPacketBytes;
  o.timeoutMs = config->limits.peerTimeoutMs;
  o.socketBufferBytes = 4 << 20;
  uint16_t bound = 0;
  auto transport = sb::net::CreateEnetServer(o, &error, &bound);
  if (!transport) {
    Log("error", error);
    return 3;
  }
  std::size_t apps = config->applications.size(), calls = config->remoteCalls.size(),
              templates = config->templates.size();
  std::string address = config->bindAddress;
  const auto tick = std::chrono::milliseconds(config->tickMs);
  sb::server::RoomServer server(
      std::move(*config), std::move(transport), [](sb::server::LogKind k, const std::string& line) {
        Write(k == sb::server::LogKind::Refusal ? "refused" : "info", line);
      });
  Log("info", "serving " + std::to_string(apps) + " application entries, " +
                  std::to_string(templates) + " network templates, " + std::to_string(calls) +
                  " remote calls");
  // The one line on standard output: where we listen (tools and tests read it).
  std::printf("listening on %s:%u\n", address.c_str(), bound);
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  double nextStats = statsInterval;
  sb::server::Stats last{};
  auto nextTick = Clock::now();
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
      Log("info", "load: " + std::to_string(server.peerCount()) + " peers, " +
                      std::to_string(server.roomCount()) + " rooms, " +
                      std::to_string(server.playerCount()) + " players; " +
                      std::to_string(
                          static_cast<uint64_t>((s.messagesIn - last.messagesIn) / statsInterval)) +
                      " msg/s in, " +
                      std::to_string(static_cast<uint64_t>((s.messagesOut - last.messagesOut) /
                                                           statsInterval)) +
                      " msg/s out; " +
                      std::to_string(static_cast<uint64_t>(
                          (s.voiceFramesRelayed - last.voiceFramesRelayed) / statsInterval)) +
                      " voice frames/s; " + std::to_string(s.peersDropped) +
                      " peers dropped and " + std::to_string(s.voiceFramesDropped) +
                      " voice frames over budget in all");
      last = s;
      nextStats = now + statsInterval;
    }
  }
  Log("info", "stopping: " + std::to_string(server.peerCount()) + " peers disconnected");
  return 0;
}
