// The per-device preference store, kept as one JSON file replaced atomically on save.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/log.h"
#include "platform/prefs.h"

namespace sb {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Loads, checks, changes and saves typed key-value settings. Open reads the file through
// ParseStore and returns a usable store in each outcome: filled, or empty when the file is missing
// or was rejected and moved aside. The getters read the in-memory map; Set and the delete methods
// change it and raise dirty_. Save writes the whole map to a temporary file and renames that over
// the target. After a failed save, saveFailed_ holds back the destructor's attempt until another
// change clears it.
constexpr const char* kFormat = "snowbound-preferences";
constexpr int kVersion = 1;

// Parses JSON refusing a key written twice in one object (which would leave which value counts
// to the parser); `duplicate` names the first such key, and the result is discarded then.
json ParseUnique(const std::string& text, std::string& duplicate) {
  std::vector<std::vector<std::string>> open;  // the keys seen in each open object
  auto check = [&](int, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    if (event == E::object_start) open.emplace_back();
    if (event == E::object_end && !open.empty()) open.pop_back();
    if (event == E::key && !open.empty()) {
      std::string k = parsed.get<std::string>();
      auto& seen = open.back();
      if (std::find(seen.begin(), seen.end(), k) != seen.end() && duplicate.empty()) duplicate = k;
      seen.push_back(std::move(k));
    }
    return duplicate.empty();
  };
  return json::parse(text, check, /*allow_exceptions=*/false);
}

// The format, version and values object of a parsed store; "" when they are right.
std::string CheckHeader(const json& doc) {
  if (!doc.is_object() || doc.value("format", "") != kFormat) return "not a preferences file";
  if (!doc.contains("version") || !doc["version"].is_number_integer() || doc["version"] != kVersion)
    return "unsupported version";
  if (!doc.contains("values") || !doc["values"].is_object()) return "no values";
  if (doc["values"].size() > Preferences::kMaxKeys) return "too many keys";
  return "";
}

// One stored value, {"int"|"float"|"string": x}, checked against its type's range; "" when taken.
std::string ReadValue(const std::string& key, const json& v,
                      std::map<std::string, Preferences::Value, std::less<>>& out) {
  if (key.empty() || key.size() > Preferences::kMaxKeyLength) return "a key is empty or too long";
  if (!v.is_object() || v.size() != 1) return "value of '" + key + "' is not one typed value";
  auto [type, x] = *v.items().begin();
  if (type == "int" && x.is_number_integer()) {
    auto i = x.get<long long>();
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
      return "int '" + key + "' is out of range";
    out[key] = static_cast<int>(i);
  } else if (type == "float" && x.is_number()) {
    double d = x.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
      return "float '" + key + "' is out of range";
    out[key] = static_cast<float>(d);
  } else if (type == "string" && x.is_string()) {
    auto s = x.get<std::string>();
    if (s.size() > Preferences::kMaxStringLength) return "string '" + key + "' is too long";
    out[key] = std::move(s);
  } else {
    return "value of '" + key + "' has an unknown type";
  }
  return "";
}

// Parses the file's text; on failure returns false with the reason.
bool ParseStore(const std::string& text,
                std::map<std::string, Preferences::Value, std::less<>>& out, std::string& why) {
  std::string duplicate;
  json doc = ParseUnique(text, duplicate);
  if (!duplicate.empty()) {
    why = "key '" + duplicate + "' appears twice";
    return false;
  }
  if (doc.is_discarded()) {
    why = "not valid JSON";
    return false;
  }
  why = CheckHeader(doc);
  if (!why.empty()) return false;
  const json& values = doc["values"];
  for (auto it = values.begin(); it != values.end(); ++it) {
    why = ReadValue(it.key(), it.value(), out);
    if (!why.empty()) return false;
  }
  return true;
}

// The damaged copies kept beside `file` ("<file>.corrupt-<n>"), newest (highest n) first.
std::vector<std::pair<long, fs::path>> CorruptCopies(const fs::path& file) {
  std::vector<std::pair<long, fs::path>> out;
  std::error_code ec;
  // A bare file name has an empty parent path, which cannot be listed, so the current directory is
  // named explicitly.
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string prefix = file.filename().string() + ".corrupt-";
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // Nine digits at most keep stol within range even where long has 32 bits. Names with anything
    // else after the prefix are not ours and are left alone.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    out.emplace_back(std::stol(digits), e.path());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

// The next number after the newest kept copy, so numbers keep rising as old copies go.
fs::path FreeAsideName(const fs::path& file) {
  const auto copies = CorruptCopies(file);
  fs::path p = file;
  // With copies 3 and 5 present the next is 6, and with none it is 1. Gaps are not filled, because
  // the number also tells the age.
  p += ".corrupt-" + std::to_string(copies.empty() ? 1 : copies.front().first + 1);
  return p;
}

// Only the newest few damaged copies stay: a file that breaks on every start would otherwise
// leave one more each time.
void PruneCorruptCopies(const fs::path& file) {
  const auto copies = CorruptCopies(file);
  std::error_code ec;
  // The list runs from newest to oldest, so everything from this index on is the surplus of older
  // copies.
  for (std::size_t i = Preferences::kCorruptCopiesKept; i < copies.size(); ++i)
    fs::remove(copies[i].second, ec);
}

// Where the store's bytes live: a symbolic link is followed, so that saving replaces the
// file it names and the link stays.
fs::path Target(const fs::path& file) {
  fs::path p = file;
  // The bound ends the walk when links point at each other in a circle.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return p;
    // A relative link target counts from the directory that holds the link, not from the working
    // directory.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

// The temporary file sits beside the target, so the rename in Save stays within one directory. The
// process id keeps two processes from writing the same file, and RemoveLeftovers reads it back
// from the name, so both must agree on the form.
fs::path TempName(const fs::path& target, pid_t pid) {
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(pid);
  return tmp;
}

// A save interrupted by a crash leaves "<file>.tmp-<pid>" behind; the ones whose process is
// gone are removed (a live process may be saving its own right now).
void RemoveLeftovers(const fs::path& target) {
  std::error_code ec;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = target.filename().string() + ".tmp-";
  // Names are collected first and removed after the loop, so the directory does not change while
  // it is being listed.
  std::vector<fs::path> doomed;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it
    // exists but belongs to another user, so its file stays too.
    if (pid == ::getpid() || (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM))) continue;
    doomed.push_back(e.path());
  }
  for (const fs::path& p : doomed) fs::remove(p, ec);
}

// One write call may take only part of the data, so the loop moves on by the count returned. A
// call interrupted by a signal is repeated; any other error ends the loop with errno still set for
// the caller.
bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<Preferences> Preferences::Open(const fs::path& file, Log* log) {
  auto prefs = std::make_unique<Preferences>();
  prefs->log_ = log;
  prefs->file_ = file;
  RemoveLeftovers(Target(file));
  std::error_code ec;
  // A missing file is the normal first start and is not reported. file_ is already set, so the
  // first save creates it.
  if (!fs::exists(file, ec)) return prefs;

  std::string why;
  auto size = fs::file_size(file, ec);
  std::string text;
  if (ec) {
    why = ec.message();
  } else if (size > kMaxFileBytes) {
    why = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
  } else {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in && !in.eof()) why = "cannot be read";
    text = ss.str();
  }
  if (why.empty() && ParseStore(text, prefs->values_, why)) return prefs;

