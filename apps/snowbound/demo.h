// The headless demo: a small valley scene stepped for a while, reporting what happened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>

namespace sb {

struct DemoOptions {
  double seconds = 5.0;
  double frameTime = 0.02;
  uint64_t seed = 1;
  std::filesystem::path prefsFile;  // empty: the default preference file
};

// Runs the demo and writes its report to `out`; returns the process exit code.
int RunHeadlessDemo(const DemoOptions& options, std::ostream& out);

}  // namespace sb
