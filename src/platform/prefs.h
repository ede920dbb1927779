// The per-device preference store: typed keys with defaults, kept in one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace sb {

class Log;

class Preferences {
 public:
  using Value = std::variant<int, float, std::string>;

  static constexpr std::size_t kMaxKeyLength = 256;
  static constexpr std::size_t kMaxStringLength = 4096;
  static constexpr std::size_t kMaxKeys = 1024;
  static constexpr std::uintmax_t kMaxFileBytes = 1 << 20;
  // Damaged files moved aside that are kept: the newest ones; older ones are removed.
  static constexpr std::size_t kCorruptCopiesKept = 3;

  // A store that never touches the disk (tests, tools).
  Preferences() = default;
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;
  // Unsaved changes are written on the way out.
  ~Preferences();
  // A store backed by `file`. A missing file is an empty store; an unreadable or corrupt one
  // (a key written twice included) is moved aside to "<file>.corrupt-<n>" (n one above the
  // newest kept; only the newest kCorruptCopiesKept stay), reported on `log`, and the store
  // starts empty. Temporary files that a crashed save left beside it
  // are removed. When `file` is a symbolic link, the file it names is the store.
  static std::unique_ptr<Preferences> Open(const std::filesystem::path& file, Log* log);
  // $SNOWBOUND_PREFS, else $XDG_CONFIG_HOME/snowbound/preferences.json, else
  // ~/.config/snowbound/preferences.json.
  static std::filesystem::path DefaultPath();

  // A key written with another type reads as the default, as a missing key does.
  int GetInt(std::string_view key, int def = 0) const;
  float GetFloat(std::string_view key, float def = 0.0f) const;
  std::string GetString(std::string_view key, std::string_view def = {}) const;
  bool HasKey(std::string_view key) const;

  // Keys or strings over the limits are refused with an error line; nothing is stored.
  bool SetInt(std::string_view key, int value) { return Set(key, value); }
  bool SetFloat(std::string_view key, float value) { return Set(key, value); }
  bool SetString(std::string_view key, std::string_view value) {
    return Set(key, std::string(value));
  }
  void DeleteKey(std::string_view key);
  void DeleteAll();

  // Writes the file by atomic replacement when something changed (through a symbolic link:
  // the file it names is replaced and the link kept); true when the disk holds what the
  // store holds. A memory-only store always succeeds.
  bool Save();
  bool dirty() const { return dirty_; }
  // The last save failed; nothing is retried until the store changes again.
  bool saveFailed() const { return saveFailed_; }
  const std::filesystem::path& file() const { return file_; }
  void SetLog(Log* log) { log_ = log; }

 private:
  bool Set(std::string_view key, Value value);
  void Report(std::string_view text) const;

  std::map<std::string, Value, std::less<>> values_;
  std::filesystem::path file_;
  Log* log_ = nullptr;
  bool dirty_ = false;
  bool saveFailed_ = false;
};

}  // namespace sb
