// The room server's settings: applications it serves, limits, and the remote-call policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "service/server/claim_rules.h"

namespace sb::server {

// Who may send a remote call on an object.
enum class Who { Nobody, Owner, Master, Anyone };
const char* WhoName(Who w);

// What one argument of a remote call must be: its type and, for numbers and positions, the
// range it must lie in.
struct ArgRule {
  enum class Type { Int, Bool, String, Vec3 };
  Type type = Type::Int;
  int32_t min = std::numeric_limits<int32_t>::min();  // Int
  int32_t max = std::numeric_limits<int32_t>::max();
  // Vec3: every coordinate within [low, high], or exactly one of `points`.
  Vec3 low{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
           -std::numeric_limits<float>::max()};
  Vec3 high{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
            std::numeric_limits<float>::max()};
  std::vector<Vec3> points;
};
const char* TypeName(ArgRule::Type t);

struct CallRule {
  Who onPlayerObject = Who::Owner;  // objects a player created through the network
  Who onSceneObject = Who::Master;  // objects of the scene, owned by the room
  bool kept = false;                // may be sent to everyone and kept for later joiners
  // A kept call that belongs to the room: it stays for later joiners when its sender leaves
  // (the start of a match), instead of leaving with it.
  bool roomOwned = false;
  // Its latest value replaces the one before (a look target): it may travel unreliable and
  // sequenced, so that a lost one is replaced by the next instead of holding back the calls
  // behind it. Never kept.
  bool latest = false;
  // The arguments, in order: a call with other arguments, or one out of range, drops its
  // sender. Unset: any arguments within the limits.
  std::optional<std::vector<ArgRule>> args;
  // A token bucket per sender for this call (0: none beyond the peer's message budget).
  // Calls over it are not relayed; the sender stays.
  double perSecond = 0;
  double burst = 0;
};

struct TemplateRule {
  int perActor = 1;  // live objects of this template one player may own at a time
};

// One entry of the service account: a region and its pair of application ids.
struct Application {
  std::string region;
  std::string realtimeId;
  std::string voiceId;
};

struct Limits {
  std::size_t maxPeers = 1024;
  std::size_t peersPerAddress = 64;
  std::size_t maxRooms = 1000;
  // Rooms that one connection, and one address, may have made and that still exist (kept
  // empty, or holding absent players): a client that makes room after room cannot fill the
  // table. Players behind one address share its rooms.
  std::size_t roomsPerClient = 2;
  std::size_t roomsPerAddress = 16;
  int maxPlayersPerRoom = 8;
  std::size_t maxNameLength = 32;  // player names, bytes
  std::size_t maxRoomNameLength = 64;
  std::size_t maxStringLength = 256;  // string arguments and property values
  std::size_t maxArgs = 8;
  std::size_t maxMethodLength = 64;
  std::size_t maxProperties = 32;  // entries of one room's or player's table
  std::size_t maxPropertyKeyLength = 64;
  std::size_t maxPacketBytes = 4096;      // reliable messages
  std::size_t maxUnreliableBytes = 1200;  // below one datagram
  std::size_t maxVoiceFrameBytes = 512;
  double messagesPerSecond = 300;
  double messageBurst = 600;
  // Bytes as well as messages, per peer and per address (a player's client sends about
  // 12 KB a second at most: its avatar, the master's monsters, voice); over either drops the
  // peer. A room may have at most `roomBytesPerSecond` relayed (a message's size times its
  // receivers): past that its heaviest sender is dropped, so one room's traffic cannot take
  // the server's time from the others.
  double bytesPerSecond = 65536;
  double byteBurst = 131072;
  double addressBytesPerSecond = 262144;
  double addressByteBurst = 524288;
  double roomBytesPerSecond = 2 << 20;
  double roomByteBurst = 4 << 20;
  // What the server sends: a peer with more than `maxQueuedBytes` handed to its transport and
  // not yet taken (unsent, or unacknowledged) does not read what it is sent and is dropped.
  // Replies whose size grows with the server's state (the lobby's room list) cost bytes from a
  // budget per peer and per address; a reply over it waits until the budget has refilled.
  std::size_t maxQueuedBytes = 262144;
  double replyBytesPerSecond = 16384;
  double replyByteBurst = 65536;
  double addressReplyBytesPerSecond = 65536;
  double addressReplyByteBurst = 262144;
  // Refused requests (a room that is full or missing, a rejoin whose token is wrong): each
  // takes one from a budget per peer; over it the peer is dropped. The log names each peer's
  // cause once per `refusalLogSeconds`, with how many came since.
  double refusalsPerSecond = 1;
  double refusalBurst = 10;
  double refusalLogSeconds = 10;
  // Connections not yet welcomed (from their request to their hello), over the whole server,
  // per address and per /24; a handshake must be done in `handshake_ms`, the hello must come
  // within `helloTimeoutSeconds`. The transport's peer slots are max_peers + max_half_open.
  std::size_t maxHalfOpen = 256;
  std::size_t halfOpenPerAddress = 4;
  std::size_t halfOpenPerSubnet = 16;
  uint32_t handshakeMs = 2000;
  // How long one tick may read the socket before it serves what it read.
  double receiveBudgetMs = 3;
  // Voice has a budget of its own inside the one above: a speaker sends 50 frames a second of
  // about 50 bytes, or 100 of about 30 with 10 ms frames. Frames over it are not relayed (the
  // peer stays: a client that stalled may send a burst); only the message rate above drops a
  // peer.
  double voiceFramesPerSecond = 110;
  double voiceFrameBurst = 25;  // half a second of frames held back by a stalled client
  double voiceBytesPerSecond = 8000;
  double voiceByteBurst = 4000;
  std::size_t maxObjectsPerActor = 64;
  std::size_t maxKeptCallsPerRoom = 128;
  std::size_t maxSyncEntries = 32;
  double helloTimeoutSeconds = 3;
  uint32_t peerTimeoutMs = 10000;
  // A master not heard from for this long (its link lost: the transport hears a live one
  // about twice a second) hands its role on at once, long before its time-out; it stays in
  // the room and, if its link comes back, plays on as an ordinary player.
  uint32_t masterSilenceMs = 1500;
  int32_t maxRoomTtlMs = 300000;
  // The longest an empty room may be kept (its `emptyRoomTtl`): an empty room holds a table
  // slot that nobody uses.
  int32_t maxEmptyRoomTtlMs = 10000;
};

// Where a secret is read from at start: a file only its owner may read, or an environment
// variable; never the settings file itself, so that settings can be shared, logged and kept
// in version control while the secret stays out of them.
struct SecretSource {
  std::string file;
  std::string env;
  bool set() const { return !file.empty() || !env.empty(); }
};

// How a shard reaches Redis and proves what it writes there (docs/room-service.md).
struct DirectoryAuth {
  std::string user;       // the Redis ACL user; empty: Redis's default user
  SecretSource password;  // unset: no login (a Redis without a password)
  // The shards' shared secret: every entry a shard writes carries an HMAC-SHA256 made with
  // it, and an entry whose HMAC does not verify is ignored. Required with `redis`.
  SecretSource shardSecret;
  bool tls = false;
  std::string tlsCaFile;      // the CAs that may sign Redis's certificate; empty: the system's
  std::string tlsCertFile;    // this shard's certificate, where Redis asks for one
  std::string tlsKeyFile;     // and its key
  std::string tlsServerName;  // the name Redis's certificate must carry; empty: the host
};

struct ServerConfig {
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 5055;
  std::vector<Application> applications;
  int syncRateHz = 10;
  // The server answers in ticks: what arrives within one tick leaves together, at most one
  // datagram per peer and tick when it fits. A message waits for the end of its tick: half a
  // tick on average, a whole one at worst. 5 ms for the lowest latency, 20 ms for the most
  // players per core.
  int tickMs = 5;
  // How often within a tick the server takes in what arrived (decodes, checks and queues it
  // for the tick's end), so that the tick's end has less to do before it sends. 0 (the
  // default): once, at the tick's start. Each take is an ENet service call, which walks every
  // peer slot; measured on loopback the tick's end is mostly the kernel's sending, so taking
  // early bought no latency and cost up to a tenth more CPU per player (docs/room-service.md).
  int inputMs = 0;
  // Room shards in this process, one thread and one UDP port each (listen.port + i; with port
  // 0 each picks a free one). A room lives on one shard; every shard lists every room and
  // sends a joining client to the shard that holds its room.
  int shards = 1;
  // Where clients of other shards and machines are sent to reach this server's shards; the
  // bind address unless set (and it must be set when binding to every address).
  std::string publicAddress;
  // The room directory that shards share. Empty: in this process only. "host:port": a Redis
  // server, shared by shards on several machines.
  std::string redis;
  std::string redisPrefix = "snowbound:";
  DirectoryAuth redisAuth;
  // A shard that has not renewed its entry for this long counts as gone, its rooms with it.
  int shardTtlMs = 3000;
  // A tick's datagrams are read and sent with one system call per batch (recvmmsg, sendmmsg).
  bool socketBatching = true;
  Limits limits;
  std::map<std::string, TemplateRule, std::less<>> templates;
  std::map<std::string, CallRule, std::less<>> remoteCalls;
  // What the calls claim, checked against the room's state before they are relayed.
  ClaimRules claims;
};

// Strict: unknown keys, keys written twice, wrong types and out-of-range values are errors
// naming the key.
std::optional<ServerConfig> ParseConfig(std::string_view json, std::string* error);
std::optional<ServerConfig> LoadConfig(const std::filesystem::path& file, std::string* error);

// An application id: 36 characters, 8-4-4-4-12 hexadecimal digits.
bool ValidAppId(std::string_view id);

}  // namespace sb::server
