// The protocol-level client of the room service: operations, and a mirror of the room kept
// up to date message by message. Used by the world integration, bots and load tools.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/client_state.h"
#include "service/protocol/bundle.h"
#include "service/protocol/messages.h"
#include "service/transport/transport.h"

namespace sb::client {

// The connection states are the ones the game sees.
using State = ::sb::ClientState;

struct ConnectParams {
  std::string host = "127.0.0.1";
  uint16_t port = 5055;
  std::string appId, voiceAppId, region, nickName;
  // 2: voice frames travel two to a packet, halving the datagrams a speaker sends for 20 ms
  // more latency on every other frame.
  int voiceFramesPerPacket = 1;
};

struct PlayerState {
  int32_t actor = 0;
  std::string nickName;
  int32_t number = -1;
  proto::Properties properties;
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

class RoomClient {
 public:
  explicit RoomClient(std::unique_ptr<net::ClientTransport> transport);

  bool Connect(const ConnectParams& params, std::string* error);
  void Disconnect();

  // Each returns false (and sends nothing) when the current state does not allow it.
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
  const net::TransportCounters counters() const { return transport_->counters(); }
  int descriptor() const { return transport_->descriptor(); }

 private:
  bool Forget();
  void Send(const proto::ClientMessage& m);
  void SendPackets(proto::Channel channel);
  void Receive(const uint8_t* data, std::size_t size, const Handler& handler);
  bool Redirect(const proto::JoinElsewhere& m, const Handler& handler);
  // The operation that is repeated on the server a JoinElsewhere named.
  struct Move {
    proto::JoinElsewhere to;
    bool connected = false;
  };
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
  std::vector<std::string> latestCalls_;
  std::array<proto::Bundle, proto::kChannelCount> out_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> heldVoice_;  // the first frame of a pair
  std::chrono::steady_clock::time_point heldSince_;
  std::unique_ptr<Move> move_;
  int hops_ = 0;        // moves since the last operation the application asked for
  int connection_ = 0;  // counts the connections a move left behind
};

}  // namespace sb::client
