// The protocol-level client of the room service: operations, and a mirror of the room kept
// up to date message by message. Used by the world integration, bots and load tools.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/client_state.h"
#include "service/protocol/bundle.h"
#include "service/protocol/messages.h"
#include "service/transport/transport.h"

namespace sb::client {

// The connection states are the ones the game sees.
using State = ::sb::ClientState;

// Why a connection ended when the server's host said that nothing listens on its port.
inline constexpr const char* kCauseServerNotRunning = "the server is not running";

struct ConnectParams {
  std::string host = "127.0.0.1";
  uint16_t port = 5055;
  std::string appId, voiceAppId, region, nickName;
  // 2: voice frames travel two to a packet, halving the datagrams a speaker sends for 20 ms
  // more latency on every other frame.
  int voiceFramesPerPacket = 1;
  bool operator==(const ConnectParams&) const = default;
};

struct PlayerState {
  int32_t actor = 0;
  std::string nickName;
  int32_t number = -1;
  proto::Properties properties;
  bool away = false;  // its connection was lost; the room keeps its slot for a while
};

struct RoomState {
  std::string name;
  proto::RoomOptions options;
  proto::Properties properties;
  std::vector<PlayerState> players;  // actor order
  int32_t master = 0;
  int32_t localActor = 0;
  const PlayerState* Find(int32_t actor) const;
  PlayerState* Find(int32_t actor);
};

// Rejoin: in a room that keeps absent players (`playerTtl` > 0) the server hands the client a
// secret token. When the connection is lost (not ended by either side on purpose) the client
// reconnects by itself, retrying until the room's time-to-live has run out, and takes its
// slot back with the token: same actor number, properties and objects. Meanwhile it stays
// Joined, counts as no master (the room's decisions are another's while it is away), holds
// the reliable messages it is asked to send and drops the unreliable ones. Back in the room,
// the handler sees what changed meanwhile as ordinary messages (players who left or came,
// a new master, changed properties and flags), then one Joined marked `rejoined` with the
// room's live objects and kept calls (kept calls come again: their handlers must bear
// that), and the held messages go out. A refused rejoin ends in Left, connected to the
// master server; a time-to-live run out without a connection ends in Left and Bye. A server
// whose host says it is not running ends it at once (Left, then Bye with
// kCauseServerNotRunning): its rooms went with it.
// What a new copy of this client needs to take back the slot this one holds: where the room
// is, which slot, the secret that proves it, and the settings it came with. A page keeps it
// across its reload (service/client/ticket_store.h).
struct RejoinTicket {
  ConnectParams params;  // host and port: the server that holds the room
  std::string room;
  int32_t actor = 0;
  std::vector<uint8_t> token;  // secret: never logged
  int playerTtlMs = 0;         // how long the room keeps the slot of a player who went
  bool operator==(const RejoinTicket&) const = default;
};

class RoomClient {
 public:
  explicit RoomClient(std::unique_ptr<net::ClientTransport> transport);
  // Seconds on a monotonic clock, for the rejoin's retries (a world passes its own time).
  void SetClock(std::function<double()> clock) { clock_ = std::move(clock); }

  bool Connect(const ConnectParams& params, std::string* error);
  void Disconnect();
  // Connects as `ticket` says and asks for its slot, as a copy that was there before (a page
  // reloaded while its connection was taken for lost). Meanwhile the state is Joining. The
  // outcome: the room's Joined, as at any join, whose objects include the slot's own (its
  // avatar among them); or, the room no longer keeping the slot, an OpFailed of the rejoin
  // and ConnectedToMasterServer; or the connection's end.
  bool Resume(const RejoinTicket& ticket, std::string* error);
  bool resuming() const { return resume_ != nullptr; }
  // The ticket of the slot held now; none outside a room that keeps absent players' slots,
  // before the server's token and while the slot is being taken back.
  std::optional<RejoinTicket> ticket() const;

  // Each returns false (and sends nothing) when the current state does not allow it, or when
  // the server would drop this client for it (`refusal()` says why): room properties and
  // flags from a client that is not master, a creation outside its id range, a removal of
  // another's object by a client that is not master, anything over the server's limits.
  bool JoinLobby();
  bool LeaveLobby();
  bool CreateRoom(const std::string& name, const proto::RoomOptions& options);
  bool JoinRoom(const std::string& name);
  bool JoinRandomRoom(uint8_t expectedMaxPlayers = 0);
  bool LeaveRoom();
  bool SetRoomProperties(const proto::Properties& changed);
  bool SetLocalPlayerProperties(const proto::Properties& changed);
  bool SetRoomFlags(bool isOpen, bool isVisible);
  bool SendRpc(int32_t viewId, const std::string& method, proto::RpcGroup group,
               const proto::Values& args);
  bool SendInstantiate(int32_t viewId, const std::string& templateName, Vec3 position,
                       Quat rotation);
  bool SendDestroy(int32_t viewId);
  bool SendSync(const std::vector<proto::SyncEntry>& entries);
  bool SendVoice(const uint8_t* data, std::size_t size);
  // Sends an already encoded message as it stands, in a packet of its own (tests of the
  // server's checks).
  void SendRaw(proto::Channel channel, const std::vector<uint8_t>& bytes);
  // Whether the server lets `method` travel as a latest value (SendRpc then sends it so).
  bool IsLatestCall(const std::string& method) const;
  // Why the last send was refused here instead of being sent ("" after one that went out).
  const std::string& refusal() const { return refusal_; }
  // What the server said it refuses (zero before its Welcome).
  const proto::ServerLimits& serverLimits() const { return serverLimits_; }

