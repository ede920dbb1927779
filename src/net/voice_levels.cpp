// Per-player voice levels in the preference store.
#include "net/voice_levels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "net/messages.h"

namespace sb {
namespace {

// Reads one stored line and writes out only on success. In "1.50 0 Ann" the first space is at 4,
// the mute digit at 5, the second space at 6 and the name starts at 7. The name runs to the end of
// the line, so it may contain spaces.
bool ParseLine(std::string_view line, std::pair<std::string, VoiceLevel>& out) {
  const std::size_t a = line.find(' ');
  // The length test protects line[a + 2] and also keeps substr(a + 3) in range; a line ending
  // there gives an empty name, refused below.
  if (a == std::string_view::npos || a + 2 >= line.size() || line[a + 2] != ' ') return false;
  float volume = 0;
  // The end check refuses trailing characters such as "1.5x". from_chars also accepts "nan", which
  // would pass both range comparisons, hence isfinite.
  auto [end, ec] = std::from_chars(line.data(), line.data() + a, volume);
  if (ec != std::errc() || end != line.data() + a || !std::isfinite(volume) || volume < 0 ||
      volume > 2)
    return false;
  const char m = line[a + 1];
  if (m != '0' && m != '1') return false;
  std::string_view name = line.substr(a + 3);
  if (name.empty() || name.size() > VoiceLevels::kMaxNameBytes) return false;
  // The unsigned cast lets UTF-8 bytes from 0x80 up through; as negative chars they would look
  // like control characters.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  out = {std::string(name), {volume, m == '1'}};
  return true;
}

}  // namespace

VoiceLevels::Entries VoiceLevels::Parse(std::string_view text, std::string* error) {
  Entries out;
  int lineNo = 0;
  while (!text.empty() && out.size() < kMaxNames) {
    ++lineNo;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    std::pair<std::string, VoiceLevel> e;
    if (!ParseLine(line, e)) {
      // Only the first bad line is reported, and only if the caller's string starts out empty.
      if (error && error->empty())
        *error = "voice levels: line " + std::to_string(lineNo) + " is not \"volume 0|1 name\"";
      continue;
    }
    // A name seen twice keeps its first, most recent, line.
    if (std::none_of(out.begin(), out.end(), [&](auto& x) { return x.first == e.first; }))
      out.push_back(std::move(e));
  }
  return out;
}

std::string VoiceLevels::Format(const Entries& entries) {
  std::string s;
  for (std::size_t i = 0; i < entries.size() && i < kMaxNames; ++i) {
    char v[16];
    // Clamping first keeps the text to four characters, such as "2.00". Volumes are stored to two
    // decimals, so 0.333 reads back as 0.33.
    std::snprintf(v, sizeof v, "%.2f", std::clamp(entries[i].second.volume, 0.0f, 2.0f));
    s += std::string(v) + (entries[i].second.muted ? " 1 " : " 0 ") + entries[i].first + "\n";
  }
  return s;
}

VoiceLevel VoiceLevels::Get(Preferences& prefs, std::string_view name) {
  for (auto& [n, level] : Parse(prefs.GetString(msg::VoiceLevels), nullptr))
    if (n == name) return level;
  return {};
}

void VoiceLevels::Set(Preferences& prefs, std::string_view name, VoiceLevel level) {
  if (name.empty() || name.size() > kMaxNameBytes) return;
  Entries e = Parse(prefs.GetString(msg::VoiceLevels), nullptr);
  // Dropping the old entry and inserting at the front keeps names unique and newest first, so the
  // resize below discards the name set longest ago.
  std::erase_if(e, [&](auto& x) { return x.first == name; });
  level.volume = std::clamp(level.volume, 0.0f, 2.0f);
  e.insert(e.begin(), {std::string(name), level});
  if (e.size() > kMaxNames) e.resize(kMaxNames);
  prefs.SetString(msg::VoiceLevels, Format(e));
}

}  // namespace sb
