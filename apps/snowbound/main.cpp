// snowbound: the game's entry point.
#include <CLI/CLI.hpp>
#include <iostream>

#include "client.h"
#include "demo.h"
#include "platform/ui.h"

int main(int argc, char** argv) {
  CLI::App app{"snowbound: a co-operative survival game in a snowbound valley"};
  sb::DemoOptions demo;
  bool headless = false;
  std::string prefs;
  sb::ClientOptions client;
  app.add_flag("--headless", headless, "run without a window (the demo)");
  app.add_option("--width", client.width, "window width in pixels")->check(CLI::Range(320, 7680));
  app.add_option("--height", client.height, "window height in pixels")
      ->check(CLI::Range(200, 4320));
  app.add_flag("--touch", client.touch, "show the on-screen touch controls from the start");
  app.add_flag("--mouse-touch", client.mouseTouch, "drive the on-screen controls with the mouse");
  app.add_flag("--mute", client.mute, "no sound");
  app.add_option("--keys", client.keyBindings, "key bindings file (see docs/client.md)")
      ->check(CLI::ExistingFile);
  app.add_option("--deployment", client.deploymentFile,
                 "deployment settings: room server, application ids, intro video (see "
                 "docs/networked-play.md)")
      ->check(CLI::ExistingFile);
  app.add_option("--frames", client.frames, "stop after this many frames")
      ->check(CLI::Range(1, 100000000));
  app.add_option("--screenshot", client.screenshot, "write a PNG of the last frame here");
  app.add_option("--seconds", demo.seconds, "how long the demo runs, in game seconds")
      ->check(CLI::Range(0.0, 3600.0));
  app.add_option("--frame-time", demo.frameTime, "fixed frame time in seconds")
      ->check(CLI::Range(0.001, 0.5));
  app.add_option("--seed", demo.seed, "seed of the world's random generator");
  app.add_option("--voice-device", client.voiceDevice, "capture device for voice chat")
      ->excludes(app.add_flag("--no-voice", client.noVoice, "never capture or send voice"));
  app.add_option("--voice-file", client.voiceFile,
                 "speak this WAV file (16-bit PCM or 32-bit float), looped, instead of the "
                 "microphone")
      ->check(CLI::ExistingFile);
  app.add_option("--voice-signal", client.voiceSignal,
                 "speak a generated voice instead of the microphone")
      ->check(CLI::IsMember({"speech", "clicks"}));
  app.add_option("--auto-join", client.autoName,
                 "log in under this name, join a random room and play (bots and trials)");
  app.add_option("--auto-start", client.autoStart,
                 "with --auto-join: as the room's master, start once this many are in")
      ->check(CLI::Range(1, 8));
  app.add_option("--prefs", prefs, "preference file (default: $SNOWBOUND_PREFS or the config dir)");
  CLI11_PARSE(app, argc, argv);
  demo.prefsFile = prefs;
  client.prefsFile = prefs;
  client.seed = demo.seed;
  if (!headless) {
    std::string error;
    int rc = sb::RunWindowedClient(client, std::cout, error);
    if (rc != sb::kNoDisplay) {
      if (rc != 0) std::cerr << "snowbound: " << error << "\n";
      return rc;
    }
    std::cout << "snowbound: no window (" << error << "); running the headless demo instead\n";
  }
  return sb::RunHeadlessDemo(demo, std::cout);
}
