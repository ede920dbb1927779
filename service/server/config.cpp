#include "service/server/config.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <type_traits>
#include <variant>

#include "service/protocol/wire.h"

namespace sb::server {

namespace {

using json = nlohmann::json;

// Carries the finished error text from any depth of the parsing up to ParseConfig. It does not
// derive from std::exception, so a handler for that type would miss it.
struct Bad {
  std::string what;
};

void OnlyKeys(const json& j, const std::string& where, const std::set<std::string>& allowed) {
  if (!j.is_object()) throw Bad{where + ": expected an object"};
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

// "listen": {"address", "port", "public_address"}
void ParseListen(const json& l, ServerConfig& c) {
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

// {"file": "/run/secrets/x"} or {"env": "NAME"}: where a secret is, never the secret.
SecretSource ParseSecretSource(const json& j, const std::string& where) {
  if (!j.is_object() || j.size() != 1 || !(j.contains("file") || j.contains("env")))
    throw Bad{where +
              ": expected {\"file\": path} or {\"env\": variable name} (the secret "
              "itself is never written in the settings)"};
  SecretSource s;
  if (j.contains("file")) {
    s.file = Text(j, where, "file");
    if (s.file.empty() || s.file.size() > 4096 || s.file.find('\0') != std::string::npos)
      throw Bad{where + ".file: expected a path"};
  } else {
    s.env = Text(j, where, "env");
    if (s.env.empty() || s.env.size() > 128 ||
        s.env.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
            std::string::npos ||
        std::isdigit(static_cast<unsigned char>(s.env[0])))
      throw Bad{where + ".env: expected an environment variable's name"};
  }
  return s;
}

std::string FilePath(const json& j, const std::string& where, const char* key) {
  std::string path = Text(j, where, key);
  if (path.empty() || path.size() > 4096 || path.find('\0') != std::string::npos)
    throw Bad{Path(where, key) + ": expected a path"};
  return path;
}

// "tls": {"ca_file", "cert_file", "key_file", "server_name"} (every key optional), or true.
void ParseDirectoryTls(const json& t, DirectoryAuth& a) {
  a.tls = true;
  if (t.is_boolean()) {
    a.tls = t.get<bool>();
    return;
  }
  OnlyKeys(t, "directory.tls", {"ca_file", "cert_file", "key_file", "server_name"});
  if (t.contains("ca_file")) a.tlsCaFile = FilePath(t, "directory.tls", "ca_file");
  if (t.contains("cert_file")) a.tlsCertFile = FilePath(t, "directory.tls", "cert_file");
  if (t.contains("key_file")) a.tlsKeyFile = FilePath(t, "directory.tls", "key_file");
  if (a.tlsCertFile.empty() != a.tlsKeyFile.empty())
    throw Bad{"directory.tls: cert_file and key_file go together"};
  if (t.contains("server_name")) {
    a.tlsServerName = Text(t, "directory.tls", "server_name");
    if (!wire::ValidName(a.tlsServerName, 253) ||
        a.tlsServerName.find_first_of(" /:") != std::string::npos)
      throw Bad{"directory.tls.server_name: expected a host name"};
  }
}

// "directory": {"redis": "host:port", "prefix", "shard_ttl_ms", "user", "password",
// "shard_secret", "tls"}
void ParseDirectory(const json& d, ServerConfig& c) {
  OnlyKeys(d, "directory",
           {"redis", "prefix", "shard_ttl_ms", "user", "password", "shard_secret", "tls"});
  if (d.contains("redis")) {
    c.redis = Text(d, "directory", "redis");
    auto colon = c.redis.rfind(':');
    int port = 0;
    try {
      if (colon != std::string::npos) port = std::stoi(c.redis.substr(colon + 1));
    } catch (...) {
    }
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
  DirectoryAuth& a = c.redisAuth;
  if (d.contains("user")) {
    a.user = Text(d, "directory", "user");
    if (!wire::ValidName(a.user, 128) || a.user.find(' ') != std::string::npos)
      throw Bad{"directory.user: expected a Redis user name without spaces"};
  }
  if (d.contains("password"))
    a.password = ParseSecretSource(d.at("password"), "directory.password");
  if (!a.user.empty() && !a.password.set()) throw Bad{"directory.user: needs directory.password"};
  if (d.contains("shard_secret"))
    a.shardSecret = ParseSecretSource(d.at("shard_secret"), "directory.shard_secret");
  if (d.contains("tls")) ParseDirectoryTls(d.at("tls"), a);
  if (!c.redis.empty() && !a.shardSecret.set())
    throw Bad{
        "directory.shard_secret: needed with directory.redis, so that a shard only "
        "trusts entries the other shards wrote"};
}

// "applications": [{"region", "realtime", "voice"}, ...], at least one, none twice.
void ParseApplications(const json& list, ServerConfig& c) {
  if (!list.is_array() || list.empty())
    throw Bad{"applications: expected a list of at least one {region, realtime, voice} entry"};
  std::set<std::string> seen;
  std::size_t i = 0;
  for (const json& a : list) {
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
    if (!seen.insert(app.region + "/" + app.realtimeId).second)
      throw Bad{where + ": the same region and realtime id are listed twice"};
    c.applications.push_back(std::move(app));
  }
}

// The bounds of "limits": each key, the field it sets and its range. The peers' and traffic
// bounds come first, then (after the check on the transport's peer slots) voice and rooms.
using LimitField =
    std::variant<std::size_t Limits::*, int Limits::*, uint32_t Limits::*, double Limits::*>;
struct LimitRule {
  const char* key;
  LimitField field;
  double lo, hi;
};

const LimitRule kPeerAndTrafficLimits[] = {
    {"max_peers", &Limits::maxPeers, 1, 4095},
    {"peers_per_address", &Limits::peersPerAddress, 1, 4095},
    {"max_rooms", &Limits::maxRooms, 1, 100000},
    {"rooms_per_client", &Limits::roomsPerClient, 1, 100000},
    {"rooms_per_address", &Limits::roomsPerAddress, 1, 100000},
    {"max_players_per_room", &Limits::maxPlayersPerRoom, 1, 255},
    {"max_name_length", &Limits::maxNameLength, 1, 256},
    {"max_room_name_length", &Limits::maxRoomNameLength, 1, 256},
    {"max_string_length", &Limits::maxStringLength, 0, 1024},
    {"max_args", &Limits::maxArgs, 0, 32},
    {"max_method_length", &Limits::maxMethodLength, 1, 256},
    {"max_properties", &Limits::maxProperties, 0, 64},
    {"max_property_key_length", &Limits::maxPropertyKeyLength, 1, 256},
    {"max_packet_bytes", &Limits::maxPacketBytes, 256, 65536},
    {"max_unreliable_bytes", &Limits::maxUnreliableBytes, 64, 1200},
    {"max_voice_frame_bytes", &Limits::maxVoiceFrameBytes, 16, 1100},
    {"messages_per_second", &Limits::messagesPerSecond, 1, 100000},
    {"message_burst", &Limits::messageBurst, 1, 1000000},
    {"bytes_per_second", &Limits::bytesPerSecond, 1024, 1e9},
    {"byte_burst", &Limits::byteBurst, 65536, 1e10},
    {"address_bytes_per_second", &Limits::addressBytesPerSecond, 1024, 1e10},
    {"address_byte_burst", &Limits::addressByteBurst, 65536, 1e11},
    {"room_bytes_per_second", &Limits::roomBytesPerSecond, 1024, 1e11},
    {"room_byte_burst", &Limits::roomByteBurst, 65536, 1e12},
    {"max_queued_bytes", &Limits::maxQueuedBytes, 16384, 1 << 30},
    {"reply_bytes_per_second", &Limits::replyBytesPerSecond, 1024, 1e9},
    {"reply_byte_burst", &Limits::replyByteBurst, 16384, 1e10},
    {"address_reply_bytes_per_second", &Limits::addressReplyBytesPerSecond, 1024, 1e10},
    {"address_reply_byte_burst", &Limits::addressReplyByteBurst, 16384, 1e11},
    {"refusals_per_second", &Limits::refusalsPerSecond, 0.01, 1000},
    {"refusal_burst", &Limits::refusalBurst, 1, 100000},
    {"refusal_log_seconds", &Limits::refusalLogSeconds, 0.1, 3600},
    {"max_half_open", &Limits::maxHalfOpen, 1, 4095},
    {"half_open_per_address", &Limits::halfOpenPerAddress, 1, 4095},
    {"half_open_per_subnet", &Limits::halfOpenPerSubnet, 1, 4095},
    {"handshake_ms", &Limits::handshakeMs, 100, 60000},
    {"receive_budget_ms", &Limits::receiveBudgetMs, 0.1, 1000},
};

const LimitRule kVoiceAndRoomLimits[] = {
    {"voice_frames_per_second", &Limits::voiceFramesPerSecond, 1, 1000},
    {"voice_frame_burst", &Limits::voiceFrameBurst, 1, 10000},
    {"voice_bytes_per_second", &Limits::voiceBytesPerSecond, 100, 1000000},
    {"voice_byte_burst", &Limits::voiceByteBurst, 1100, 10000000},
    {"max_objects_per_actor", &Limits::maxObjectsPerActor, 0, 10000},
    {"max_kept_calls_per_room", &Limits::maxKeptCallsPerRoom, 0, 10000},
    {"max_sync_entries", &Limits::maxSyncEntries, 1, 36},
    {"hello_timeout_seconds", &Limits::helloTimeoutSeconds, 0.1, 600},
    {"peer_timeout_ms", &Limits::peerTimeoutMs, 100, 600000},
    {"master_silence_ms", &Limits::masterSilenceMs, 1000, 600000},
    {"max_room_ttl_ms", &Limits::maxRoomTtlMs, 0, 3600000},
    {"max_empty_room_ttl_ms", &Limits::maxEmptyRoomTtlMs, 0, 3600000},
};

void ParseLimit(const json& l, const LimitRule& rule, Limits& m) {
  std::visit(
      [&](auto field) {
        auto& out = m.*field;
        if constexpr (std::is_same_v<std::decay_t<decltype(out)>, double>)
          Real(l, "limits", rule.key, out, rule.lo, rule.hi);
        else
          Int(l, "limits", rule.key, out, static_cast<int64_t>(rule.lo),
              static_cast<int64_t>(rule.hi));
      },
      rule.field);
}

// "limits": every bound of Limits, each in its range.
void ParseLimits(const json& l, Limits& m) {
  std::set<std::string> keys;
  for (const LimitRule& r : kPeerAndTrafficLimits) keys.insert(r.key);
  for (const LimitRule& r : kVoiceAndRoomLimits) keys.insert(r.key);
  OnlyKeys(l, "limits", keys);
  for (const LimitRule& r : kPeerAndTrafficLimits) ParseLimit(l, r, m);
  if (m.maxPeers + m.maxHalfOpen > 4095)
    throw Bad{"limits.max_half_open: max_peers plus max_half_open must be at most 4095"};
  for (const LimitRule& r : kVoiceAndRoomLimits) ParseLimit(l, r, m);
}

// "templates": {"name": {"per_actor": n}, ...}
void ParseTemplates(const json& t, ServerConfig& c) {
  if (!t.is_object()) throw Bad{"templates: expected an object of template name -> rule"};
  for (auto it = t.begin(); it != t.end(); ++it) {
    std::string where = "templates." + it.key();
    if (!wire::ValidName(it.key(), 128)) throw Bad{where + ": invalid template name"};
    OnlyKeys(it.value(), where, {"per_actor"});
    TemplateRule r;
    Int(it.value(), where, "per_actor", r.perActor, 1, 10000);
    c.templates.emplace(it.key(), r);
  }
}

// One entry of "remote_calls": who may send it on which object, whether it is kept or sent as
// a latest value, its arguments and rate.
CallRule ParseCallRule(const json& v, const std::string& where, const Limits& limits) {
  OnlyKeys(v, where, {"player_object", "scene_object", "kept", "latest", "args", "rate"});
  CallRule r;
  r.onPlayerObject = ParseWho(v, where, "player_object", false, Who::Owner);
  r.onSceneObject = ParseWho(v, where, "scene_object", true, Who::Master);
  if (v.contains("kept")) {
    // true: kept while its sender stays in the room; "room": kept as long as the room.
    const json& k = v.at("kept");
    if (k.is_string() && k.get<std::string>() == "room") {
      r.kept = r.roomOwned = true;
    } else if (k.is_boolean()) {
      r.kept = k.get<bool>();
    } else {
      throw Bad{where + ".kept: expected true, false or \"room\""};
    }
  }
  if (v.contains("latest")) {
    if (!v.at("latest").is_boolean()) throw Bad{where + ".latest: expected true or false"};
    r.latest = v.at("latest").get<bool>();
  }
  if (r.latest && r.kept) throw Bad{where + ": a latest-value call is never kept"};
  ParseCallSchema(v, where, limits.maxArgs, r);
  return r;
}

// "remote_calls": {"name": rule, ...}
void ParseRemoteCalls(const json& t, ServerConfig& c) {
  if (!t.is_object()) throw Bad{"remote_calls: expected an object of call name -> rule"};
  for (auto it = t.begin(); it != t.end(); ++it) {
    std::string where = "remote_calls." + it.key();
    if (!wire::ValidName(it.key(), c.limits.maxMethodLength))
      throw Bad{where + ": invalid call name"};
    c.remoteCalls.emplace(it.key(), ParseCallRule(it.value(), where, c.limits));
  }
}

ServerConfig Parse(const json& root) {
  ServerConfig c;
  OnlyKeys(root, "",
           {"listen", "applications", "sync_rate_hz", "tick_ms", "input_ms", "shards", "directory",
            "socket_batching", "limits", "templates", "remote_calls"});
  if (root.contains("socket_batching")) {
    if (!root.at("socket_batching").is_boolean())
      throw Bad{"socket_batching: expected true or false"};
    c.socketBatching = root.at("socket_batching").get<bool>();
  }
  if (root.contains("listen")) ParseListen(root.at("listen"), c);
  Int(root, "", "shards", c.shards, 1, 64);
  if (c.port != 0 && c.port + c.shards - 1 > 65535)
    throw Bad{"shards: listen.port + shards - 1 must be a port number"};
  if (root.contains("directory")) ParseDirectory(root.at("directory"), c);
  if (c.bindAddress == "0.0.0.0" && c.publicAddress.empty() && (c.shards > 1 || !c.redis.empty()))
    throw Bad{
        "listen.public_address: needed where clients are sent between shards of a server "
        "bound to every address"};
  if (c.publicAddress.empty()) c.publicAddress = c.bindAddress;
  if (!root.contains("applications"))
    throw Bad{"applications: expected a list of at least one {region, realtime, voice} entry"};
  ParseApplications(root.at("applications"), c);
  Int(root, "", "sync_rate_hz", c.syncRateHz, 1, 60);
  Int(root, "", "tick_ms", c.tickMs, 1, 50);
  Int(root, "", "input_ms", c.inputMs, 0, 50);
  if (root.contains("limits")) ParseLimits(root.at("limits"), c.limits);
  if (root.contains("templates")) ParseTemplates(root.at("templates"), c);
  if (root.contains("remote_calls")) ParseRemoteCalls(root.at("remote_calls"), c);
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
