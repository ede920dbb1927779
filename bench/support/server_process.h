// The real snowbound-server process for the benchmarks' tools (bench/load, bench/attack):
// started with a settings text in a folder of its own, its port read from its first line, its
// CPU time, memory and log readable while it runs; stopped, reaped and its folder removed when
// the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace sb::bench {

class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Writes `settings` to <temp>/<name>/server.json and starts `binary` with them, its errors
  // to server.log there, under `taskset -c cpus` when `cpus` is not empty. False when it does
  // not start or its first line names no port.
  // With `web`, the server also opens its WebSocket door on a free port (webPort()).
  bool Start(const std::string& binary, const std::string& settings, const std::string& name,
             const std::string& cpus = "", bool web = false) {
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "server.json") << settings;
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string log = (dir_ / "server.log").string();
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string cfg = (dir_ / "server.json").string();
    std::vector<std::string> args;
    if (!cpus.empty()) args = {"/usr/bin/taskset", "-c", cpus};
    args.insert(args.end(), {binary, "--config", cfg, "--stats-interval", "0"});
    if (web) args.insert(args.end(), {"--websocket-port", "0"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool spawned = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (!spawned) {
      pid_ = -1;
      ::close(out[0]);
      return false;
    }
    auto readLine = [&] {
      std::string line;
      char c;
      while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
      return line;
    };
    auto portOf = [](const std::string& line) -> int {
      auto colon = line.rfind(':');
      return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
    };
    const int port = portOf(readLine());
    int webPort = 0;
    if (web) webPort = portOf(readLine());
    ::close(out[0]);
    if (port <= 0 || webPort < 0) return false;
    port_ = static_cast<uint16_t>(port);
    webPort_ = static_cast<uint16_t>(webPort);
    return true;
  }

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  uint16_t webPort() const { return webPort_; }
  std::filesystem::path log() const { return dir_ / "server.log"; }
  // CPU seconds used so far (all threads), in user space and in the kernel, from
  // /proc/<pid>/stat (clock ticks of 10 ms: measure over seconds, not milliseconds).
  struct CpuTimes {
    double user = 0, kernel = 0;
    double total() const { return user + kernel; }
  };
  CpuTimes Cpu() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.empty()) return {};
    std::istringstream rest(s.substr(s.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {static_cast<double>(utime) / tick, static_cast<double>(stime) / tick};
  }
  double CpuSeconds() const { return Cpu().total(); }
  // Resident memory in bytes.
  double RssBytes() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    return 0;
  }
  // How many log lines contain `what` (refusals and drops).
  std::size_t Logged(const std::string& what) const {
    std::ifstream in(log());
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line)) n += line.find(what) != std::string::npos;
    return n;
  }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  uint16_t webPort_ = 0;
  std::filesystem::path dir_;
};

}  // namespace sb::bench
