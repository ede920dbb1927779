// The room service's messages, client to server and server to client, with their codecs.
//
// Each message's tag, name, channel and fields in wire order stand in one row of its
// direction's table in messages.cpp, which both the encoder and the decoder follow; how to add
// a message is described there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "service/protocol/channel.h"
#include "service/protocol/wire.h"

namespace sb::proto {

using wire::Properties;
using wire::Value;
using wire::Values;

// 2: rejoin with a token, the server's limits, players away. 3: packets may hold several
// messages (bundle.h), latest-value calls, joins redirected to the server that holds the room.
inline constexpr uint16_t kProtocolVersion = 3;

// The secret a player proves who it is with when it comes back to its room.
inline constexpr std::size_t kRejoinTokenBytes = 32;

// Object identities: 1..kIdsPerActor-1 belong to the scene (fixed by scene data); objects a
// player creates get ids in [actor * kIdsPerActor, (actor + 1) * kIdsPerActor).
inline constexpr int32_t kIdsPerActor = 100000;
inline constexpr int32_t kMaxActorNumber = 20000;
inline bool IsSceneViewId(int32_t id) {
  return id > 0 && id < kIdsPerActor;
}
inline int32_t ActorOfViewId(int32_t id) {
  return id / kIdsPerActor;
}

enum class RpcGroup : uint8_t {
  All = 0,                   // runs on the sender inside the send; relayed to the others
  AllBufferedViaServer = 1,  // relayed to everyone, sender included; kept for later joiners
};

struct RoomOptions {
  uint8_t maxPlayers = 0;  // 0: the server's cap
  int32_t playerTtl = 0;   // milliseconds
  int32_t emptyRoomTtl = 0;
  bool isVisible = true;
  bool isOpen = true;
};

struct SyncEntry {
  int32_t viewId = 0;
  Vec3 position;
  Quat rotation;
};

// ---- client to server -------------------------------------------------------------------

struct Hello {
  uint16_t version = kProtocolVersion;
  std::string appId, voiceAppId, region, nickName;
};
struct JoinLobby {};
struct LeaveLobby {};
struct CreateRoom {
  std::string name;
  RoomOptions options;
};
struct JoinRoom {
  std::string name;
};
struct JoinRandomRoom {
  uint8_t expectedMaxPlayers = 0;  // 0: any size
};
struct LeaveRoom {};
struct SetRoomProperties {
  Properties properties;
};
struct SetPlayerProperties {
  int32_t actor = 0;
  Properties properties;
};
struct SetRoomFlags {
  bool isOpen = true;
  bool isVisible = true;
};
struct Rpc {
  int32_t viewId = 0;
  std::string method;
  RpcGroup group = RpcGroup::All;
  Values args;
};
struct Instantiate {
  int32_t viewId = 0;
  std::string templateName;
  Vec3 position;
  Quat rotation;
  uint8_t interestGroup = 0;
};
struct Destroy {
  int32_t viewId = 0;
};
struct Sync {
  uint16_t sequence = 0;
  std::vector<SyncEntry> entries;
};
struct Voice {
  std::vector<uint8_t> frame;
};
// A call to everyone else whose latest value replaces the one before (a look target): it
// travels unreliable and sequenced, so a lost one is replaced by the next instead of holding
// back everything behind it. Only calls the server names in LatestCalls may travel so.
struct RpcLatest {
  int32_t viewId = 0;
  std::string method;
  Values args;
};
// Takes back the slot `actor` held in the room, proven by the token the server issued for it.
struct Rejoin {
  std::string roomName;
  int32_t actor = 0;
  std::vector<uint8_t> token;
};

using ClientMessage =
    std::variant<Hello, JoinLobby, LeaveLobby, CreateRoom, JoinRoom, JoinRandomRoom, LeaveRoom,
                 SetRoomProperties, SetPlayerProperties, SetRoomFlags, Rpc, Instantiate, Destroy,
                 Sync, Voice, RpcLatest, Rejoin>;

// ---- server to client -------------------------------------------------------------------

struct Welcome {
  uint16_t syncRateHz = 10;
};
struct Bye {
  std::string reason;
};
struct JoinedLobby {};
struct LeftLobby {};
struct RoomListEntry {
  std::string name;
  uint8_t playerCount = 0, maxPlayers = 0;
  bool isOpen = true, isVisible = true, removed = false;
};
struct RoomList {
  std::vector<RoomListEntry> rooms;
};
enum class Operation : uint8_t { CreateRoom = 1, JoinRoom = 2, JoinRandomRoom = 3, Rejoin = 4 };
struct OpFailed {
  Operation op = Operation::CreateRoom;
  int16_t code = 0;
  std::string message;
};
struct PlayerInfo {
  int32_t actor = 0;
  std::string nickName;
  int32_t number = -1;
  Properties properties;
};
struct RpcEvent {
  int32_t sender = 0;
  int32_t viewId = 0;
  std::string method;
  Values args;
};
struct InstantiateEvent {
  int32_t creator = 0;
  int32_t viewId = 0;
  std::string templateName;
  Vec3 position;
  Quat rotation;
};
using BatchItem = std::variant<RpcEvent, InstantiateEvent>;
struct Joined {
  std::string roomName;
  RoomOptions options;   // isOpen/isVisible hold the room's current flags
  bool created = false;  // this client created the room
  int32_t localActor = 0;
  int32_t masterActor = 0;
  Properties roomProperties;
  // On the wire the joiner's batch follows this message, so that no message grows with the
  // room: `playerCount` PlayerEntered (every player, the joiner included, in actor order),
  // then `batchCount` RpcEvent and InstantiateEvent (kept calls and live creations, in the
  // order the server received them). The client gathers them into the lists below and
  // hands the whole on at once.
  uint16_t playerCount = 0;
  uint16_t batchCount = 0;
  std::vector<PlayerInfo> players;  // not encoded
  std::vector<BatchItem> batch;     // not encoded
  bool rejoined = false;            // not encoded: the client marks the answer to its Rejoin
};
struct Left {};
struct PlayerEntered {
  PlayerInfo player;
};
struct PlayerLeft {
  int32_t actor = 0;
};
struct MasterSwitched {
  int32_t actor = 0;
};
struct RoomPropertiesChanged {
  int32_t sender = 0;
  Properties properties;
};
struct PlayerPropertiesChanged {
  int32_t actor = 0;
  Properties properties;
};
struct DestroyEvent {
  int32_t viewId = 0;
};
struct SyncEvent {
  int32_t sender = 0;
  uint16_t sequence = 0;
  std::vector<SyncEntry> entries;
};
struct VoiceEvent {
  int32_t actor = 0;
  std::vector<uint8_t> frame;
};
struct RoomFlagsChanged {
  bool isOpen = true;
  bool isVisible = true;
};
struct RpcLatestEvent {
  int32_t sender = 0;
  int32_t viewId = 0;
  std::string method;
  Values args;
};
// After Welcome: the remote calls that travel as RpcLatest (the server's policy marks them).
struct LatestCalls {
  std::vector<std::string> methods;
};
// The answer to a room operation when the room is held by another server (a shard of this
// one, or one on another machine): connect there, say hello, and repeat the operation, which
// is creating `roomName` with `options` when `create`, else joining it by name.
struct JoinElsewhere {
  std::string host;
  uint16_t port = 0;
  std::string roomName;
  bool create = false;
  RoomOptions options;
};
// After a join batch, to the joiner alone, in rooms that keep absent players: the secret that
// takes this slot back after a lost connection. Never logged; a new one after every join.
struct RejoinToken {
  std::vector<uint8_t> token;
};
// After Welcome: what the server refuses, so that a client refuses to send it instead of
// being dropped for it.
struct ServerLimits {
  int32_t maxReliableBytes = 0;  // a whole encoded message on the reliable channel
  uint16_t maxUnreliableBytes = 0;
  uint16_t maxStringLength = 0;  // string arguments and property values
  uint8_t maxArgs = 0;
};
// A player's connection was lost (away) and its slot is kept, or it came back.
struct PlayerAway {
  int32_t actor = 0;
  bool away = true;
};

using ServerMessage =
    std::variant<Welcome, Bye, JoinedLobby, LeftLobby, RoomList, OpFailed, Joined, Left,
                 PlayerEntered, PlayerLeft, MasterSwitched, RoomPropertiesChanged,
                 PlayerPropertiesChanged, RpcEvent, InstantiateEvent, DestroyEvent, SyncEvent,
                 VoiceEvent, RoomFlagsChanged, RpcLatestEvent, LatestCalls, JoinElsewhere,
                 RejoinToken, ServerLimits, PlayerAway>;

// Which channel a message travels on.
Channel ChannelOf(const ClientMessage& m);
Channel ChannelOf(const ServerMessage& m);
// Its name in logs and refusals ("remote call").
const char* NameOf(const ClientMessage& m);
const char* NameOf(const ServerMessage& m);

std::vector<uint8_t> Encode(const ClientMessage& m);
std::vector<uint8_t> Encode(const ServerMessage& m);
void EncodeTo(const ServerMessage& m, std::vector<uint8_t>& out);
void EncodeTo(const ClientMessage& m, std::vector<uint8_t>& out);
// Appends one server message of a known kind, without building a ServerMessage around it,
// and answers the channel it travels on.
template <class M>
Channel EncodeMessage(const M& m, std::vector<uint8_t>& out);

// A message must fill the packet exactly; anything else is refused with a reason.
std::optional<ClientMessage> DecodeClient(const uint8_t* data, std::size_t size,
                                          const wire::DecodeLimits& limits, std::string* error);
std::optional<ServerMessage> DecodeServer(const uint8_t* data, std::size_t size,
                                          const wire::DecodeLimits& limits, std::string* error);

// Decodes client messages into one kept message of each kind, so that steady traffic decodes
// without allocating once strings and lists have grown to the sizes seen. The result stays
// valid until the next Decode.
class ClientDecoder {
 public:
  const ClientMessage* Decode(const uint8_t* data, std::size_t size,
                              const wire::DecodeLimits& limits, std::string* error);

 private:
  std::array<ClientMessage, std::variant_size_v<ClientMessage>> slots_;
};

// Room operation failures (OpFailed::code).
enum FailCode : int16_t {
  kRoomNameTaken = 1,
  kRoomFull = 2,
  kRoomClosed = 3,
  kRoomNotFound = 4,
  kNoMatchFound = 5,
  kInvalidOptions = 6,
  kTooManyRooms = 7,
  kWrongState = 8,
  kRejoinRefused = 9,  // no such slot kept, or not this client's
};

}  // namespace sb::proto
