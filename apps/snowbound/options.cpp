#include "options.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <random>

#include "engine/voice/source.h"

namespace sb {

uint64_t DeviceSeed() {
  std::random_device device;
  // Each draw gives 32 bits, one for the upper half and one for the lower: 1 and 2 make
  // 0x0000000100000002. The widening has to come before the shift, as shifting a 32-bit value by
  // 32 is undefined.
  return (uint64_t{device()} << 32) ^ device();
}

// Returns an empty string for a good name, or else the rest of a sentence that the caller begins
// ("the name " + "is empty"). The limit counts bytes, not characters, so an accented letter in
// UTF-8 takes two or more.
std::string CheckName(const std::string& text, std::size_t max) {
  if (text.empty()) return "is empty";
  if (text.size() > max) return "is longer than " + std::to_string(max) + " bytes";
  bool blank = true;
  // Read as unsigned, because the bytes of UTF-8 letters would be negative in a signed char, fall
  // below 0x20 and be refused as control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return "holds a control character";
    // Stays true only as long as every byte so far is a space, so " a" passes and "  " doesn't.
    blank = blank && c == ' ';
  }
  if (blank) return "is only spaces";
  return "";
}

namespace {

// CLI11 takes an empty result as accepted and any other text as the error to show. The limit is
// copied into the check, which outlives this call.
CLI::Validator NameCheck(std::size_t max) {
  return CLI::Validator(
      [max](std::string& v) {
        std::string why = CheckName(v, max);
        return why.empty() ? std::string() : "the name " + why;
      },
      "NAME");
}

const CLI::Validator RegionCheck(
    [](std::string& v) {
      // The length is tested first, so an empty code gets a message of its own. "eu" passes; "EU"
      // and "us1" don't.
      if (v.empty() || v.size() > 8) return std::string("a region code is 1 to 8 letters");
      for (char c : v)
        if (c < 'a' || c > 'z') return std::string("a region code is lower-case letters");
      return std::string();
    },
    "CODE");

}  // namespace

