#include "service/client/network_client.h"

#include <algorithm>

namespace sb {

NetworkClient::NetworkClient(World& world, const TransportFactory& makeTransport)
    : world_(world), client_(makeTransport()) {
  // The protocol client reads the same unscaled world clock that stamps and blends movement here,
  // so changing the game's time scale does not stretch network timing.
  client_.SetClock([this] { return world_.time().unscaledTime(); });
}

// Logs a failed request with the client's own reason. With an empty reason nothing is logged, so
// callers can call this after any failed send.
void NetworkClient::Refused(const std::string& what) {
  if (!client_.refusal().empty()) world_.log().Error("network: " + what + ": " + client_.refusal());
}

NetworkClient& NetworkClient::Install(World& world, const TransportFactory& makeTransport) {
  return world.AddSystem<NetworkClient>(world, makeTransport);
}

ClientState NetworkClient::state() const {
  return client_.state();
}

// Starts a connection from the stored settings. True means only that the attempt began; the
// outcome arrives later as a Welcome or Bye message in Handle.
bool NetworkClient::ConnectUsingSettings() {
  if (nickName_.empty()) {
    world_.log().Error("network: no player name set; not connecting");
    return false;
  }
  client::ConnectParams p;
  p.host = settings_.server;
  p.port = settings_.port;
  p.appId = settings_.appIdRealtime;
  p.voiceAppId = settings_.appIdVoice;
  p.region = settings_.fixedRegion;
  p.nickName = nickName_;
  // Cleared before the attempt, so a cause read later belongs to this connection and not to the
  // one before.
  cause_.clear();
  std::string error;
  if (!client_.Connect(p, &error)) {
    world_.log().Error("network: cannot connect: " + error);
    return false;
  }
  return true;
}

void NetworkClient::Disconnect() {
  if (client_.state() != ClientState::PeerCreated && client_.state() != ClientState::Disconnected) {
    cause_.clear();
    DropTicket();  // a connection ended on purpose: nothing to come back to
  }
  client_.Disconnect();
}

bool NetworkClient::LeaveRoom() {
  if (!client_.LeaveRoom()) return false;
  DropTicket();
  return true;
}

bool NetworkClient::ResumeSlot() {
  if (!tickets_) return false;
  if (client_.state() != ClientState::PeerCreated && client_.state() != ClientState::Disconnected)
    return false;
  std::optional<client::RejoinTicket> t = tickets_->Load();
  if (!t) return false;
  std::string error;
  cause_.clear();
  if (!client_.Resume(*t, &error)) {
    world_.log().Error("network: cannot take the slot in room " + t->room + " back: " + error);
    DropTicket();
    return false;
  }
  nickName_ = t->params.nickName;
  world_.log().Info("network: taking the slot of actor " + std::to_string(t->actor) + " in room " +
                    t->room + " back");
  return true;
}

// The slot held now, kept for a copy that comes after this one (a reloaded page): stored when
// it changes (a new token comes with every return to the room), and again every few seconds,
// so that its end stays within the room's keep time of the last moment this copy was there.
void NetworkClient::KeepTicket() {
  if (!tickets_) return;
  std::optional<client::RejoinTicket> t = client_.ticket();
  if (!t) return;  // between slots, or taking this one back: the stored one stands
  const double now = world_.time().unscaledTime();
  if (kept_ && *kept_ == *t && now - keptAt_ < 5) return;
  tickets_->Save(*t, t->playerTtlMs);
  kept_ = std::move(t);
  keptAt_ = now;
}

void NetworkClient::DropTicket() {
  if (!tickets_) return;
  tickets_->Clear();
  kept_.reset();
}

bool NetworkClient::CreateRoom(std::string_view name, const RoomOptions& o) {
  proto::RoomOptions po;
  // The wire field is one byte, so the value is clamped before the cast: 300 becomes 255, where a
  // bare cast would wrap it to 44, and -5 becomes 0.
  po.maxPlayers = static_cast<uint8_t>(std::clamp(o.maxPlayers, 0, 255));
  po.playerTtl = o.playerTtl;
  po.emptyRoomTtl = o.emptyRoomTtl;
  po.isVisible = o.isVisible;
  po.isOpen = o.isOpen;
  return client_.CreateRoom(std::string(name), po);
}

bool NetworkClient::SetRoomFlags(bool isOpen, bool isVisible) {
  // A client that is not the master gets false at once and nothing is sent.
  return client_.IsMaster() && client_.SetRoomFlags(isOpen, isVisible);
}

// The result points into players_, which Refresh clears and refills. Copy the player if it must
// outlast the next message; null means there is no local entry, as outside a room.
const Player* NetworkClient::LocalPlayer() const {
  for (const Player& p : players_)
    if (p.isLocal) return &p;
  return nullptr;
}

const Player* NetworkClient::FindPlayer(int actor) const {
  for (const Player& p : players_)
    if (p.actorNumber == actor) return &p;
  return nullptr;
}

bool NetworkClient::SetLocalPlayerProperties(const Properties& changed) {
  if (client_.SetLocalPlayerProperties(changed)) return true;
  Refused("player properties not sent");
  return false;
}

bool NetworkClient::SetRoomProperties(const Properties& changed) {
  // Only the case of being in a room without being master is answered here. Outside a room the
  // request goes on to the client, and a refusal from there is logged below.
  if (client_.inRoom() && !client_.IsMaster()) {
    world_.log().Error("network: room properties are set by the master client only");
    return false;
  }
  if (client_.SetRoomProperties(changed)) return true;
  Refused("room properties not sent");
  return false;
}

void NetworkClient::Refresh() {
  // Rebuilds the room and player copies from the client's state. Handle calls this before
  // notifying, so callbacks see the new state; pointers from FindPlayer and LocalPlayer are
  // invalid afterwards.
  players_.clear();
  const client::RoomState* r = client_.room();
  if (!r) {
    room_ = Room{};
    return;
  }
  room_.name = r->name;
  room_.maxPlayers = r->options.maxPlayers;
  room_.isOpen = r->options.isOpen;
  room_.isVisible = r->options.isVisible;
  room_.playerTtl = r->options.playerTtl;
  room_.emptyRoomTtl = r->options.emptyRoomTtl;
  room_.customProperties = r->properties;
  room_.playerCount = static_cast<int>(r->players.size());
  for (const client::PlayerState& p : r->players)
    players_.push_back({p.actor, p.nickName, p.properties, p.number, p.actor == r->localActor,
                        p.actor == r->master, p.away});
}

void NetworkClient::Handle(const proto::ServerMessage& msg) {
  std::visit([&](const auto& m) { On(m); }, msg);
}

bool NetworkClient::SendVoiceFrame(const uint8_t* data, std::size_t size) {
  // Empty and oversized frames are turned away before they reach the client.
  if (size == 0 || size > kMaxFrameBytes) return false;
  return client_.SendVoice(data, size);
}

std::vector<VoiceFrame> NetworkClient::TakeVoiceFrames() {
  return voice_.Take();
}

void NetworkClient::OnDispatch() {
  client_.Service([this](const proto::ServerMessage& m) { Handle(m); });
  if (client_.rejoining() && !wasRejoining_)
    world_.log().Info("network: connection lost; taking the slot in room " + room_.name + " back");
  wasRejoining_ = client_.rejoining();
  Interpolate();
}

void NetworkClient::OnEndOfFrame() {
  SendSync();
  client_.Flush();
  KeepTicket();
}

}  // namespace sb
