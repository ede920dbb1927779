// What the directory tests share: a private redis-server (with an ACL user, and TLS where
// asked), the settings of a server that uses it, and protocol-level players.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "service/client/room_client.h"
#include "service/transport/enet.h"
#include "tests/support/server_process.h"

namespace sb::test {

using namespace sb::proto;
using Clock = std::chrono::steady_clock;

constexpr const char* kApp = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";

inline std::string Config(const std::string& extra) {
  return std::string(R"({"listen": {"address": "127.0.0.1", "port": 0},
    "applications": [{"region": "eu", "realtime": ")") +
         kApp + R"(", "voice": ")" + kApp + R"("}],
    "limits": {"peer_timeout_ms": 1000}, )" +
         extra + "}";
}

inline uint16_t FreeTcpPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// A private redis-server on a free port in a temporary folder, stopped with the test. It
// serves the ACL user "snowbound" (keys under "snowbound:" only) with a password of the
// test's making, and refuses everyone else; with `tls` it also serves TLS on a second port
// with a throw-away certificate for 127.0.0.1, made here with openssl.
class Redis {
 public:
  static constexpr const char* kBinary = "/usr/bin/redis-server";
  static constexpr const char* kCli = "/usr/bin/redis-cli";
  static constexpr const char* kOpenssl = "/usr/bin/openssl";
  static bool Installed() { return ::access(kBinary, X_OK) == 0 && ::access(kCli, X_OK) == 0; }
  static constexpr const char* kUser = "snowbound";
  static constexpr const char* kPassword = "correct-horse-battery-staple-7f3a";
  static constexpr const char* kShardSecret = "the shards' shared secret, 32 bytes or more: 91c4e2";

  explicit Redis(bool tls = false) {
    port_ = FreeTcpPort();
    dir_ = std::filesystem::temp_directory_path() /
           ("sb-redis-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    WriteSecret("password", kPassword);
    WriteSecret("shard-secret", kShardSecret);
    // clang-format off
    std::vector<std::string> args = {kBinary, "--port", std::to_string(port_),
        "--bind", "127.0.0.1", "--save", "", "--appendonly", "no", "--dir", dir_.string(),
        "--daemonize", "no", "--user", "default", "off",
        "--user", "snowbound", "on", std::string(">") + kPassword, "~snowbound:*", "+@all"};
    // clang-format on
    if (tls) {
      tlsPort_ = FreeTcpPort();
      tls_ = MakeCertificate("redis") &&
             Run({kOpenssl, "version"}) == 0;  // the tests' openssl is there
      args.insert(args.end(), {"--tls-port", std::to_string(tlsPort_), "--tls-cert-file",
                               (dir_ / "redis.crt").string(), "--tls-key-file",
                               (dir_ / "redis.key").string(), "--tls-ca-cert-file",
                               (dir_ / "redis.crt").string(), "--tls-auth-clients", "no"});
    }
    if (Installed()) pid_ = Spawn(args, true);
  }
  ~Redis() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // True once the server answers; otherwise the test is skipped (no redis-server on the
  // machine) or failed (it did not answer), and the caller returns.
  bool Started() {
    if (!Installed()) {
      [] { GTEST_SKIP() << "redis-server is not installed (scripts/setup)"; }();
      return false;
    }
    if (!Ready()) {
      ADD_FAILURE() << "redis-server did not answer";
      return false;
    }
    return true;
  }
  // Answers on its plain port within a few seconds (refusing, as it does before a login).
  bool Ready() {
    for (int i = 0; i < 100; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char buf[8] = {0};
      bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                ::write(s, "PING\r\n", 6) == 6 && ::read(s, buf, 1) == 1 &&
                (buf[0] == '+' || buf[0] == '-');
      ::close(s);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  uint16_t port() const { return port_; }
  uint16_t tlsPort() const { return tlsPort_; }
  bool tls() const { return tls_; }
  // Stops and resumes the server, as a Redis that stalls would.
  void Pause() { ::kill(pid_, SIGSTOP); }
  void Resume() { ::kill(pid_, SIGCONT); }
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  // A file of the folder holding `content`, readable by its owner only.
  std::string WriteSecret(const std::string& name, const std::string& content,
                          ::mode_t mode = 0600) const {
    std::filesystem::path f = dir_ / name;
    std::ofstream(f) << content << "\n";
    ::chmod(f.c_str(), mode);
    return f.string();
  }
  // A self-signed certificate for 127.0.0.1 (name.crt, name.key in the folder).
  bool MakeCertificate(const std::string& name) const {
    return Run({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                (dir_ / (name + ".key")).string(), "-out", (dir_ / (name + ".crt")).string()}) == 0;
  }
  // A command as the test's administrator (the snowbound user), its exit code.
  int Cli(const std::vector<std::string>& command) const {
    std::vector<std::string> args = {kCli,     "-h",  "127.0.0.1", "-p",      std::to_string(port_),
                                     "--user", kUser, "--pass",    kPassword, "--no-auth-warning"};
    args.insert(args.end(), command.begin(), command.end());
    return Run(args);
  }
  // The directory settings of a server using this Redis as the snowbound user; `extra` goes
  // inside the "directory" object.
  std::string Directory(const std::string& extra = "", uint16_t port = 0) const {
    return R"("directory": {"redis": "127.0.0.1:)" + std::to_string(port ? port : port_) +
           R"(", "shard_ttl_ms": 1500, "user": "snowbound", "password": {"file": ")" +
           Path("password").string() + R"("}, "shard_secret": {"file": ")" +
           Path("shard-secret").string() + "\"}" + extra + "}";
  }

 private:
  static pid_t Spawn(const std::vector<std::string>& args, bool dieWithTest) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (dieWithTest) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }
  static int Run(const std::vector<std::string>& args) {
    pid_t pid = Spawn(args, true);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static inline int counter_ = 0;
  uint16_t port_ = 0, tlsPort_ = 0;
  bool tls_ = false;
  pid_t pid_ = -1;
  std::filesystem::path dir_;
};

// A protocol-level player, with everything it was told.
struct Player {
  client::RoomClient rc{net::CreateEnetClient()};
  std::vector<ServerMessage> got;
  explicit Player(uint16_t port, const std::string& name) {
    client::ConnectParams p;
    p.port = port;
    p.appId = kApp;
    p.region = "eu";
    p.nickName = name;
    EXPECT_TRUE(rc.Connect(p, nullptr));
  }
  void Pump() {
    rc.Service([&](const ServerMessage& m) { got.push_back(m); });
    rc.Flush();
  }
  // The latest listing of `room` this player's lobby was told, if any.
  const RoomListEntry* Listed(const std::string& room) const {
    const RoomListEntry* last = nullptr;
    for (const ServerMessage& m : got)
      if (auto* l = std::get_if<RoomList>(&m))
        for (const RoomListEntry& e : l->rooms)
          if (e.name == room) last = &e;
    return last;
  }
};

inline bool Until(std::vector<Player*> players, const std::function<bool()>& done, double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    for (Player* p : players) p->Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Every one of `players` connected to the server (in its lobby-less first state) within
// `seconds`.
inline bool AllConnected(std::vector<Player*> players, double seconds = 5) {
  return Until(
      players,
      [&] {
        for (Player* p : players)
          if (p->rc.state() != client::State::ConnectedToMasterServer) return false;
        return true;
      },
      seconds);
}

}  // namespace sb::test