  // ParseStore may have stored some values before it met the bad one. They are dropped, so the
  // store holds either the whole file or nothing from it.
  prefs->values_.clear();
  // The bytes are moved aside, not a link to them: the link keeps naming the store.
  const fs::path target = Target(file);
  fs::path aside = FreeAsideName(target);
  fs::rename(target, aside, ec);
  if (ec) {
    // Saving would overwrite the only copy: keep this run's changes in memory instead.
    prefs->Report("preferences: " + file.string() + " is unusable (" + why +
                  ") and could not be moved aside (" + ec.message() +
                  "); using defaults and not saving");
    prefs->file_.clear();
  } else {
    // Pruning waits until the rename has succeeded, so that older copies are not given up for one
    // that was not made.
    PruneCorruptCopies(target);
    prefs->Report("preferences: " + file.string() + " is unusable (" + why + "); kept it as " +
                  aside.string() + " and using defaults");
  }
  return prefs;
}

// Picks the first variable that is set and not empty, and otherwise a file in the working
// directory. SNOWBOUND_PREFS names the file itself, while the other two name a directory to build
// on.
fs::path Preferences::DefaultPath() {
  if (const char* p = std::getenv("SNOWBOUND_PREFS"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    return fs::path(x) / "snowbound" / "preferences.json";
  if (const char* h = std::getenv("HOME"); h && *h)
    return fs::path(h) / ".config" / "snowbound" / "preferences.json";
  return fs::path("snowbound-preferences.json");
}

// A key stored with another type counts as missing: after a float 3 is set, GetInt returns def.
// Nothing is converted, and the other getters follow the same rule.
int Preferences::GetInt(std::string_view key, int def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  if (auto* v = std::get_if<int>(&it->second)) return *v;
  return def;
}

float Preferences::GetFloat(std::string_view key, float def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  if (auto* v = std::get_if<float>(&it->second)) return *v;
  return def;
}

std::string Preferences::GetString(std::string_view key, std::string_view def) const {
  auto it = values_.find(key);
  if (it != values_.end())
    if (auto* v = std::get_if<std::string>(&it->second)) return *v;
  return std::string(def);
}

bool Preferences::HasKey(std::string_view key) const {
  return values_.find(key) != values_.end();
}

// Returns false and reports when the key or value breaks a limit; the value stored before then
// stays. The limits match those in ParseStore, so what is accepted here can be loaded again.
bool Preferences::Set(std::string_view key, Value value) {
  if (key.empty() || key.size() > kMaxKeyLength) {
    Report("preferences: refused a key of " + std::to_string(key.size()) + " characters");
    return false;
  }
  if (auto* s = std::get_if<std::string>(&value); s && s->size() > kMaxStringLength) {
    Report("preferences: refused a value of " + std::to_string(s->size()) + " characters for '" +
           std::string(key) + "'");
    return false;
  }
  // JSON has no form for infinity or NaN, and ParseStore would not take them back.
  if (auto* f = std::get_if<float>(&value); f && !std::isfinite(*f)) {
    Report("preferences: refused a non-finite value for '" + std::string(key) + "'");
    return false;
  }
  auto it = values_.find(key);
  if (it == values_.end()) {
    // Only a new key can hit the limit; existing ones can still be changed in a full store.
    if (values_.size() >= kMaxKeys) {
      Report("preferences: refused '" + std::string(key) + "': the store is full");
      return false;
    }
    values_.emplace(std::string(key), std::move(value));
  } else {
    // Setting an equal value leaves dirty_ alone, so repeating the same call each frame causes no
    // writes.
    if (it->second == value) return true;
    it->second = std::move(value);
  }
  dirty_ = true;
  // A new change earns another attempt after a failed save.
  saveFailed_ = false;
  return true;
}

void Preferences::DeleteKey(std::string_view key) {
  auto it = values_.find(key);
  // Deleting an absent key changes nothing, so it must not trigger a save.
  if (it == values_.end()) return;
  values_.erase(it);
  dirty_ = true;
  saveFailed_ = false;
}

void Preferences::DeleteAll() {
  if (values_.empty()) return;
  values_.clear();
  dirty_ = true;
  saveFailed_ = false;
}

bool Preferences::Save() {
  if (!dirty_) return true;
  // Without a file the store lives in memory only. Clearing dirty_ counts the changes as saved, so
  // callers do not keep asking.
  if (file_.empty()) {
    dirty_ = false;
    return true;
  }
  json values = json::object();
  for (const auto& [k, v] : values_) {
    if (auto* i = std::get_if<int>(&v)) values[k] = {{"int", *i}};
    // Widening a float to double is exact, so the cast in ParseStore gives back the same float.
    if (auto* f = std::get_if<float>(&v)) values[k] = {{"float", static_cast<double>(*f)}};
    if (auto* s = std::get_if<std::string>(&v)) values[k] = {{"string", *s}};
  }
  json doc = {{"format", kFormat}, {"version", kVersion}, {"values", values}};
  std::string text = doc.dump(2) + "\n";

  std::error_code ec;
  const fs::path target = Target(file_);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  const fs::path tmp = TempName(target, ::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // fsync comes before the rename, so that the final name is not given to data that has yet to
  // reach the disk.
  bool ok = fd >= 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  // Kept at once, because close may overwrite errno. A later failure replaces it only if
  // everything before had succeeded, so the report names the first cause.
  int err = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // The rename replaces the target in one step: a reader sees the old file or the new one, not a
  // half-written mix.
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    // dirty_ stays true, because the changes are still unsaved. This flag alone stops repeated
    // attempts.
    saveFailed_ = true;
    Report("preferences: could not save " + file_.string() + ": " + std::strerror(err));
    return false;
  }
  dirty_ = false;
  return true;
}

void Preferences::Report(std::string_view text) const {
  if (log_)
    log_->Error(text);
  else
    std::fprintf(stderr, "error: %.*s\n", static_cast<int>(text.size()), text.data());
}

// Last chance to keep unsaved changes. After a failed save it is skipped, as nothing has changed
// since that attempt.
Preferences::~Preferences() {
  if (dirty_ && !saveFailed_) Save();
}

}  // namespace sb
