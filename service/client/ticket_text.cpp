// A rejoin ticket as JSON text: the stored form of a page's slot.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "service/client/ticket_store.h"
#include "service/protocol/messages.h"

namespace sb::client {
namespace {

constexpr int kVersion = 1;
constexpr std::size_t kMaxText = 4096;  // of any one text field

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw std::invalid_argument("the token is not lower-case hexadecimal");
}

std::vector<uint8_t> Bytes(const std::string& hex) {
  if (hex.size() != 2 * proto::kRejoinTokenBytes)
    throw std::invalid_argument("the token is not " + std::to_string(proto::kRejoinTokenBytes) +
                                " bytes");
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(uint8_t(Nibble(hex[i]) << 4 | Nibble(hex[i + 1])));
  return out;
}

std::string Text(const nlohmann::json& j, const char* key, bool required = true) {
  auto it = j.find(key);
  if (it == j.end()) {
    if (required) throw std::invalid_argument(std::string("no \"") + key + "\"");
    return "";
  }
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is no text");
  std::string s = it->get<std::string>();
  if (s.size() > kMaxText) throw std::invalid_argument(std::string("\"") + key + "\" is too long");
  if (required && s.empty()) throw std::invalid_argument(std::string("\"") + key + "\" is empty");
  return s;
}

int64_t Whole(const nlohmann::json& j, const char* key, int64_t lo, int64_t hi) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer())
    throw std::invalid_argument(std::string("\"") + key + "\" is no whole number");
  const int64_t v = it->get<int64_t>();
  if (v < lo || v > hi) throw std::invalid_argument(std::string("\"") + key + "\" is out of range");
  return v;
}

}  // namespace

std::string TicketText(const RejoinTicket& t) {
  nlohmann::json j{{"version", kVersion},
                   {"host", t.params.host},
                   {"port", t.params.port},
                   {"app", t.params.appId},
                   {"voice_app", t.params.voiceAppId},
                   {"region", t.params.region},
                   {"name", t.params.nickName},
                   {"voice_frames_per_packet", t.params.voiceFramesPerPacket},
                   {"room", t.room},
                   {"actor", t.actor},
                   {"token", Hex(t.token)},
                   {"player_ttl_ms", t.playerTtlMs}};
  return j.dump();
}

RejoinTicket ParseTicket(std::string_view text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    throw std::invalid_argument("not JSON");
  }
  if (!j.is_object()) throw std::invalid_argument("not an object");
  if (Whole(j, "version", 0, 1 << 30) != kVersion)
    throw std::invalid_argument("a ticket of another version");
  RejoinTicket t;
  t.params.host = Text(j, "host");
  t.params.port = uint16_t(Whole(j, "port", 1, 65535));
  t.params.appId = Text(j, "app");
  t.params.voiceAppId = Text(j, "voice_app", false);
  t.params.region = Text(j, "region", false);
  t.params.nickName = Text(j, "name");
  t.params.voiceFramesPerPacket = int(Whole(j, "voice_frames_per_packet", 1, 2));
  t.room = Text(j, "room");
  t.actor = int32_t(Whole(j, "actor", 1, INT32_MAX));
  t.token = Bytes(Text(j, "token"));
  t.playerTtlMs = int(Whole(j, "player_ttl_ms", 1, INT32_MAX));
  return t;
}

}  // namespace sb::client
