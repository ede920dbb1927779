// Relay latency through the room server's WebSocket door against its UDP port: a measuring
// client (UDP, or WebSocket as a browser would use) calls a UDP echo client in the same room
// and times each round trip through the real server process on loopback.
// Usage: sb_web_relay_bench [round trips per run, default 1000] [runs, default 3]
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "service/client/room_client.h"
#include "service/transport/enet.h"
#include "service/transport/websocket.h"

namespace {

using namespace sb;
using Clock = std::chrono::steady_clock;

constexpr const char* kApp = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";
constexpr const char* kVoice = "2d3e4f5a-6b7c-4d8e-9fa0-b1c2d3e4f5a6";

// The server process with its door; killed when this goes.
struct Server {
  // Stays -1 when the pipe or the fork fails, so the destructor then has no process to signal.
  pid_t pid = -1;
  // Zero means the port was not learned; main takes a zero in either one as a failed start.
  uint16_t udp = 0, ws = 0;
  std::filesystem::path dir;
  // Writes a config, forks the server and blocks until it has printed its two ports or closed its
  // output. Errors are not thrown; they show as ports left at 0.
  Server() {
    // The process id in the name keeps benches running at the same time out of each other's
    // directory.
    dir = std::filesystem::temp_directory_path() / ("sb-relay-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the child can read it. Port 0 lets the system pick a free port, which is why the real
    // one has to be read back.
    std::ofstream(dir / "server.json") << R"({"listen": {"address": "127.0.0.1", "port": 0},
      "applications": [{"region": "eu", "realtime": ")"
                                       << kApp << R"(", "voice": ")" << kVoice << R"("}],
      "remote_calls": {"Ping": {"player_object": "anyone", "scene_object": "anyone"},
                       "Pong": {"player_object": "anyone", "scene_object": "anyone"}}})";
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      // The destructor does not run if the bench itself is killed; the kernel then takes the
      // server down.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      close(out[0]);
      const std::string log = (dir / "server.log").string();
      dup2(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      const std::string cfg = (dir / "server.json").string();
      execl(SB_SERVER_BINARY, SB_SERVER_BINARY, "--config", cfg.c_str(), "--stats-interval", "0",
            "--websocket-port", "0", static_cast<char*>(nullptr));
      // Reached when execl fails. _exit skips the exit handlers and stdio buffers copied from the
      // parent, and the closed pipe ends the parent's read.
      _exit(127);
    }
    // With the parent's copy of the write end open, fgets would see no end of file after the child
    // died and would block for good.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256];
    // A line that starts with "listening" carries the UDP port and another line the WebSocket
    // port, so their order does not matter. The port is what follows the last colon: a line ending
    // in ":40001" gives 40001.
    for (int i = 0; i < 2 && f && std::fgets(line, sizeof line, f); ++i) {
      std::string s = line;
      const auto colon = s.rfind(':');
      const auto port = static_cast<uint16_t>(std::atoi(s.c_str() + colon + 1));
      (s.rfind("listening", 0) == 0 ? udp : ws) = port;
    }
  }
  ~Server() {
    if (pid > 0) {
      // The server is reaped before the directory goes, because its log and config live there.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    // The overload with an error code keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::unique_ptr<client::RoomClient> Make(bool webSocket) {
  if (webSocket) return std::make_unique<client::RoomClient>(net::CreateWebSocketClient());
  return std::make_unique<client::RoomClient>(net::CreateEnetClient());
}

// Pumps the given clients in turn on this one thread until `done` holds or ten seconds pass. Both
// ends must be in the list, since neither makes progress without being serviced.
bool Until(std::vector<client::RoomClient*> clients, const std::function<bool()>& done,
           const client::RoomClient::Handler& handler = [](const proto::ServerMessage&) {}) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    for (auto* c : clients) {
      c->Service(handler);
      c->Flush();
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

// Median and 90th percentile of `rounds` round trips, in milliseconds; false on a failure.
bool Measure(const Server& server, bool webSocket, int rounds, double* median, double* p90) {
  auto echoClient = Make(false), callerClient = Make(webSocket);
  client::RoomClient& echo = *echoClient;
  client::RoomClient& caller = *callerClient;
  std::string error;
  if (!echo.Connect({"127.0.0.1", server.udp, kApp, kVoice, "eu", "Echo"}, &error) ||
      !caller.Connect({"127.0.0.1", webSocket ? server.ws : server.udp, kApp, kVoice, "eu",
                       "Caller"},
                      &error)) {
    std::fprintf(stderr, "relay bench: %s\n", error.c_str());
    return false;
  }
  std::vector<client::RoomClient*> both = {&echo, &caller};
  // Room calls wait until both clients have reached the master server.
  if (!Until(both, [&] {
        return echo.state() == client::State::ConnectedToMasterServer &&
               caller.state() == client::State::ConnectedToMasterServer;
      }))
    return false;
  const std::string room = webSocket ? "ws" : "udp";
  echo.CreateRoom(room, {});
  if (!Until(both, [&] { return echo.state() == client::State::Joined; })) return false;
  // The caller joins after the echo client reports Joined, so the room exists by then.
  caller.JoinRoom(room);
  if (!Until(both, [&] { return caller.state() == client::State::Joined; })) return false;

  std::vector<double> rtt;
  // Number of the ping in flight, or -1 when there is none; at most one is out at a time.
  int32_t waiting = -1;
  Clock::time_point sent;
  // Sends the arguments back unchanged, so the caller can tell which ping a Pong answers.
  const client::RoomClient::Handler onEcho = [&](const proto::ServerMessage& m) {
    if (const auto* r = std::get_if<proto::RpcEvent>(&m); r && r->method == "Ping")
      echo.SendRpc(1, "Pong", proto::RpcGroup::All, r->args);
  };
  // A Pong with another number, such as a repeated one, is not timed. Resetting `waiting` lets the
  // loop send the next ping.
  const client::RoomClient::Handler onCaller = [&](const proto::ServerMessage& m) {
    if (const auto* r = std::get_if<proto::RpcEvent>(&m); r && r->method == "Pong" &&
                                                          !r->args.empty() &&
                                                          std::get<int32_t>(r->args[0]) == waiting) {
      rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      waiting = -1;
    }
  };
  const auto end = Clock::now() + std::chrono::seconds(60);
  // `i` moves on when a ping is sent, not on each pass, so lost replies end in the 60 second
  // limit.
  for (int32_t i = 0; i < rounds && Clock::now() < end;) {
    if (waiting < 0) {
      waiting = i++;
      sent = Clock::now();
      caller.SendRpc(1, "Ping", proto::RpcGroup::All, {waiting});
      caller.Flush();
    }
    echo.Service(onEcho);
    echo.Flush();
    caller.Service(onCaller);
    // This nap falls inside the timed span, for UDP and WebSocket callers alike.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  // A run may end with fewer samples than rounds, but 1000 rounds need at least 500. As main asks
  // for 10 or more, the indexing below has at least 5 values.
  if (rtt.size() < std::size_t(rounds) / 2) return false;
  std::sort(rtt.begin(), rtt.end());
  *median = rtt[rtt.size() / 2];
  *p90 = rtt[rtt.size() * 9 / 10];
  caller.Disconnect();
  echo.Disconnect();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, which the lower bound turns into 10 rounds, or 1 run
  // below.
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  Server server;
  if (!server.udp || !server.ws) {
    std::fprintf(stderr, "relay bench: the server did not start\n");
    return 1;
  }
  std::printf("round trips through the room server on loopback (%d per run, %d runs, runs "
              "interleaved)\n",
              rounds, runs);
  // Index 0 holds the UDP runs and index 1 the WebSocket runs.
  std::vector<double> med[2], tail[2];
  // Alternating the two transports spreads a slow spell of the machine over both.
  for (int r = 0; r < runs; ++r)
    for (int ws = 0; ws < 2; ++ws) {
      double m = 0, p = 0;
      if (!Measure(server, ws == 1, rounds, &m, &p)) {
        std::fprintf(stderr, "relay bench: a run failed\n");
        return 1;
      }
      med[ws].push_back(m);
      tail[ws].push_back(p);
    }
  // Takes a copy to sort, so the caller's order stays. An even count gives the upper middle: index
  // 2 of 4.
  auto middle = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double udp = middle(med[0]), ws = middle(med[1]);
  std::printf("UDP caller:       median %.3f ms, 90th percentile %.3f ms\n", udp, middle(tail[0]));
  std::printf("WebSocket caller: median %.3f ms, 90th percentile %.3f ms\n", ws, middle(tail[1]));
  std::printf("WebSocket / UDP:  %.2f (median of the runs' medians)\n", ws / udp);
  return 0;
}
