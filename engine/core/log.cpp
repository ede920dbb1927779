// The per-world debug log.
#include <cstdio>

#include "platform/log.h"

namespace sb {

void Log::Write(LogLevel level, std::string_view text) {
  if (echo_) {
    // Written in one call per line so that lines of several worlds do not interleave.
    std::string line;
    if (!prefix_.empty()) line += "[" + prefix_ + "] ";
    if (level == LogLevel::Error) line += "error: ";
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (capture_) {
    if (lines_.size() >= kMaxCaptured)
      lines_.erase(lines_.begin(), lines_.begin() + kMaxCaptured / 2);
    lines_.push_back({level, std::string(text)});
  }
}

std::size_t Log::Count(std::string_view fragment) const {
  std::size_t n = 0;
  for (const auto& l : lines_)
    if (l.text.find(fragment) != std::string::npos) ++n;
  return n;
}

std::size_t Log::ErrorCount() const {
  std::size_t n = 0;
  for (const auto& l : lines_)
    if (l.level == LogLevel::Error) ++n;
  return n;
}

}  // namespace sb