int ParseGameOptions(int argc, const char* const* argv, GameOptions& o, std::ostream& help,
                     std::ostream& error) {
  CLI::App app{"snowbound: a co-operative survival game in a snowbound valley"};
  app.footer(
      "Exit codes: 0 done, 1 a lobby script failed (or, in the demo, an avatar fell through the "
      "world), 2 a bad command line, 4 the time limit (--seconds) came in a match before its "
      "ending (a headless copy or the demo).");
  app.get_formatter()->column_width(34);
  ClientOptions& c = o.client;
  std::string prefs;

  app.add_flag("--headless", o.headless, "play without a window (same options as a window)");
  app.add_option("--width", c.width, "window width in pixels")->check(CLI::Range(320, 7680));
  app.add_option("--height", c.height, "window height in pixels")->check(CLI::Range(200, 4320));
  app.add_flag("--touch", c.touch, "show the on-screen touch controls from the start");
  app.add_flag("--mouse-touch", c.mouseTouch, "drive the on-screen controls with the mouse");
  app.add_flag("--mute", c.mute, "no sound");
  app.add_option("--keys", c.keyBindings, "key bindings file (see docs/client.md)")
      ->check(CLI::ExistingFile);
  auto* deployment =
      app.add_option("--deployment", c.deploymentFile,
                     "deployment settings: room server, application ids, intro video (see "
                     "docs/networked-play.md)")
          ->check(CLI::ExistingFile);
  app.add_option("--prefs", prefs, "preference file (default: $SNOWBOUND_PREFS or the config dir)");
  app.add_option("--frames", c.frames, "stop after this many frames")
      ->check(CLI::Range(int64_t{1}, int64_t{100000000}));
  auto* shot = app.add_option("--screenshot", c.screenshot, "write a PNG of the last frame here");
  app.add_option("--shot-every", c.shotEvery,
                 "the demo in a window, with --screenshot FILE.png: also write "
                 "FILE-<game seconds>.png every this many game seconds")
      ->check(CLI::Range(0.1, 3600.0))
      ->needs(shot);
  app.add_option("--seconds", o.seconds,
                 "stop after this many game seconds (the demo: " +
                     std::to_string(static_cast<int>(kDemoSeconds)) + " unless given)")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--frame-time", o.frameTime, "fixed frame time of a headless copy, in seconds")
      ->check(CLI::Range(0.001, 0.5));
  auto* seed = app.add_option(
      "--seed", c.seed, "seed of the world's random generator (default: drawn from the device)");
  app.add_option("--voice-device", c.voiceDevice, "the microphone for voice chat (a device name)")
      ->excludes(app.add_flag("--no-voice", c.noVoice, "never capture or send voice"));
  app.add_option("--voice-file", c.voiceFile,
                 "speak this WAV file (16-bit PCM or 32-bit float), looped, instead of the "
                 "microphone")
      ->check(CLI::Validator(
          [](std::string& v) {
            try {
              voice::LoadWav(v);
              return std::string();
            } catch (const std::exception& e) {
              return std::string(e.what());
            }
          },
          "WAV"));
  app.add_option("--voice-signal", c.voiceSignal,
                 "speak a generated voice (speech) or a click train (clicks) instead of the "
                 "microphone")
      ->check(CLI::IsMember({"speech", "clicks"}));
  app.add_option("--voice-frame-ms", c.voiceFrameMs,
                 "length of the voice frames sent: 20, or 10 for less delay at twice the "
                 "packets (copies from before 10 ms frames do not hear them)")
      ->check(CLI::IsMember({10, 20}));

  auto* group = app.add_option_group("Playing without a person");
  auto* name = group->add_option("--name", o.lobby.name, "log in with this player name")
                   ->check(NameCheck(kMaxNameLength));
  auto* region = group
                     ->add_option("--region", o.lobby.region,
                                  "the region to play in, a code of the deployment settings")
                     ->check(RegionCheck);
  std::string create, join;
  auto* createOpt = group->add_option("--create", create, "create the room of this name")
                        ->check(NameCheck(kMaxRoomNameLength));
  auto* joinOpt = group->add_option("--join", join, "join the room of this name")
                      ->check(NameCheck(kMaxRoomNameLength));
  bool random = false;
  auto* randomOpt = group->add_flag("--join-random", random, "join a random open room");
  createOpt->excludes(joinOpt)->excludes(randomOpt);
  joinOpt->excludes(randomOpt);
  auto* maxPlayers = group
                         ->add_option("--max-players", o.lobby.maxPlayers,
                                      "players a created room takes (2 to 8, default 8)")
                         ->check(CLI::Range(2, 8))
                         ->needs(createOpt);
  auto* ready = group->add_flag("--ready", o.lobby.ready, "mark ready once in the room");
  auto* startAt =
      group
          ->add_option("--start-at", o.lobby.startAt,
                       "start the match once this many players are in (as the master client)")
          ->check(CLI::Range(1, 8));
  auto* bot = group->add_flag("--bot", o.bot, "a bot plays the match");
  auto* botGoal =
      group
          ->add_option("--bot-goal", o.botGoal,
                       "what the bot (or every bot of the demo) plays for: either (default), car, "
                       "flare, none (helps and leaves the escape to others) or monsters (walks up "
                       "to them unarmed)")
          ->check(CLI::IsMember({"either", "car", "flare", "none", "monsters"}));
  auto* quit = group->add_flag(
      "--quit-at-end", o.lobby.quitAtEnd,
      "quit once back in the lobby after the match ended (by its ending or a lost connection)");
  auto* demo = app.add_option("--demo", o.demo,
                              "host a room server and this many bots in this process and play "
                              "one match on the valley, a line per event")
                   ->check(CLI::Range(1, kMaxDemoBots));
  for (CLI::Option* opt : {name, region, createOpt, joinOpt, randomOpt, maxPlayers, ready, startAt,
                           bot, quit, deployment})
    demo->excludes(opt);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    help << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    error << "snowbound: " << e.what() << " (try --help)\n";
    return 2;
  }
  if (botGoal->count() && !o.bot && o.demo == 0) {
    error << "snowbound: --bot-goal needs --bot or --demo (try --help)\n";
    return 2;
  }
  // Choices that mean nothing without a room to go to.
  const bool hasRoom = !create.empty() || !join.empty() || random;
  for (CLI::Option* opt : {ready, startAt})
    if (opt->count() && !hasRoom) {
      error << "snowbound: " << opt->get_name() << " needs --create, --join or --join-random"
            << " (try --help)\n";
      return 2;
    }
  if (!create.empty()) o.lobby.room = bots::RoomChoice::Create, o.lobby.roomName = create;
  if (!join.empty()) o.lobby.room = bots::RoomChoice::Join, o.lobby.roomName = join;
  if (random) o.lobby.room = bots::RoomChoice::JoinRandom;
  c.prefsFile = prefs;
  c.seedGiven = seed->count() > 0;
  if (!c.seedGiven) c.seed = DeviceSeed();
  if (o.demo > 0 && o.seconds == 0) o.seconds = kDemoSeconds;
  return -1;
}

}  // namespace sb