  // Reads what arrived. `handler` sees each message after it was applied to the mirrored
  // state, in the order the server sent them. The end of the connection comes as one
  // proto::Bye with the cause, after a proto::Left when a room was left that way. Stale
  // sync messages (older than one already seen from the same sender) are dropped. A room
  // held by another server is reached without the handler seeing the move: the client
  // connects there and repeats the operation, and the handler sees its outcome.
  using Handler = std::function<void(const proto::ServerMessage&)>;
  void Service(const Handler& handler);
  // Sends what was queued since the last Flush: per channel one packet (several messages in a
  // bundle), so that a frame's messages leave in one datagram.
  void Flush();

  State state() const { return state_; }
  bool inLobby() const { return inLobby_; }
  bool inRoom() const { return room_ != nullptr; }
  const RoomState* room() const { return room_.get(); }
  bool IsMaster() const { return room_ && room_->master == room_->localActor; }
  int32_t localActor() const { return room_ ? room_->localActor : 0; }
  int syncRateHz() const { return syncRateHz_; }
  bool voiceEnabled() const { return !params_.voiceAppId.empty(); }
  const ConnectParams& params() const { return params_; }
  // The connection was lost and the client is taking its room slot back.
  bool rejoining() const { return rejoining_; }
  bool canRejoin() const;
  const net::TransportCounters counters() const { return transport_->counters(); }
  int descriptor() const { return transport_->descriptor(); }

 private:
  void SendPackets(proto::Channel channel);
  void Receive(const uint8_t* data, std::size_t size, const Handler& handler);
  bool Redirect(const proto::JoinElsewhere& m, const Handler& handler);
  // The operation that is repeated on the server a JoinElsewhere named.
  struct Move {
    proto::JoinElsewhere to;
  };
  bool Forget();
  bool Send(const proto::ClientMessage& m);
  bool Refuse(std::string why);
  bool Fits(const proto::ClientMessage& m, const std::vector<uint8_t>& bytes);
  void StartRejoin();
  void TryRejoin();
  void GiveUpRejoin(const Handler& handler, bool connected);
  void Rejoined(proto::Joined whole, const Handler& handler);
  void Lost(const Handler& handler);
  double Now() const;
  void Apply(const proto::ServerMessage& m);
  void Ended(const std::string& cause, const Handler& handler);
  // Folds the messages that follow a Joined into it; true when `m` was taken.
  bool Gather(const proto::ServerMessage& m, const Handler& handler, std::string* fault);

  std::unique_ptr<net::ClientTransport> transport_;
  ConnectParams params_;
  State state_ = State::PeerCreated;
  bool inLobby_ = false;
  std::unique_ptr<RoomState> room_;
  std::string byeReason_;
  int syncRateHz_ = 10;
  uint16_t syncSequence_ = 0;
  std::map<int32_t, uint16_t> lastSync_;  // sender -> last sequence seen
  std::vector<net::TransportEvent> events_;
  std::vector<proto::ServerMessage> pending_;
  std::unique_ptr<proto::Joined> joining_;  // gathering the joiner's batch
  wire::DecodeLimits limits_;
  proto::ServerLimits serverLimits_;
  std::vector<std::string> latestCalls_;
  std::array<proto::Bundle, proto::kChannelCount> out_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> heldVoice_;  // the first frame of a pair
  std::chrono::steady_clock::time_point heldSince_;
  std::unique_ptr<Move> move_;
  int hops_ = 0;          // moves since the last operation the application asked for
  int connection_ = 0;    // counts the connections a move left behind
  std::string roomHost_;  // where the room is: where a rejoin goes
  uint16_t roomPort_ = 0;
  std::string refusal_;
  std::function<double()> clock_;
  // Rejoin.
  std::vector<uint8_t> token_;  // never logged or handed on
  bool rejoining_ = false;
  bool connecting_ = false;  // a rejoin attempt is under way
  double rejoinDeadline_ = 0;
  double nextAttempt_ = 0;
  double retryDelay_ = 0.5;
  int32_t masterBefore_ = 0;
  std::unique_ptr<RejoinTicket> resume_;  // a slot asked for on a new connection
  struct Held {
    proto::Channel channel;
    std::vector<uint8_t> bytes;
  };
  std::vector<Held> held_;  // reliable messages asked for while rejoining
  std::size_t heldBytes_ = 0;
};

}  // namespace sb::client
