// The real snowbound-server process for loopback tests: started with a settings text, its
// listening port read from its first line, stopped and reaped when the object goes.
// The including test target defines SB_SERVER_BINARY.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sb::test {

// The server process, stopped and reaped when this goes.
class ServerProcess {
 public:
  // `extraArgs` go to the server after the settings (a test's own options).
  explicit ServerProcess(const std::string& config, bool expectListening = true,
                         const std::vector<std::string>& extraArgs = {}) {
    dir_ = std::filesystem::temp_directory_path() /
           ("sb-udp-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "server.json") << config;
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    std::string log = (dir_ / "server.log").string();
    std::string cfg = (dir_ / "server.json").string();
    std::vector<std::string> args = {SB_SERVER_BINARY, "--config", cfg, "--stats-interval", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server goes with the test, even when the test dies without cleaning up.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::close(out[0]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0);
    ::close(out[1]);
    out_ = out[0];
    if (!expectListening) return;
    std::string line = ReadLine(5000);
    auto colon = line.rfind(':');
    EXPECT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    if (colon != std::string::npos)
      port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      Wait();
    }
    ::close(out_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Ends it the hard way, as a machine that dies would.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Wait();
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  uint16_t port() const { return port_; }
  // The next line the server prints on standard output ("" after `timeoutMs` of silence).
  std::string NextLine(int timeoutMs = 5000) { return ReadLine(timeoutMs); }
  std::string Log() const {
    std::ifstream in(dir_ / "server.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string ReadLine(int timeoutMs) {
    std::string line;
    char c;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) break;
      if (::read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  uint16_t port_ = 0;
};

}  // namespace sb::test
