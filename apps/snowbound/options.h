// The game's command line, parsed strictly in one place: the window, the preferences and
// deployment files, and the choices that let a copy play without a person (a name, a region,
// a room to create or join, ready, start at N players, play as a bot, quit at the end), and the
// demo of bots. Headless and windowed copies take the same options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "bots/scripted_lobby.h"
#include "client.h"

namespace sb {

struct GameOptions {
  bool headless = false;
  ClientOptions client;  // window, sound, keys, files, frames, screenshot, seed
  bots::LobbyScript lobby;
  bool bot = false;  // a bot plays the match
  // What the bot plays for: "either" way out, the "car", the "flare" gun, "none" (it helps
  // the others and leaves the escape to them) or "monsters" (it walks up to them unarmed).
  std::string botGoal = "either";
  int demo = 0;  // bots in the demo; 0 = no demo
  // Game seconds after which a headless copy or the demo stops; 0 = no limit (the demo's
  // default is kDemoSeconds).
  double seconds = 0;
  double frameTime = 0.02;  // headless: the fixed frame time

  bool scripted() const { return lobby.room != bots::RoomChoice::None || !lobby.name.empty(); }
};

inline constexpr double kDemoSeconds = 300;
inline constexpr std::size_t kMaxNameLength = 24;
inline constexpr std::size_t kMaxRoomNameLength = 32;
inline constexpr int kMaxDemoBots = 8;

// Parses `argv` into `out`. Returns -1 to go on, or the exit code to leave with: 0 after
// --help (written to `help`), 2 after an error (one line naming the option, on `error`).
int ParseGameOptions(int argc, const char* const* argv, GameOptions& out, std::ostream& help,
                     std::ostream& error);

// A player or room name a person could type: 1 to `max` characters, no control characters,
// not only spaces. Returns the reason it is not, or "".
std::string CheckName(const std::string& text, std::size_t max);

}  // namespace sb
