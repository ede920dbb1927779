// snowbound: the game's entry point.
#include <iostream>

#include "client.h"
#include "demo.h"
#include "game.h"
#include "options.h"

int main(int argc, char** argv) {
  sb::GameOptions options;
  // Zero or more is a final exit code (0 after help, 2 for a bad command line); -1 means play on.
  if (int rc = sb::ParseGameOptions(argc, argv, options, std::cout, std::cerr); rc >= 0) return rc;
  if (options.demo > 0) return sb::RunDemo(options, std::cout, std::cerr);
  if (!options.headless) {
    std::string error;
    int rc = sb::RunWindowedClient(options, std::cout, error);
    // Only a missing display falls through to the headless game. Other failures, such as
    // unreadable key bindings, end the program with their own code.
    if (rc != sb::kNoDisplay) {
      if (rc != 0) std::cerr << "snowbound: " << error << "\n";
      return rc;
    }
    std::cout << "snowbound: no window (" << error << "); playing headless instead\n";
  }
  return sb::RunHeadlessGame(options, std::cout, std::cerr);
}
