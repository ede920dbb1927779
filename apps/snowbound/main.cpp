// snowbound: the game's entry point.
#include <CLI/CLI.hpp>
#include <iostream>

#include "demo.h"

int main(int argc, char** argv) {
  CLI::App app{"snowbound: a co-operative survival game in a snowbound valley"};
  sb::DemoOptions demo;
  bool headless = true;
  std::string prefs;
  app.add_flag("--headless", headless, "run without a window (the demo)");
  app.add_option("--seconds", demo.seconds, "how long the demo runs, in game seconds")
      ->check(CLI::Range(0.0, 3600.0));
  app.add_option("--frame-time", demo.frameTime, "fixed frame time in seconds")
      ->check(CLI::Range(0.001, 0.5));
  app.add_option("--seed", demo.seed, "seed of the world's random generator");
  app.add_option("--prefs", prefs, "preference file (default: $SNOWBOUND_PREFS or the config dir)");
  CLI11_PARSE(app, argc, argv);
  demo.prefsFile = prefs;
  return sb::RunHeadlessDemo(demo, std::cout);
}
