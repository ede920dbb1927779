// The debug log of one world: normal and error lines, echoed and optionally captured.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sb {

enum class LogLevel { Normal, Error };

struct LogLine {
  LogLevel level;
  std::string text;
};

class Log {
 public:
  explicit Log(std::string prefix = {}) : prefix_(std::move(prefix)) {}

  void Info(std::string_view text) { Write(LogLevel::Normal, text); }
  void Error(std::string_view text) { Write(LogLevel::Error, text); }
  void Write(LogLevel level, std::string_view text);

  // Echo goes to stderr; capture keeps lines for tests (bounded, oldest dropped first).
  void SetEcho(bool echo) { echo_ = echo; }
  void SetCapture(bool capture) { capture_ = capture; }
  const std::vector<LogLine>& lines() const { return lines_; }
  std::size_t Count(std::string_view fragment) const;
  bool Contains(std::string_view fragment) const { return Count(fragment) > 0; }
  std::size_t ErrorCount() const;
  void Clear() { lines_.clear(); }

  static constexpr std::size_t kMaxCaptured = 100000;

 private:
  std::string prefix_;
  bool echo_ = true;
  bool capture_ = false;
  std::vector<LogLine> lines_;
};

}  // namespace sb
