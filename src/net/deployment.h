// Deployment settings the client reads at start: the room server's address, the service
// account's application ids per region entry, and the intro video's address.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core.h"

namespace sb {

struct RegionEntry {
  std::string region;      // "us", "eu", "ru"
  std::string realtimeId;  // 8-4-4-4-12 hexadecimal digits
  std::string voiceId;
};

struct DeploymentSettings {
  std::string server = "127.0.0.1";
  uint16_t port = 5055;
  // Index = the lobby's region drop-down; an index beyond the table uses entry 0.
  std::array<RegionEntry, 4> regions;
  std::string introVideoUrl;  // http or https; empty: the intro button opens nothing

  const RegionEntry& Region(int index) const {
    return index >= 0 && index < static_cast<int>(regions.size()) ? regions[index] : regions[0];
  }

  static constexpr std::size_t kMaxFileBytes = 64 * 1024;
};

bool ValidApplicationId(std::string_view id);

// Strict: every key must be known, every value of the right kind; on failure `error` names
// the key and says what is wrong.
bool ParseDeploymentSettings(std::string_view text, DeploymentSettings& out, std::string& error);
bool LoadDeploymentSettings(const std::filesystem::path& file, DeploymentSettings& out,
                            std::string& error);

// Holds a world's deployment settings for the lobby (the lobby's scene is rebuilt at the end
// of every match; the settings stay with the world).
class Deployment : public WorldSystem {
 public:
  explicit Deployment(DeploymentSettings s) : settings(std::move(s)) {}
  static Deployment* Get(const World& w) { return w.GetSystem<Deployment>(); }
  DeploymentSettings settings;
};

}  // namespace sb
