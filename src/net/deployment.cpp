/*
 * Reads the deployment settings from a JSON-like text and accepts them whole or not at all.
 * LoadDeploymentSettings checks the file's size, reads it and hands the text to
 * ParseDeploymentSettings, which checks keys, types and ranges in turn and stops at the first
 * failure with a message naming the place. Values gather in a local object that is moved to the
 * caller's at the very end, so a failed load leaves the caller's settings as they were.
 */
#include "net/deployment.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/data.h"
#include "platform/ui.h"

namespace sb {

bool ValidApplicationId(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The dashes sit after 8, 12, 16 and 20 digits, which with the dashes before them gives
    // indexes 8, 13, 18 and 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters because std::isxdigit is undefined for negative values, which a plain char
    // above 127 may have.
    if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

namespace {

bool OnlyKeys(const Data& d, std::string_view where, std::initializer_list<std::string_view> keys,
              std::string& error) {
  // The map is dereferenced unchecked, so callers must have tested asMap() first.
  for (const auto& [k, v] : *d.asMap()) {
    bool known = false;
    for (std::string_view key : keys) known |= k == key;
    if (!known) {
      // A stray key "id" in the third region reads "regions[2].id: unknown key"; at the top level,
      // where the place is empty, it reads "id: unknown key".
      error = std::string(where) + (where.empty() ? "" : ".") + k + ": unknown key";
      return false;
    }
  }
  return true;
}

bool ReadText(const Data& d, std::string_view key, std::string_view where, std::string& out,
              std::string& error) {
  const Data* v = d.Get(key);
  std::string name = std::string(where) + (where.empty() ? "" : ".") + std::string(key);
  if (!v || !v->asString()) {
    error = name + ": expected a string";
    return false;
  }
  // The limit counts bytes, not characters; exactly 2048 still passes.
  if (v->asString()->size() > 2048) {
    error = name + ": too long";
    return false;
  }
  out = *v->asString();
  return true;
}

}  // namespace

bool ParseDeploymentSettings(std::string_view text, DeploymentSettings& out, std::string& error) {
  // Repeated here although the loader checks the file, since this function can be called with text
  // from elsewhere.
  if (text.size() > DeploymentSettings::kMaxFileBytes) {
    error = "the file is larger than 64 KiB";
    return false;
  }
  Data doc;
  if (!ParseData(text, doc, error)) return false;
  if (!doc.asMap()) {
    error = "expected an object";
    return false;
  }
  if (!OnlyKeys(doc, "", {"server", "port", "regions", "intro_video_url"}, error)) return false;
  DeploymentSettings s;
  if (!ReadText(doc, "server", "", s.server, error)) return false;
  if (s.server.empty()) {
    error = "server: expected a host name or address";
    return false;
  }
  // A port of 8080.5 lies in the range but differs from its floor, so it is refused. The negated
  // range test also turns away NaN, for which both comparisons are false.
  const Data* port = doc.Get("port");
  // The range is checked before any conversion: a double outside int's range has no int.
  if (!port || !port->asNumber() || !(*port->asNumber() >= 1 && *port->asNumber() <= 65535) ||
      std::floor(*port->asNumber()) != *port->asNumber()) {
    error = "port: expected a whole number from 1 to 65535";
    return false;
  }
  s.port = static_cast<uint16_t>(*port->asNumber());
  const Data* regions = doc.Get("regions");
  // The count must match the fixed size of s.regions, because the loop below indexes the list by
  // that size.
  if (!regions || !regions->asList() || regions->asList()->size() != s.regions.size()) {
    error = "regions: expected a list of exactly 4 {region, realtime, voice} entries";
    return false;
  }
  for (std::size_t i = 0; i < s.regions.size(); ++i) {
    const Data& e = (*regions->asList())[i];
    std::string where = "regions[" + std::to_string(i) + "]";
    if (!e.asMap()) {
      error = where + ": expected an object";
      return false;
    }
    if (!OnlyKeys(e, where, {"region", "realtime", "voice"}, error)) return false;
    RegionEntry& r = s.regions[i];
    if (!ReadText(e, "region", where, r.region, error) ||
        !ReadText(e, "realtime", where, r.realtimeId, error) ||
        !ReadText(e, "voice", where, r.voiceId, error))
      return false;
    if (r.region.empty() || r.region.size() > 16) {
      error = where + ".region: expected a short region code";
      return false;
    }
    if (!ValidApplicationId(r.realtimeId)) {
      error = where + ".realtime: expected an id of 8-4-4-4-12 hexadecimal digits";
      return false;
    }
    if (!ValidApplicationId(r.voiceId)) {
      error = where + ".voice: expected an id of 8-4-4-4-12 hexadecimal digits";
      return false;
    }
  }
  for (std::size_t i = 0; i < s.regions.size(); ++i)
    for (std::size_t j = 0; j < s.regions.size(); ++j)
      if (i != j && (s.regions[i].realtimeId == s.regions[j].realtimeId ||
                     s.regions[i].voiceId == s.regions[j].voiceId ||
                     s.regions[i].realtimeId == s.regions[j].voiceId)) {
        error = "regions: the eight application ids must all differ";
        return false;
      }
  // No address (the key left out, or empty) is allowed: the intro button then opens nothing.
  if (doc.Get("intro_video_url") && !ReadText(doc, "intro_video_url", "", s.introVideoUrl, error))
    return false;
  // An address that is present but not a string has already failed in ReadText, so just the text's
  // form is left to check.
  if (!s.introVideoUrl.empty() && !Browser::IsWebAddress(s.introVideoUrl)) {
    error = "intro_video_url: expected an http or https address, or \"\" for none";
    return false;
  }
  // Reached after all checks have passed; an earlier return leaves out untouched.
  out = std::move(s);
  return true;
}

bool LoadDeploymentSettings(const std::filesystem::path& file, DeploymentSettings& out,
                            std::string& error) {
  std::error_code ec;
  // The error_code overload reports a missing file through ec instead of throwing.
  auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    error = file.string() + ": " + ec.message();
    return false;
  }
  // Checked before reading, so an oversized file is not pulled into memory.
  if (size > DeploymentSettings::kMaxFileBytes) {
    error = file.string() + ": larger than 64 KiB";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // A file that could not be opened has failbit set without eofbit, and ends here.
  if (!in && !in.eof()) {
    error = file.string() + ": cannot be read";
    return false;
  }
  if (!ParseDeploymentSettings(ss.str(), out, error)) {
    // Puts the file in front of the parser's message, as in "settings.json: expected an object".
    error = file.string() + ": " + error;
    return false;
  }
  return true;
}

}  // namespace sb
