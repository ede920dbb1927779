#include "service/client/room_client.h"

#include <algorithm>

namespace sb::client {

using namespace sb::proto;

namespace {
// A packet stays below one datagram, so that none is fragmented.
constexpr std::size_t kPacketBytes = 1200;
constexpr auto kVoiceHold = std::chrono::milliseconds(30);
constexpr int kMaxMoves = 2;
}  // namespace

const PlayerState* RoomState::Find(int32_t actor) const {
  for (const PlayerState& p : players)
    if (p.actor == actor) return &p;
  return nullptr;
}
PlayerState* RoomState::Find(int32_t actor) {
  for (PlayerState& p : players)
    if (p.actor == actor) return &p;
  return nullptr;
}

RoomClient::RoomClient(std::unique_ptr<net::ClientTransport> transport)
    : transport_(std::move(transport)) {
  limits_.maxString = 4096;
  limits_.maxValues = 64;
  limits_.maxProperties = 255;
  limits_.maxListEntries = 4096;
  limits_.maxBytes = 4096;
}

bool RoomClient::Connect(const ConnectParams& params, std::string* error) {
  if (state_ != State::PeerCreated && state_ != State::Disconnected) {
    if (error) *error = "already connected";
    return false;
  }
  params_ = params;
  byeReason_.clear();
  if (!transport_->Connect(params.host, params.port, error)) return false;
  state_ = State::ConnectingToMasterServer;
  return true;
}

// Drops everything of the connection that ended; true when it was in a room.
bool RoomClient::Forget() {
  bool hadRoom = room_ != nullptr;
  room_.reset();
  joining_.reset();
  inLobby_ = false;
  lastSync_.clear();
  latestCalls_.clear();
  for (Bundle& b : out_) b.Clear();
  heldVoice_.clear();
  move_.reset();
  state_ = State::Disconnected;
  return hadRoom;
}

void RoomClient::Disconnect() {
  if (state_ == State::PeerCreated || state_ == State::Disconnected) return;
  transport_->Disconnect();
  // The end is reported by the next Service(), so that callbacks stay in the frame's order;
  // a new connection may start at once.
  bool hadRoom = Forget();
  if (hadRoom) pending_.push_back(Left{});
  pending_.push_back(Bye{"disconnected by the client"});
}

void RoomClient::Send(const ClientMessage& m) {
  scratch_.clear();
  EncodeTo(m, scratch_);
  const Channel channel = ChannelOf(m);
  Bundle& b = out_[static_cast<std::size_t>(channel)];
  if (!b.empty() && b.SizeWith(scratch_.size()) > kPacketBytes) SendPackets(channel);
  if (scratch_.size() > kMaxBundledMessage) {
    transport_->Send(channel, scratch_.data(), scratch_.size());
    return;
  }
  b.Add(scratch_.data(), scratch_.size());
}

void RoomClient::SendPackets(Channel channel) {
  Bundle& b = out_[static_cast<std::size_t>(channel)];
  if (b.empty()) return;
  transport_->Send(channel, b.data(), b.size());
  b.Clear();
}

void RoomClient::SendRaw(Channel channel, const std::vector<uint8_t>& bytes) {
  SendPackets(channel);
  transport_->Send(channel, bytes.data(), bytes.size());
}

bool RoomClient::IsLatestCall(const std::string& method) const {
  return std::find(latestCalls_.begin(), latestCalls_.end(), method) != latestCalls_.end();
}

namespace {
bool Ready(State s) {
  return s == State::ConnectedToMasterServer || s == State::JoinedLobby;
}
}  // namespace

bool RoomClient::JoinLobby() {
  if (!Ready(state_) || inLobby_) return false;
  state_ = State::JoiningLobby;
  Send(proto::JoinLobby{});
  return true;
}
bool RoomClient::LeaveLobby() {
  if (!inLobby_) return false;
  Send(proto::LeaveLobby{});
  return true;
}
bool RoomClient::CreateRoom(const std::string& name, const RoomOptions& options) {
  if (!Ready(state_)) return false;
  state_ = State::Joining;
  hops_ = 0;
  Send(proto::CreateRoom{name, options});
  return true;
}
bool RoomClient::JoinRoom(const std::string& name) {
  if (!Ready(state_)) return false;
  state_ = State::Joining;
  hops_ = 0;
  Send(proto::JoinRoom{name});
  return true;
}
bool RoomClient::JoinRandomRoom(uint8_t expectedMaxPlayers) {
  if (!Ready(state_)) return false;
  state_ = State::Joining;
  hops_ = 0;
  Send(proto::JoinRandomRoom{expectedMaxPlayers});
  return true;
}
bool RoomClient::LeaveRoom() {
  if (state_ != State::Joined) return false;
  state_ = State::Leaving;
  Send(proto::LeaveRoom{});
  return true;
}
bool RoomClient::SetRoomProperties(const Properties& changed) {
  if (state_ != State::Joined || changed.size() > 255) return false;
  Send(proto::SetRoomProperties{changed});
  return true;
}
bool RoomClient::SetLocalPlayerProperties(const Properties& changed) {
  if (state_ != State::Joined || changed.size() > 255) return false;
  Send(proto::SetPlayerProperties{room_->localActor, changed});
  return true;
}
bool RoomClient::SetRoomFlags(bool isOpen, bool isVisible) {
  if (state_ != State::Joined) return false;
  Send(proto::SetRoomFlags{isOpen, isVisible});
  return true;
}
bool RoomClient::SendRpc(int32_t viewId, const std::string& method, RpcGroup group,
                         const Values& args) {
  if (state_ != State::Joined || args.size() > 255) return false;
  if (group == RpcGroup::All && IsLatestCall(method))
    Send(proto::RpcLatest{viewId, method, args});
  else
    Send(proto::Rpc{viewId, method, group, args});
  return true;
}
bool RoomClient::SendInstantiate(int32_t viewId, const std::string& templateName, Vec3 position,
                                 Quat rotation) {
  if (state_ != State::Joined) return false;
  Send(proto::Instantiate{viewId, templateName, position, rotation, 0});
  return true;
}
bool RoomClient::SendDestroy(int32_t viewId) {
  if (state_ != State::Joined) return false;
  Send(proto::Destroy{viewId});
  return true;
}
bool RoomClient::SendSync(const std::vector<SyncEntry>& entries) {
  if (state_ != State::Joined || entries.empty()) return false;
  Send(proto::Sync{++syncSequence_, entries});
  return true;
}
bool RoomClient::SendVoice(const uint8_t* data, std::size_t size) {
  if (state_ != State::Joined || !voiceEnabled() || size == 0) return false;
  if (params_.voiceFramesPerPacket == 2 && heldVoice_.empty()) {
    heldVoice_.assign(data, data + size);
    heldSince_ = std::chrono::steady_clock::now();
    return true;
  }
  if (!heldVoice_.empty()) {
    Send(proto::Voice{std::move(heldVoice_)});
    heldVoice_.clear();
  }
  Send(proto::Voice{std::vector<uint8_t>(data, data + size)});
  return true;
}

void RoomClient::Flush() {
  // A frame whose pair does not come (the speaker stopped) goes alone.
  if (!heldVoice_.empty() && std::chrono::steady_clock::now() - heldSince_ >= kVoiceHold) {
    if (state_ == State::Joined) Send(proto::Voice{std::move(heldVoice_)});
    heldVoice_.clear();
  }
  for (int c = 0; c < kChannelCount; ++c) SendPackets(static_cast<Channel>(c));
  transport_->Flush();
}

void RoomClient::Ended(const std::string& cause, const Handler& handler) {
  if (state_ == State::Disconnected || state_ == State::PeerCreated) return;
  bool hadRoom = Forget();
  if (hadRoom) handler(Left{});
  handler(Bye{cause});
}

void RoomClient::Service(const Handler& handler) {
  std::vector<ServerMessage> pending;
  pending.swap(pending_);
  for (const ServerMessage& m : pending) handler(m);
  if (state_ == State::PeerCreated || state_ == State::Disconnected) return;
  events_.clear();
  transport_->Poll(events_);
  const int connection = connection_;
  for (net::TransportEvent& e : events_) {
    if (state_ == State::Disconnected || state_ == State::Disconnecting) break;
    if (connection_ != connection) break;  // moved on: the rest was the old connection's
    switch (e.kind) {
      case net::TransportEvent::Kind::Connected:
        Send(Hello{kProtocolVersion, params_.appId, params_.voiceAppId, params_.region,
                   params_.nickName});
        break;
      case net::TransportEvent::Kind::Disconnected:
        Ended(!byeReason_.empty() ? byeReason_
              : move_             ? "could not reach the server that holds the room"
              : state_ == State::ConnectingToMasterServer ? "could not reach the server"
                                                          : "connection lost",
              handler);
        break;
      case net::TransportEvent::Kind::Received: {
        std::string why;
        auto each = [&](const uint8_t* data, std::size_t size) {
          if (connection_ == connection) Receive(data, size, handler);
        };
        if (!ForEachMessage(e.data.data(), e.data.size(), each, &why)) {
          transport_->Disconnect();
          Ended("malformed message from the server: " + why, handler);
        }
        break;
      }
    }
  }
}

void RoomClient::Receive(const uint8_t* data, std::size_t size, const Handler& handler) {
  if (state_ == State::Disconnected || state_ == State::Disconnecting ||
      state_ == State::PeerCreated)
    return;
  std::string why;
  auto m = DecodeServer(data, size, limits_, &why);
  if (!m) {
    transport_->Disconnect();
    return Ended("malformed message from the server: " + why, handler);
  }
  if (auto* bye = std::get_if<Bye>(&*m)) {
    byeReason_ = bye->reason;
    return;
  }
  if (auto* l = std::get_if<LatestCalls>(&*m)) {
    latestCalls_ = l->methods;
    return;
  }
  if (auto* j = std::get_if<JoinElsewhere>(&*m)) {
    if (!Redirect(*j, handler)) transport_->Disconnect();
    return;
  }
  if (move_ && std::holds_alternative<Welcome>(*m)) {
    // Arrived where the room is: the operation is repeated here; the application only sees
    // its outcome.
    Apply(*m);
    state_ = State::Joining;
    JoinElsewhere to = std::move(move_->to);
    move_.reset();
    if (to.create)
      Send(proto::CreateRoom{to.roomName, to.options});
    else
      Send(proto::JoinRoom{to.roomName});
    return;
  }
  std::string fault;
  bool taken = Gather(*m, handler, &fault);
  if (!fault.empty()) {
    transport_->Disconnect();
    return Ended("malformed message from the server: " + fault, handler);
  }
  if (taken) return;
  if (auto* s = std::get_if<SyncEvent>(&*m)) {
    auto it = lastSync_.find(s->sender);
    if (it != lastSync_.end() && static_cast<int16_t>(s->sequence - it->second) <= 0) return;
    lastSync_[s->sender] = s->sequence;
  }
  Apply(*m);
  handler(*m);
}

// The room is held by another server: connect there and repeat the operation. False when
// the move cannot be made (the connection is then ended with the reason).
bool RoomClient::Redirect(const JoinElsewhere& m, const Handler& handler) {
  if (state_ != State::Joining || ++hops_ > kMaxMoves) {
    Ended("the server sent this client on to another again and again", handler);
    return false;
  }
  if (inLobby_) {
    inLobby_ = false;
    handler(LeftLobby{});
  }
  transport_->Disconnect();
  ++connection_;
  for (Bundle& b : out_) b.Clear();
  latestCalls_.clear();
  std::string error;
  if (!transport_->Connect(m.host, m.port, &error)) {
    Ended(
        "could not reach the room's server " + m.host + ":" + std::to_string(m.port) + ": " + error,
        handler);
    return false;
  }
  move_ = std::make_unique<Move>();
  move_->to = m;
  return true;
}

bool RoomClient::Gather(const ServerMessage& m, const Handler& handler, std::string* fault) {
  if (auto* j = std::get_if<Joined>(&m)) {
    if (joining_) {
      *fault = "a room joined inside another's batch";
      return true;
    }
    joining_ = std::make_unique<Joined>(*j);
    joining_->players.clear();
    joining_->batch.clear();
  } else if (joining_) {
    if (auto* p = std::get_if<PlayerEntered>(&m);
        p && joining_->players.size() < joining_->playerCount) {
      joining_->players.push_back(p->player);
    } else if (joining_->players.size() == joining_->playerCount &&
               (std::holds_alternative<RpcEvent>(m) ||
                std::holds_alternative<InstantiateEvent>(m))) {
      if (auto* r = std::get_if<RpcEvent>(&m))
        joining_->batch.emplace_back(*r);
      else
        joining_->batch.emplace_back(std::get<InstantiateEvent>(m));
    } else if (ChannelOf(m) == Channel::Reliable) {
      *fault = "the batch of a joined room is incomplete";
      return true;
    } else {
      return true;  // streamed state from before we were complete: stale anyway
    }
  } else {
    return false;
  }
  if (joining_->players.size() < joining_->playerCount ||
      joining_->batch.size() < joining_->batchCount)
    return true;
  ServerMessage whole = std::move(*joining_);
  joining_.reset();
  Apply(whole);
  handler(whole);
  return true;
}

void RoomClient::Apply(const ServerMessage& msg) {
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Welcome>) {
          syncRateHz_ = std::clamp<int>(m.syncRateHz, 1, 60);
          state_ = State::ConnectedToMasterServer;
        } else if constexpr (std::is_same_v<T, JoinedLobby>) {
          inLobby_ = true;
          state_ = State::JoinedLobby;
        } else if constexpr (std::is_same_v<T, LeftLobby>) {
          inLobby_ = false;
          if (state_ == State::JoinedLobby || state_ == State::JoiningLobby)
            state_ = State::ConnectedToMasterServer;
        } else if constexpr (std::is_same_v<T, OpFailed>) {
          if (state_ == State::Joining)
            state_ = inLobby_ ? State::JoinedLobby : State::ConnectedToMasterServer;
        } else if constexpr (std::is_same_v<T, Joined>) {
          room_ = std::make_unique<RoomState>();
          room_->name = m.roomName;
          room_->options = m.options;
          room_->properties = m.roomProperties;
          room_->master = m.masterActor;
          room_->localActor = m.localActor;
          for (const PlayerInfo& p : m.players)
            room_->players.push_back({p.actor, p.nickName, p.number, p.properties});
          std::sort(room_->players.begin(), room_->players.end(),
                    [](const PlayerState& a, const PlayerState& b) { return a.actor < b.actor; });
          lastSync_.clear();
          state_ = State::Joined;
        } else if constexpr (std::is_same_v<T, Left>) {
          room_.reset();
          lastSync_.clear();
          state_ = State::ConnectedToMasterServer;
        } else if constexpr (std::is_same_v<T, PlayerEntered>) {
          if (room_ && !room_->Find(m.player.actor)) {
            room_->players.push_back(
                {m.player.actor, m.player.nickName, m.player.number, m.player.properties});
            std::sort(room_->players.begin(), room_->players.end(),
                      [](const PlayerState& a, const PlayerState& b) { return a.actor < b.actor; });
          }
        } else if constexpr (std::is_same_v<T, PlayerLeft>) {
          if (room_)
            std::erase_if(room_->players, [&](const PlayerState& p) { return p.actor == m.actor; });
          lastSync_.erase(m.actor);
        } else if constexpr (std::is_same_v<T, MasterSwitched>) {
          if (room_) room_->master = m.actor;
        } else if constexpr (std::is_same_v<T, RoomPropertiesChanged>) {
          if (room_)
            for (const auto& [k, v] : m.properties) room_->properties[k] = v;
        } else if constexpr (std::is_same_v<T, PlayerPropertiesChanged>) {
          if (room_)
            if (PlayerState* p = room_->Find(m.actor))
              for (const auto& [k, v] : m.properties) p->properties[k] = v;
        } else if constexpr (std::is_same_v<T, RoomFlagsChanged>) {
          if (room_) {
            room_->options.isOpen = m.isOpen;
            room_->options.isVisible = m.isVisible;
          }
        }
      },
      msg);
}

}  // namespace sb::client
