#include "service/client/room_client.h"

#include <algorithm>

namespace sb::client {

using namespace sb::proto;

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
  pending_.push_back(Bye{kCauseDisconnectedByClient});
}

void RoomClient::Send(const ClientMessage& m) {
  std::vector<uint8_t> bytes = Encode(m);
  transport_->Send(ChannelOf(m), bytes.data(), bytes.size());
}

void RoomClient::SendRaw(Channel channel, const std::vector<uint8_t>& bytes) {
  transport_->Send(channel, bytes.data(), bytes.size());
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
  Send(proto::CreateRoom{name, options});
  return true;
}
bool RoomClient::JoinRoom(const std::string& name) {
  if (!Ready(state_)) return false;
  state_ = State::Joining;
  Send(proto::JoinRoom{name});
  return true;
}
bool RoomClient::JoinRandomRoom(uint8_t expectedMaxPlayers) {
  if (!Ready(state_)) return false;
  state_ = State::Joining;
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
  Send(proto::Voice{std::vector<uint8_t>(data, data + size)});
  return true;
}

void RoomClient::Flush() {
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
  for (net::TransportEvent& e : events_) {
    if (state_ == State::Disconnected || state_ == State::Disconnecting) break;
    switch (e.kind) {
      case net::TransportEvent::Kind::Connected:
        Send(Hello{kProtocolVersion, params_.appId, params_.voiceAppId, params_.region,
                   params_.nickName});
        break;
      case net::TransportEvent::Kind::Disconnected:
        Ended(byeReason_.empty()
                  ? (state_ == State::ConnectingToMasterServer ? kCauseServerUnreachable
                                                               : kCauseConnectionLost)
                  : byeReason_,
              handler);
        break;
      case net::TransportEvent::Kind::Received: {
        std::string why;
        auto m = DecodeServer(e.data.data(), e.data.size(), limits_, &why);
        if (!m) {
          transport_->Disconnect();
          Ended("malformed message from the server: " + why, handler);
          break;
        }
        if (auto* bye = std::get_if<Bye>(&*m)) {
          byeReason_ = bye->reason;
          break;
        }
        std::string fault;
        bool taken = Gather(*m, handler, &fault);
        if (!fault.empty()) {
          transport_->Disconnect();
          Ended("malformed message from the server: " + fault, handler);
          break;
        }
        if (taken) break;
        if (auto* s = std::get_if<SyncEvent>(&*m)) {
          auto it = lastSync_.find(s->sender);
          if (it != lastSync_.end() && static_cast<int16_t>(s->sequence - it->second) <= 0) break;
          lastSync_[s->sender] = s->sequence;
        }
        Apply(*m);
        handler(*m);
        break;
      }
    }
  }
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
