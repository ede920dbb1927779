// The room server's shipped example settings made runnable on loopback, for tests and tools
// that start the real server with the game's own policy and limits: the placeholders of the
// application ids become the caller's, the other regions' become usable ids, and the listening
// address becomes any free port on 127.0.0.1. Empty when the file cannot be read.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

namespace sb::test {

inline std::string ExampleSettingsOnLoopback(const std::string& examplePath, const std::string& app,
                                             const std::string& voice) {
  std::ifstream in(examplePath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto replace = [&](const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), to);
  };
  replace("\"address\": \"0.0.0.0\", \"port\": 5055", "\"address\": \"127.0.0.1\", \"port\": 0");
  replace("REPLACE0-0000-4000-8000-000000000002", app);
  replace("REPLACE0-0000-4000-8000-000000000003", voice);
  replace("REPLACE0", "ABCDEF01");  // the other regions' placeholders
  return text;
}

}  // namespace sb::test
