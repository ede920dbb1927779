/*
 * Turns JSON settings text into a ServerConfig, or into one error message that names the offending
 * setting by its path. LoadConfig reads a file and hands its text to ParseConfig, which refuses
 * keys written twice while the JSON is being parsed and then lets Parse fill in the result. The
 * helpers write into fields that already hold their defaults, so an optional setting that is left
 * out keeps its default. The first problem throws Bad, which ParseConfig catches, so a caller gets
 * a complete configuration or none. Some sections depend on earlier ones: the remote calls are
 * checked against the limits read before them.
 */
#include "service/server/config.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "service/protocol/wire.h"

namespace sb::server {

namespace {

using json = nlohmann::json;

// Carries the finished error text from any depth of the parsing up to ParseConfig. It does not
// derive from std::exception, so a handler for that type would miss it.
struct Bad {
  std::string what;
};

// Refuses a misspelt setting instead of silently leaving its default in place. It also proves that
// `j` is an object, so callers run it before they look up keys in `j`.
void OnlyKeys(const json& j, const std::string& where, std::initializer_list<const char*> keys) {
  if (!j.is_object()) throw Bad{where + ": expected an object"};
  std::set<std::string> allowed(keys.begin(), keys.end());
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!allowed.count(it.key()))
      throw Bad{(where.empty() ? "" : where + ".") + it.key() + ": unknown setting"};
}

// Path("limits", "max_peers") gives "limits.max_peers"; at the root, where `where` is empty,
// Path("", "shards") gives just "shards".
std::string Path(const std::string& where, const char* key) {
  return where.empty() ? key : where + "." + key;
}

// Reads an optional whole number into `out`, with both bounds allowed. The cast at the end is
// lossless only if lo to hi fits in T, so a caller must choose bounds that its field can hold.
template <class T>
void Int(const json& j, const std::string& where, const char* key, T& out, int64_t lo, int64_t hi) {
  if (!j.contains(key)) return;
  const json& v = j.at(key);
  // The type test comes first because get<int64_t> throws on a text and would cut a fraction. A
  // number written as 5.0 is stored as a float and is refused too.
  if (!v.is_number_integer() || v.get<int64_t>() < lo || v.get<int64_t>() > hi)
    throw Bad{Path(where, key) + ": expected a whole number from " + std::to_string(lo) + " to " +
              std::to_string(hi)};
  out = static_cast<T>(v.get<int64_t>());
}

void Real(const json& j, const std::string& where, const char* key, double& out, double lo,
          double hi) {
  if (!j.contains(key)) return;
  const json& v = j.at(key);
  // Unlike Int, this takes whole numbers as well as fractions: 300 and 300.5 both pass is_number.
  if (!v.is_number() || v.get<double>() < lo || v.get<double>() > hi) {
    std::ostringstream o;
    o << Path(where, key) << ": expected a number from " << lo << " to " << hi;
    throw Bad{o.str()};
  }
  out = v.get<double>();
}

// The text is required here: a missing key is an error, so callers with an optional text test
// contains first.
std::string Text(const json& j, const std::string& where, const char* key) {
  if (!j.contains(key) || !j.at(key).is_string()) throw Bad{Path(where, key) + ": expected a text"};
  return j.at(key).get<std::string>();
}

Who ParseWho(const json& j, const std::string& where, const char* key, bool scene, Who def) {
  if (!j.contains(key)) return def;
  const json& v = j.at(key);
  // A value that is not a text becomes "", which matches none of the words below and ends in the
  // same error as an unknown word.
  std::string s = v.is_string() ? v.get<std::string>() : "";
  if (s == "nobody") return Who::Nobody;
  if (s == "master") return Who::Master;
  if (s == "anyone") return Who::Anyone;
  // Scene objects belong to the room and not to a player, so "owner" is refused for them and left
  // out of their error message.
  if (s == "owner" && !scene) return Who::Owner;
  throw Bad{Path(where, key) +
            (scene ? ": expected \"master\", \"anyone\" or \"nobody\""
                   : ": expected \"owner\", \"master\", \"anyone\" or \"nobody\"")};
}

Vec3 Point(const json& v, const std::string& where) {
  if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
    throw Bad{where + ": expected a position [x, y, z]"};
  Vec3 p{v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
  // JSON numbers are doubles, and one too large for a float, such as 1e39, turns infinite in the
  // conversion above. An infinite bound would make the range check meaningless.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
    throw Bad{where + ": expected finite coordinates"};
  return p;
}

// {"type": "int", "min": -100, "max": 45}, {"type": "vec3", "min": [x, y, z], "max": [x, y, z],
// "or": [[x, y, z], ...]}, {"type": "bool"}, {"type": "string"}
ArgRule ParseArg(const json& a, const std::string& where) {
  ArgRule r;
  // The type is read before the keys are checked, because it decides which keys are allowed: "min"
  // is fine for an int but an unknown setting for a bool.
  const std::string type = Text(a, where, "type");
  if (type == "int") {
    OnlyKeys(a, where, {"type", "min", "max"});
    // r.min and r.max still hold the int32 limits here, so they serve as the allowed range for
    // "min".
    Int(a, where, "min", r.min, r.min, r.max);
    // This must follow the reading of "min", whose value is now the lower bound. With min -100, a
    // max of -200 is refused with "expected a whole number from -100 to 2147483647".
    Int(a, where, "max", r.max, r.min, std::numeric_limits<int32_t>::max());
  } else if (type == "vec3") {
    OnlyKeys(a, where, {"type", "min", "max", "or"});
    if (a.contains("min")) r.low = Point(a.at("min"), Path(where, "min"));
    if (a.contains("max")) r.high = Point(a.at("max"), Path(where, "max"));
    // A box upside down on just one axis could contain no position, so the axes are compared one
    // by one. A bound left out keeps the float limit and cannot trip this.
    if (r.low.x > r.high.x || r.low.y > r.high.y || r.low.z > r.high.z)
      throw Bad{where + ": min is above max"};
    if (a.contains("or")) {
      const json& points = a.at("or");
      if (!points.is_array()) throw Bad{Path(where, "or") + ": expected a list of positions"};
      for (std::size_t i = 0; i < points.size(); ++i)
        r.points.push_back(Point(points[i], Path(where, "or") + "[" + std::to_string(i) + "]"));
    }
  } else if (type == "bool" || type == "string") {
    OnlyKeys(a, where, {"type"});
    // These types have no range to read, so they return here; the line after the chain tells only
    // int from vec3.
    r.type = type == "bool" ? ArgRule::Type::Bool : ArgRule::Type::String;
    return r;
  } else {
    throw Bad{Path(where, "type") + ": expected \"int\", \"bool\", \"string\" or \"vec3\""};
  }
  r.type = type == "int" ? ArgRule::Type::Int : ArgRule::Type::Vec3;
  return r;
}

// Fills in the `args` and `rate` parts of a call's rule. The caller has already checked that `j`
// is an object with known keys, and passes the configured limit on arguments.
void ParseCallSchema(const json& j, const std::string& where, std::size_t maxArgs, CallRule& r) {
  if (j.contains("args")) {
    const json& a = j.at("args");
    if (!a.is_array() || a.size() > maxArgs)
      throw Bad{where + ".args: expected a list of at most " + std::to_string(maxArgs) +
                " argument rules"};
    // Setting the list before the loop keeps "args": [] apart from no "args" at all: the first
    // allows only calls without arguments, the second leaves the arguments unchecked.
    r.args.emplace();
    for (std::size_t i = 0; i < a.size(); ++i)
      r.args->push_back(ParseArg(a[i], where + ".args[" + std::to_string(i) + "]"));
  }
  if (j.contains("rate")) {
    const json& rate = j.at("rate");
    const std::string w = where + ".rate";
    OnlyKeys(rate, w, {"per_second", "burst"});
    // Half a rate is refused, since the missing half would stay at its default of 0.
    if (!rate.contains("per_second") || !rate.contains("burst"))
      throw Bad{w + ": expected per_second and burst"};
    Real(rate, w, "per_second", r.perSecond, 0.01, 100000);
    Real(rate, w, "burst", r.burst, 1, 1000000);
  }
}

ServerConfig Parse(const json& root) {
  ServerConfig c;
  // The whole root is checked against this list first, so a new section has to be named here as
  // well as read below.
  OnlyKeys(root, "",
           {"listen", "applications", "sync_rate_hz", "tick_ms", "shards", "directory",
            "socket_batching", "limits", "templates", "remote_calls"});
  if (root.contains("socket_batching")) {
    if (!root.at("socket_batching").is_boolean())
      throw Bad{"socket_batching: expected true or false"};
    c.socketBatching = root.at("socket_batching").get<bool>();
  }
  if (root.contains("listen")) {
    const json& l = root.at("listen");
    OnlyKeys(l, "listen", {"address", "port", "public_address"});
    if (l.contains("address")) c.bindAddress = Text(l, "listen", "address");
    Int(l, "listen", "port", c.port, 0, 65535);
    if (l.contains("public_address")) {
      c.publicAddress = Text(l, "listen", "public_address");
      if (!wire::ValidName(c.publicAddress, 253) ||
          c.publicAddress.find_first_of(" /:") != std::string::npos)
        throw Bad{"listen.public_address: expected a host name or address without a port"};
    }
  }
  Int(root, "", "shards", c.shards, 1, 64);
  // Shard i listens on port + i, so the last one must still be a port number: port 65530 with 6
  // shards ends at 65535 and passes, with 7 it is refused. Port 0 is exempt because each shard
  // then picks a free port.
  if (c.port != 0 && c.port + c.shards - 1 > 65535)
    throw Bad{"shards: listen.port + shards - 1 must be a port number"};
  if (root.contains("directory")) {
    const json& d = root.at("directory");
    OnlyKeys(d, "directory", {"redis", "prefix", "shard_ttl_ms"});
    if (d.contains("redis")) {
      c.redis = Text(d, "directory", "redis");
      // The last colon splits host from port, so earlier colons stay part of the host.
      auto colon = c.redis.rfind(':');
      int port = 0;
      try {
        // stoi throws when there are no digits or the number is too large for an int. The empty
        // handler leaves port at 0, which the range test below then refuses.
        if (colon != std::string::npos) port = std::stoi(c.redis.substr(colon + 1));
      } catch (...) {
      }
      // stoi stops at the first character that is not a digit, so "6379x" would read as 6379, and
      // it skips leading spaces and a plus sign. The digit test on the rest of the text refuses
      // those forms.
      if (colon == std::string::npos || colon == 0 || port < 1 || port > 65535 ||
          c.redis.substr(colon + 1).find_first_not_of("0123456789") != std::string::npos)
        throw Bad{"directory.redis: expected host:port"};
    }
    if (d.contains("prefix")) {
      c.redisPrefix = Text(d, "directory", "prefix");
      if (!wire::ValidName(c.redisPrefix, 64) || c.redisPrefix.find(' ') != std::string::npos)
        throw Bad{"directory.prefix: expected a short key prefix without spaces"};
    }
    Int(d, "directory", "shard_ttl_ms", c.shardTtlMs, 500, 60000);
  }
  if (c.bindAddress == "0.0.0.0" && c.publicAddress.empty() && (c.shards > 1 || !c.redis.empty()))
    throw Bad{
        "listen.public_address: needed where clients are sent between shards of a server "
        "bound to every address"};
  if (c.publicAddress.empty()) c.publicAddress = c.bindAddress;
  if (!root.contains("applications") || !root.at("applications").is_array() ||
      root.at("applications").empty())
    throw Bad{"applications: expected a list of at least one {region, realtime, voice} entry"};
  // Holds region and realtime id joined by a slash. The id has passed ValidAppId by then, so it is
  // 36 characters without a slash and two different pairs cannot give the same text.
  std::set<std::string> seen;
  std::size_t i = 0;
  for (const json& a : root.at("applications")) {
    std::string where = "applications[" + std::to_string(i++) + "]";
    OnlyKeys(a, where, {"region", "realtime", "voice"});
    Application app;
    app.region = Text(a, where, "region");
    app.realtimeId = Text(a, where, "realtime");
    app.voiceId = Text(a, where, "voice");
    if (!wire::ValidName(app.region, 16))
      throw Bad{where + ".region: expected a short region code"};
    if (!ValidAppId(app.realtimeId))
      throw Bad{where + ".realtime: expected an id of 8-4-4-4-12 hexadecimal digits"};
    if (!ValidAppId(app.voiceId))
      throw Bad{where + ".voice: expected an id of 8-4-4-4-12 hexadecimal digits"};
    // The voice id takes no part in the comparison: two entries that differ only in it are still
    // duplicates.
    if (!seen.insert(app.region + "/" + app.realtimeId).second)
      throw Bad{where + ": the same region and realtime id are listed twice"};
    c.applications.push_back(std::move(app));
  }
  Int(root, "", "sync_rate_hz", c.syncRateHz, 1, 60);
  Int(root, "", "tick_ms", c.tickMs, 1, 50);
  if (root.contains("limits")) {
    const json& l = root.at("limits");
    const std::string w = "limits";
    // A new limit needs its name in this list and a reading line below; without the name, using it
    // is refused as an unknown setting.
    OnlyKeys(l, w,
             {"max_peers",
              "peers_per_address",
              "max_rooms",
              "rooms_per_client",
              "rooms_per_address",
              "max_players_per_room",
              "max_name_length",
              "max_room_name_length",
              "max_string_length",
              "max_args",
              "max_method_length",
              "max_properties",
              "max_property_key_length",
              "max_packet_bytes",
              "max_unreliable_bytes",
              "max_voice_frame_bytes",
              "messages_per_second",
              "message_burst",
              "bytes_per_second",
              "byte_burst",
              "address_bytes_per_second",
              "address_byte_burst",
              "room_bytes_per_second",
              "room_byte_burst",
              "max_half_open",
              "half_open_per_address",
              "half_open_per_subnet",
              "handshake_ms",
              "receive_budget_ms",
              "voice_frames_per_second",
              "voice_frame_burst",
              "voice_bytes_per_second",
              "voice_byte_burst",
              "max_objects_per_actor",
              "max_kept_calls_per_room",
              "max_sync_entries",
              "hello_timeout_seconds",
              "peer_timeout_ms",
              "max_room_ttl_ms",
              "max_empty_room_ttl_ms"});
    Limits& m = c.limits;
    Int(l, w, "max_peers", m.maxPeers, 1, 4095);
    Int(l, w, "peers_per_address", m.peersPerAddress, 1, 4095);
    Int(l, w, "max_rooms", m.maxRooms, 1, 100000);
    Int(l, w, "rooms_per_client", m.roomsPerClient, 1, 100000);
    Int(l, w, "rooms_per_address", m.roomsPerAddress, 1, 100000);
    Int(l, w, "max_players_per_room", m.maxPlayersPerRoom, 1, 255);
    Int(l, w, "max_name_length", m.maxNameLength, 1, 256);
    Int(l, w, "max_room_name_length", m.maxRoomNameLength, 1, 256);
    Int(l, w, "max_string_length", m.maxStringLength, 0, 1024);
    Int(l, w, "max_args", m.maxArgs, 0, 32);
    Int(l, w, "max_method_length", m.maxMethodLength, 1, 256);
    Int(l, w, "max_properties", m.maxProperties, 0, 64);
    Int(l, w, "max_property_key_length", m.maxPropertyKeyLength, 1, 256);
    Int(l, w, "max_packet_bytes", m.maxPacketBytes, 256, 65536);
    Int(l, w, "max_unreliable_bytes", m.maxUnreliableBytes, 64, 1200);
    Int(l, w, "max_voice_frame_bytes", m.maxVoiceFrameBytes, 16, 1100);
    Real(l, w, "messages_per_second", m.messagesPerSecond, 1, 100000);
    Real(l, w, "message_burst", m.messageBurst, 1, 1000000);
    Real(l, w, "bytes_per_second", m.bytesPerSecond, 1024, 1e9);
    // The least burst equals the largest max_packet_bytes allowed, 65536, so a packet of any
    // permitted size fits into a full budget.
    Real(l, w, "byte_burst", m.byteBurst, 65536, 1e10);
    Real(l, w, "address_bytes_per_second", m.addressBytesPerSecond, 1024, 1e10);
    Real(l, w, "address_byte_burst", m.addressByteBurst, 65536, 1e11);
    Real(l, w, "room_bytes_per_second", m.roomBytesPerSecond, 1024, 1e11);
    Real(l, w, "room_byte_burst", m.roomByteBurst, 65536, 1e12);
    Int(l, w, "max_half_open", m.maxHalfOpen, 1, 4095);
    Int(l, w, "half_open_per_address", m.halfOpenPerAddress, 1, 4095);
    Int(l, w, "half_open_per_subnet", m.halfOpenPerSubnet, 1, 4095);
    Int(l, w, "handshake_ms", m.handshakeMs, 100, 60000);
    Real(l, w, "receive_budget_ms", m.receiveBudgetMs, 0.1, 1000);
    // Tested on the final values, so a default counts too: max_peers 4000 alone is refused,
    // because the default max_half_open of 256 brings the sum to 4256.
    if (m.maxPeers + m.maxHalfOpen > 4095)
      throw Bad{"limits.max_half_open: max_peers plus max_half_open must be at most 4095"};
    Real(l, w, "voice_frames_per_second", m.voiceFramesPerSecond, 1, 1000);
    Real(l, w, "voice_frame_burst", m.voiceFrameBurst, 1, 10000);
    Real(l, w, "voice_bytes_per_second", m.voiceBytesPerSecond, 100, 1000000);
    // The least burst is the largest max_voice_frame_bytes allowed, 1100, so a single frame can
    // fit whatever its configured limit.
    Real(l, w, "voice_byte_burst", m.voiceByteBurst, 1100, 10000000);
    Int(l, w, "max_objects_per_actor", m.maxObjectsPerActor, 0, 10000);
    Int(l, w, "max_kept_calls_per_room", m.maxKeptCallsPerRoom, 0, 10000);
    Int(l, w, "max_sync_entries", m.maxSyncEntries, 1, 36);
    Real(l, w, "hello_timeout_seconds", m.helloTimeoutSeconds, 0.1, 600);
    Int(l, w, "peer_timeout_ms", m.peerTimeoutMs, 100, 600000);
    Int(l, w, "max_room_ttl_ms", m.maxRoomTtlMs, 0, 3600000);
    Int(l, w, "max_empty_room_ttl_ms", m.maxEmptyRoomTtlMs, 0, 3600000);
  }
  if (root.contains("templates")) {
    const json& t = root.at("templates");
    if (!t.is_object()) throw Bad{"templates: expected an object of template name -> rule"};
    for (auto it = t.begin(); it != t.end(); ++it) {
      std::string where = "templates." + it.key();
      if (!wire::ValidName(it.key(), 128)) throw Bad{where + ": invalid template name"};
      OnlyKeys(it.value(), where, {"per_actor"});
      TemplateRule r;
      // An empty rule {} is valid and leaves per_actor at its default of 1.
      Int(it.value(), where, "per_actor", r.perActor, 1, 10000);
      c.templates.emplace(it.key(), r);
    }
  }
  if (root.contains("remote_calls")) {
    const json& t = root.at("remote_calls");
    if (!t.is_object()) throw Bad{"remote_calls: expected an object of call name -> rule"};
    for (auto it = t.begin(); it != t.end(); ++it) {
      std::string where = "remote_calls." + it.key();
      // Uses the limit from this same configuration, as does the argument count further down, so
      // the limits section must be read before this one.
      if (!wire::ValidName(it.key(), c.limits.maxMethodLength))
        throw Bad{where + ": invalid call name"};
      OnlyKeys(it.value(), where,
               {"player_object", "scene_object", "kept", "latest", "args", "rate"});
      CallRule r;
      r.onPlayerObject = ParseWho(it.value(), where, "player_object", false, Who::Owner);
      r.onSceneObject = ParseWho(it.value(), where, "scene_object", true, Who::Master);
      if (it.value().contains("kept")) {
        // true: kept while its sender stays in the room; "room": kept as long as the room.
        const json& k = it.value().at("kept");
        if (k.is_string() && k.get<std::string>() == "room") {
          // "room" sets both flags, so code that tests only `kept` sees a room's call as well. A
          // plain true leaves roomOwned false.
          r.kept = r.roomOwned = true;
        } else if (k.is_boolean()) {
          r.kept = k.get<bool>();
        } else {
          throw Bad{where + ".kept: expected true, false or \"room\""};
        }
      }
      if (it.value().contains("latest")) {
        if (!it.value().at("latest").is_boolean())
          throw Bad{where + ".latest: expected true or false"};
        r.latest = it.value().at("latest").get<bool>();
      }
      // The two contradict each other: one keeps calls for later joiners, the other lets a newer
      // value replace an older one. "kept": false beside "latest": true is fine.
      if (r.latest && r.kept) throw Bad{where + ": a latest-value call is never kept"};
      ParseCallSchema(it.value(), where, c.limits.maxArgs, r);
      c.remoteCalls.emplace(it.key(), r);
    }
  }
  return c;
}

}  // namespace

const char* WhoName(Who w) {
  switch (w) {
    case Who::Nobody:
      return "nobody";
    case Who::Owner:
      return "owner";
    case Who::Master:
      return "master";
    default:
      return "anyone";
  }
}

// Accepts upper and lower case digits. The four dashes must stand at 8, 13, 18 and 23, which gives
// the groups 8-4-4-4-12.
bool ValidAppId(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char ch = id[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast is needed because isxdigit is undefined for negative values, which a plain char
    // above 127 can be.
    if (dash ? ch != '-' : !std::isxdigit(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

std::optional<ServerConfig> ParseConfig(std::string_view text, std::string* error) {
  // A setting written twice would leave which one counts to the parser: it is refused,
  // named by its path ("limits.max_peers", "applications[1].region").
  struct Open {
    std::string path;
    bool list = false;
    int next = 0;  // lists: the index of the next element
    std::set<std::string> keys;
    std::string key;  // objects: the key whose value comes next
  };
  // The objects and lists the parser is inside of, outermost first. An entry is pushed at each
  // start event, so its path can be built from its parent's.
  std::vector<Open> open;
  std::string duplicate;
  // Gives the path of the container about to open, and is not a pure lookup: in a list it also
  // moves on to the next index. It must therefore be called once per element, before the new entry
  // is pushed. For the second object in "applications" it gives "applications[1]" and leaves next
  // at 2.
  auto here = [&]() -> std::string {
    if (open.empty()) return "";
    Open& o = open.back();
    if (o.list) return o.path + "[" + std::to_string(o.next++) + "]";
    return o.path.empty() ? o.key : o.path + "." + o.key;
  };
  auto check = [&](int, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    if (event == E::object_start || event == E::array_start) {
      Open o;
      o.path = here();
      o.list = event == E::array_start;
      open.push_back(std::move(o));
    } else if (event == E::object_end || event == E::array_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == E::key && !open.empty()) {
      Open& o = open.back();
      o.key = parsed.get<std::string>();
      // insert reports false for a key this object already has. Only the first duplicate is
      // recorded, and the same key in two different objects is no duplicate, since each has its
      // own set.
      if (!o.keys.insert(o.key).second && duplicate.empty())
        duplicate = o.path.empty() ? o.key : o.path + "." + o.key;
    } else if (event == E::value && !open.empty() && open.back().list) {
      // Plain values in a list open no container, so here() is not called for them and they are
      // counted here. In [5, {}] the object thus gets index 1.
      ++open.back().next;
    }
    // False tells the parser to discard what it has just read, so from the first duplicate on
    // `root` is incomplete.
    return duplicate.empty();
  };
  try {
    json root = json::parse(text.begin(), text.end(), check);
    // Must come before Parse, which would otherwise work on a root with parts thrown away. Text
    // that is broken further on has already thrown from json::parse and is reported as invalid
    // JSON instead.
    if (!duplicate.empty()) throw Bad{duplicate + ": written twice"};
    return Parse(root);
  } catch (const Bad& b) {
    if (error) *error = b.what;
  } catch (const json::exception& e) {
    if (error) *error = std::string("not valid JSON: ") + e.what();
  }
  // Reached from both handlers. `error` may be null, and is written only on failure.
  return std::nullopt;
}

std::optional<ServerConfig> LoadConfig(const std::filesystem::path& file, std::string* error) {
  std::error_code ec;
  // The error_code form reports a missing file through `ec` instead of throwing.
  auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    if (error) *error = file.string() + ": cannot read (" + ec.message() + ")";
    return std::nullopt;
  }
  // The limit is 1048576 bytes, a file of exactly that size still passing, and is tested before
  // anything is read into memory.
  if (size > (1u << 20)) {
    if (error) *error = file.string() + ": larger than 1 MB";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // A file that could not be opened leaves the stream failed without end of file. An empty file
  // gets past this and is refused by the JSON parser.
  if (!in && !in.eof()) {
    if (error) *error = file.string() + ": cannot read";
    return std::nullopt;
  }
  // The parser's message goes into a local first, so that the file name can be put in front of it.
  std::string inner;
  auto c = ParseConfig(ss.str(), &inner);
  if (!c && error) *error = file.string() + ": " + inner;
  return c;
}

}  // namespace sb::server
