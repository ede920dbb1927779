// This device's own volume and mute for each other player's voice, kept by player name in
// the preference store so they hold across matches and rooms.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/prefs.h"

namespace sb {

struct VoiceLevel {
  float volume = 1;  // 0 to 2, on top of the voice gain
  bool muted = false;
  bool operator==(const VoiceLevel&) const = default;
};

// Stored as one string preference, a line per player, the most recently set first:
// "<volume> <0|1> <name>". Only the 64 most recent names are kept, which bounds the value
// well below the store's string limit.
class VoiceLevels {
 public:
  static constexpr std::size_t kMaxNames = 64;
  static constexpr std::size_t kMaxNameBytes = 64;
  using Entries = std::vector<std::pair<std::string, VoiceLevel>>;

  // A player never set reads as the default level.
  static VoiceLevel Get(Preferences& prefs, std::string_view name);
  static void Set(Preferences& prefs, std::string_view name, VoiceLevel level);

  // Strict: a line that breaks the form is left out and named in `error` (the rest is kept).
  static Entries Parse(std::string_view text, std::string* error);
  static std::string Format(const Entries& entries);
};

}  // namespace sb
