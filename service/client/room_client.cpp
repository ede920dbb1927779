#include "service/client/room_client.h"

#include <algorithm>

namespace sb::client {

using namespace sb::proto;

namespace {
// A packet stays below one datagram, so that none is fragmented.
constexpr std::size_t kPacketBytes = 1200;
// The longest a single voice frame waits for its pair. Only Flush() checks it, so the wait really
// ends with the first Flush() after 30 ms.
constexpr auto kVoiceHold = std::chrono::milliseconds(30);
// Redirect() counts a move before comparing, and only a fresh create or join resets hops_: two
// moves in a row pass, and the third ends the connection.
constexpr int kMaxMoves = 2;
}  // namespace

// Null when the actor is not in the room. The pointer goes into the players vector, so it is good
// only until a player enters or leaves.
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

namespace {

// What a rejoining client holds back for the room: past this it refuses more.
constexpr std::size_t kMaxHeldMessages = 512;
// Both caps apply. With 262100 bytes held, a message of 44 bytes still fits, reaching 262144
// exactly, and one of 45 is refused.
constexpr std::size_t kMaxHeldBytes = 256 * 1024;

}  // namespace

RoomClient::RoomClient(std::unique_ptr<net::ClientTransport> transport)
    : transport_(std::move(transport)) {
  // These bound what DecodeServer() accepts from the server. The opposite direction is bounded by
  // serverLimits_, which the server sends and Fits() checks.
  limits_.maxString = 4096;
  limits_.maxValues = 64;
  limits_.maxProperties = 255;
  limits_.maxListEntries = 4096;
  limits_.maxBytes = 4096;
  // Seconds from a steady clock, so that setting the system time does not move the rejoin
  // deadline. The voice hold reads steady_clock itself and does not follow clock_.
  clock_ = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

double RoomClient::Now() const {
  return clock_();
}

// True means only that the attempt has begun; the client is connected once Welcome arrives. On
// failure the state stays as it was, so Connect() may be called again.
bool RoomClient::Connect(const ConnectParams& params, std::string* error) {
  if (state_ != State::PeerCreated && state_ != State::Disconnected) {
    if (error) *error = "already connected";
    return false;
  }
  params_ = params;
  roomHost_ = params.host;
  roomPort_ = params.port;
  // Forget() leaves this reason in place. Kept from an earlier connection, it would be reported as
  // the cause of the next loss and would make canRejoin() false.
  byeReason_.clear();
  if (!transport_->Connect(params.host, params.port, error)) return false;
  state_ = State::ConnectingToMasterServer;
  return true;
}

bool RoomClient::Resume(const RejoinTicket& ticket, std::string* error) {
  if (ticket.token.empty() || ticket.room.empty() || ticket.actor <= 0) {
    if (error) *error = "the ticket names no slot";
    return false;
  }
  if (!Connect(ticket.params, error)) return false;
  resume_ = std::make_unique<RejoinTicket>(ticket);
  return true;
}

std::optional<RejoinTicket> RoomClient::ticket() const {
  if (!canRejoin() || rejoining_) return std::nullopt;
  RejoinTicket t;
  t.params = params_;
  t.params.host = roomHost_;
  t.params.port = roomPort_;
  t.room = room_->name;
  t.actor = room_->localActor;
  t.token = token_;
  t.playerTtlMs = room_->options.playerTtl;
  return t;
}

// Drops everything of the connection that ended; true when it was in a room.
bool RoomClient::Forget() {
  bool hadRoom = room_ != nullptr;
  room_.reset();
  joining_.reset();
  inLobby_ = false;
  lastSync_.clear();
  token_.clear();
  rejoining_ = connecting_ = false;
  resume_.reset();
  held_.clear();
  heldBytes_ = 0;
  serverLimits_ = {};
  latestCalls_.clear();
  for (Bundle& b : out_) b.Clear();
  heldVoice_.clear();
  move_.reset();
  state_ = State::Disconnected;
  return hadRoom;
}

void RoomClient::Disconnect() {
  if (state_ == State::PeerCreated || state_ == State::Disconnected) return;
  // What this frame sent goes out before the goodbye (a copy that quits just after it said
  // the match's ending still says it).
  if (!rejoining_) {
    for (int ch = 0; ch < kChannelCount; ++ch) SendPackets(static_cast<Channel>(ch));
    transport_->Flush();
  }
  transport_->Disconnect();
  // The end is reported by the next Service(), so that callbacks stay in the frame's order;
  // a new connection may start at once.
  bool hadRoom = Forget();
  if (hadRoom) pending_.push_back(Left{});
  pending_.push_back(Bye{kCauseDisconnectedByClient});
}

// Returns false so that a caller can refuse and return in one statement. The text stays until
// Send() next accepts a message.
bool RoomClient::Refuse(std::string why) {
  refusal_ = std::move(why);
  return false;
}

// The server drops a peer for what it refuses; refusing here keeps the connection and says why.
bool RoomClient::Fits(const ClientMessage& m, const std::vector<uint8_t>& bytes) {
  const ServerLimits& l = serverLimits_;
  if (l.maxReliableBytes <= 0) return true;  // not told yet
  const bool reliable = ChannelOf(m) == Channel::Reliable;
  const std::size_t cap =
      reliable ? static_cast<std::size_t>(l.maxReliableBytes) : l.maxUnreliableBytes;
  if (bytes.size() > cap)
    return Refuse(std::string(NameOf(m)) + " of " + std::to_string(bytes.size()) +
                  " bytes is over the server's limit of " + std::to_string(cap));
  // Only text is measured; a value of another kind passes whatever it holds.
  auto tooLong = [&](const Value& v) {
    auto* s = std::get_if<std::string>(&v);
    return s && s->size() > l.maxStringLength;
  };
  const Rpc* rpc = std::get_if<Rpc>(&m);
  // RpcLatest is copied into an ordinary Rpc so that one set of checks serves both. It is declared
  // out here because rpc points to it after the branch has ended.
  Rpc asRpc;
  if (auto* latest = std::get_if<RpcLatest>(&m)) {
    asRpc = {latest->viewId, latest->method, RpcGroup::All, latest->args};
    rpc = &asRpc;
  }
  if (rpc) {
    if (rpc->args.size() > l.maxArgs)
      return Refuse("remote call \"" + rpc->method + "\" has " + std::to_string(rpc->args.size()) +
                    " arguments; the server takes " + std::to_string(l.maxArgs));
    for (const Value& v : rpc->args)
      if (tooLong(v))
        return Refuse("a text argument of remote call \"" + rpc->method +
                      "\" is over the server's limit of " + std::to_string(l.maxStringLength) +
                      " bytes");
  }
  const Properties* props = nullptr;
  if (auto* x = std::get_if<proto::SetRoomProperties>(&m)) props = &x->properties;
  if (auto* x = std::get_if<proto::SetPlayerProperties>(&m)) props = &x->properties;
  if (props)
    for (const auto& [k, v] : *props)
      if (tooLong(v))
        return Refuse("property \"" + k + "\" is over the server's limit of " +
                      std::to_string(l.maxStringLength) + " bytes");
  return true;
}

bool RoomClient::Send(const ClientMessage& m) {
  // Encoding comes first because the size limits count encoded bytes. A true result covers four
  // cases: sent, bundled, held for a rejoin, or dropped as unreliable during one.
  std::vector<uint8_t> bytes = Encode(m);
  if (!Fits(m, bytes)) return false;
  refusal_.clear();
  const Channel channel = ChannelOf(m);
  if (rejoining_) {
    if (channel != Channel::Reliable) return true;  // lost, as on a link that is down
    if (held_.size() >= kMaxHeldMessages || heldBytes_ + bytes.size() > kMaxHeldBytes)
      return Refuse("too much to hold while the connection is being restored");
    heldBytes_ += bytes.size();
    held_.push_back({channel, std::move(bytes)});
    return true;
  }
  Bundle& b = out_[static_cast<std::size_t>(channel)];
  // The open bundle leaves before a message that would take it past a packet: at 1200 bytes the
  // message still joins it, at 1201 the bundle is sent and the message starts afresh.
  if (!b.empty() && b.SizeWith(bytes.size()) > kPacketBytes) SendPackets(channel);
  // A message too large for bundling goes out directly as a packet of its own, whatever
  // kPacketBytes says.
  if (bytes.size() > kMaxBundledMessage) {
    transport_->Send(channel, bytes.data(), bytes.size());
    return true;
  }
  b.Add(bytes.data(), bytes.size());
  return true;
}

void RoomClient::SendPackets(Channel channel) {
  Bundle& b = out_[static_cast<std::size_t>(channel)];
  // An empty bundle sends nothing, which lets Flush() call this for each channel without asking
  // first.
  if (b.empty()) return;
  transport_->Send(channel, b.data(), b.size());
  b.Clear();
}

void RoomClient::SendRaw(Channel channel, const std::vector<uint8_t>& bytes) {
  // What is already bundled on this channel goes first, so that the raw bytes do not overtake it.
  SendPackets(channel);
  transport_->Send(channel, bytes.data(), bytes.size());
}

bool RoomClient::IsLatestCall(const std::string& method) const {
  // The list comes from the server and is emptied by Forget() and Redirect(). Until it arrives no
  // method matches, and calls go out as ordinary Rpc messages.
  return std::find(latestCalls_.begin(), latestCalls_.end(), method) != latestCalls_.end();
}

namespace {
// The two states in which no operation is pending. Joining and JoiningLobby are left out, so a
// second operation cannot start before the first is answered.
bool Ready(State s) {
  return s == State::ConnectedToMasterServer || s == State::JoinedLobby;
}
}  // namespace

bool RoomClient::JoinLobby() {
  // Send() is the last condition, so a refused message leaves the state unchanged. The create and
  // join operations below rely on the same order.
  if (!Ready(state_) || inLobby_ || !Send(proto::JoinLobby{})) return false;
  state_ = State::JoiningLobby;
  return true;
}
bool RoomClient::LeaveLobby() {
  // The state is not changed here; Apply() does that when LeftLobby arrives.
  return inLobby_ && Send(proto::LeaveLobby{});
}
bool RoomClient::CreateRoom(const std::string& name, const RoomOptions& options) {
  if (!Ready(state_) || !Send(proto::CreateRoom{name, options})) return false;
  state_ = State::Joining;
  hops_ = 0;
  return true;
}
bool RoomClient::JoinRoom(const std::string& name) {
  if (!Ready(state_) || !Send(proto::JoinRoom{name})) return false;
  state_ = State::Joining;
  hops_ = 0;
  return true;
}
bool RoomClient::JoinRandomRoom(uint8_t expectedMaxPlayers) {
  if (!Ready(state_) || !Send(proto::JoinRandomRoom{expectedMaxPlayers})) return false;
  state_ = State::Joining;
  hops_ = 0;
  return true;
}
bool RoomClient::LeaveRoom() {
  if (state_ != State::Joined) return false;
  if (rejoining_) {
    // Nothing to tell a server we are not connected to: the slot is given up here.
    transport_->Disconnect();
    bool hadRoom = Forget();
    if (hadRoom) pending_.push_back(Left{});
    pending_.push_back(Bye{"left the room while the connection was lost"});
    return true;
  }
  if (!Send(proto::LeaveRoom{})) return false;
  // Leaving is not Joined, so canRejoin() is false from here on: if the connection drops now, the
  // client ends instead of returning to the room it is leaving.
  state_ = State::Leaving;
  return true;
}
bool RoomClient::SetRoomProperties(const Properties& changed) {
  // Nothing is stored locally. room_->properties changes when RoomPropertiesChanged arrives, so a
  // read right after this call still gives the old values.
  if (state_ != State::Joined || changed.size() > 255) return false;
  if (!IsMaster()) return Refuse("room properties are set by the master client");
  return Send(proto::SetRoomProperties{changed});
}
bool RoomClient::SetLocalPlayerProperties(const Properties& changed) {
  return state_ == State::Joined && changed.size() <= 255 &&
         Send(proto::SetPlayerProperties{room_->localActor, changed});
}
bool RoomClient::SetRoomFlags(bool isOpen, bool isVisible) {
  if (state_ != State::Joined) return false;
  if (!IsMaster()) return Refuse("room flags are set by the master client");
  return Send(proto::SetRoomFlags{isOpen, isVisible});
}
bool RoomClient::SendRpc(int32_t viewId, const std::string& method, RpcGroup group,
                         const Values& args) {
  if (state_ != State::Joined || args.size() > 255) return false;
  // RpcLatest carries no group, so only calls to All can take that form; a listed method sent to
  // another group stays an ordinary Rpc.
  if (group == RpcGroup::All && IsLatestCall(method))
    return Send(proto::RpcLatest{viewId, method, args});
  return Send(proto::Rpc{viewId, method, group, args});
}
bool RoomClient::SendInstantiate(int32_t viewId, const std::string& templateName, Vec3 position,
                                 Quat rotation) {
  if (state_ != State::Joined) return false;
  // With ids split by actor, two players can create objects at the same moment without asking the
  // server for an id and still not collide.
  if (IsSceneViewId(viewId) || ActorOfViewId(viewId) != room_->localActor)
    return Refuse("object id " + std::to_string(viewId) + " is not in this player's range");
  return Send(proto::Instantiate{viewId, templateName, position, rotation, 0});
}
bool RoomClient::SendDestroy(int32_t viewId) {
  if (state_ != State::Joined) return false;
  // The owner is read from the id itself, so this works without looking up the object.
  if (ActorOfViewId(viewId) != room_->localActor && !IsMaster())
    return Refuse("objects are removed by their owner or the master client");
  return Send(proto::Destroy{viewId});
}
bool RoomClient::SendSync(const std::vector<SyncEntry>& entries) {
  if (state_ != State::Joined || entries.empty()) return false;
  // The number advances even when the message is dropped during a rejoin. That does no harm, since
  // Receive() asks only whether a number is newer, not whether it is the next one.
  return Send(proto::Sync{++syncSequence_, entries});
}
bool RoomClient::SendVoice(const uint8_t* data, std::size_t size) {
  if (state_ != State::Joined || !voiceEnabled() || size == 0) return false;
  // With two frames per packet the first is held and reported as accepted. When the second comes,
  // both are sent back to back and normally share a bundle. With another setting each frame goes
  // at once.
  if (params_.voiceFramesPerPacket == 2 && heldVoice_.empty()) {
    heldVoice_.assign(data, data + size);
    heldSince_ = std::chrono::steady_clock::now();
    return true;
  }
  if (!heldVoice_.empty()) {
    Send(proto::Voice{std::move(heldVoice_)});
    // A moved-from vector has no specified content, so it is cleared; otherwise the empty() test
    // for the next frame could not be relied on.
    heldVoice_.clear();
  }
  return Send(proto::Voice{std::vector<uint8_t>(data, data + size)});
}

void RoomClient::Flush() {
  // A frame whose pair does not come (the speaker stopped) goes alone.
  if (!heldVoice_.empty() && std::chrono::steady_clock::now() - heldSince_ >= kVoiceHold) {
    // If the room was left while the frame waited, it is dropped.
    if (state_ == State::Joined) Send(proto::Voice{std::move(heldVoice_)});
    heldVoice_.clear();
  }
  // Send() mostly just fills bundles, so without a Flush() after the last Send() of a frame small
  // messages would wait until their bundle ran full.
  for (int ch = 0; ch < kChannelCount; ++ch) SendPackets(static_cast<Channel>(ch));
  transport_->Flush();
}

void RoomClient::Ended(const std::string& cause, const Handler& handler) {
  // Makes a second call do nothing, so one connection is not reported as ended twice. Forget() has
  // already set Disconnected when the handler runs.
  if (state_ == State::Disconnected || state_ == State::PeerCreated) return;
  bool hadRoom = Forget();
  if (hadRoom) handler(Left{});
  handler(Bye{cause});
}

bool RoomClient::canRejoin() const {
  // Needs a room that was fully joined, the token the server gave for it and a time to live above
  // 0. A stated reason rules it out, because then the server ended the connection on purpose.
  return state_ == State::Joined && room_ && !token_.empty() && room_->options.playerTtl > 0 &&
         byeReason_.empty();
}

void RoomClient::StartRejoin() {
  rejoining_ = true;
  connecting_ = false;
  const double now = Now();
  // playerTtl is in milliseconds and the clock in seconds: 10000 gives a deadline 10 seconds from
  // now.
  rejoinDeadline_ = now + room_->options.playerTtl / 1000.0;
  nextAttempt_ = now;
  // The first attempt is due at once. After failures the waits are 0.5, 1, 2 and 4 seconds, then 4
  // each time, until the deadline.
  retryDelay_ = 0.5;
  // Kept so that Rejoined() can compare the real former master with the new one and report a
  // switch only if there was one.
  masterBefore_ = room_->master;
  room_->master = 0;  // while away, the room's decisions are another's
  // While away, a sender's numbers may run so far ahead that the 16-bit comparison in Receive()
  // would take new state for old.
  lastSync_.clear();
  joining_.reset();
}

void RoomClient::TryRejoin() {
  byeReason_.clear();
  std::string error;
  // Back to the server that holds the room, which a move may have made another than the
  // one first connected to.
  connecting_ = transport_->Connect(roomHost_, roomPort_, &error);
  // While connecting_ is true, Service() starts no further attempt. An attempt that fails right
  // here is rescheduled just as Lost() does it.
  if (!connecting_) {
    nextAttempt_ = Now() + retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, 4.0);
  }
}

// connected tells the two endings apart. Without a connection everything ends, with Left and then
// Bye; with one, only the room is lost, and the client can join another at once.
void RoomClient::GiveUpRejoin(const Handler& handler, bool connected) {
  rejoining_ = connecting_ = false;
  held_.clear();
  heldBytes_ = 0;
  token_.clear();
  if (!connected) {
    // A reason given by the server wins over the general one, which covers a deadline that passed
    // in silence.
    std::string cause = byeReason_.empty() ? std::string(kCauseConnectionLost) : byeReason_;
    transport_->Disconnect();
    Ended(cause, handler);
    return;
  }
  // Connected and welcomed, but the room would not take us back: back at the master server.
  room_.reset();
  lastSync_.clear();
  inLobby_ = false;
  state_ = State::ConnectedToMasterServer;
  handler(Left{});
}

// Back in the room: what changed while away is told as the messages that would have told
// it, then the whole room, then what was held goes out.
void RoomClient::Rejoined(Joined whole, const Handler& handler) {
  // This reference is good only until the whole Joined is applied below, which replaces room_.
  RoomState& was = *room_;
  was.master = masterBefore_;
  // The differences are collected first and applied afterwards, because Apply() changes the very
  // players and properties that these loops compare.
  std::vector<ServerMessage> changes;
  for (const PlayerState& p : was.players) {
    bool still = false;
    for (const PlayerInfo& q : whole.players) still |= q.actor == p.actor;
    if (!still) changes.push_back(PlayerLeft{p.actor});
  }
  for (const PlayerInfo& q : whole.players)
    if (!was.Find(q.actor)) changes.push_back(PlayerEntered{q});
  if (whole.masterActor != was.master) changes.push_back(MasterSwitched{whole.masterActor});
  // Holds only new or changed values: from round 1 and map a to round 2 and map a, only round is
  // reported. A key that is gone gets no message here and disappears when the whole room replaces
  // the old one.
  Properties room;
  for (const auto& [k, v] : whole.roomProperties) {
    auto it = was.properties.find(k);
    if (it == was.properties.end() || it->second != v) room[k] = v;
  }
  if (!room.empty()) changes.push_back(RoomPropertiesChanged{0, room});
  for (const PlayerInfo& q : whole.players) {
    const PlayerState* p = was.Find(q.actor);
    // A player who is new here has no old state to compare, and its PlayerEntered already carries
    // its properties.
    if (!p) continue;
    Properties mine;
    for (const auto& [k, v] : q.properties) {
      auto it = p->properties.find(k);
      if (it == p->properties.end() || it->second != v) mine[k] = v;
    }
    if (!mine.empty()) changes.push_back(PlayerPropertiesChanged{q.actor, mine});
  }
  if (whole.options.isOpen != was.options.isOpen ||
      whole.options.isVisible != was.options.isVisible)
    changes.push_back(RoomFlagsChanged{whole.options.isOpen, whole.options.isVisible});
  for (const ServerMessage& m : changes) {
    Apply(m);
    handler(m);
  }
  // Cleared before the handler hears of the return, so that Send() treats what it sends as on a
  // live connection instead of adding it to held_.
  rejoining_ = connecting_ = false;
  whole.rejoined = true;
  ServerMessage m = std::move(whole);
  Apply(m);
  handler(m);
  // Goes straight to the transport in the order it was held, ahead of whatever still waits in the
  // bundles.
  for (const Held& h : held_) transport_->Send(h.channel, h.bytes.data(), h.bytes.size());
  held_.clear();
  heldBytes_ = 0;
}

void RoomClient::Lost(const Handler& handler) {
  if (move_) return Ended("could not reach the server that holds the room", handler);
  if (rejoining_) {
    connecting_ = false;
    // A server that said why it ended this attempt would say it again.
    if (!byeReason_.empty() || Now() >= rejoinDeadline_) return GiveUpRejoin(handler, false);
    nextAttempt_ = Now() + retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, 4.0);
    return;
  }
  if (canRejoin()) return StartRejoin();
  Ended(byeReason_.empty() ? (state_ == State::ConnectingToMasterServer ? kCauseServerUnreachable
                                                                        : kCauseConnectionLost)
                           : byeReason_,
        handler);
}

void RoomClient::Service(const Handler& handler) {
  std::vector<ServerMessage> pending;
  pending.swap(pending_);
  for (const ServerMessage& m : pending) handler(m);
  if (state_ == State::PeerCreated || state_ == State::Disconnected) return;
  if (rejoining_ && !connecting_) {
    if (Now() >= rejoinDeadline_) return GiveUpRejoin(handler, false);
    if (Now() >= nextAttempt_) TryRejoin();
  }
  events_.clear();
  transport_->Poll(events_);
  const int connection = connection_;
  for (net::TransportEvent& e : events_) {
    if (state_ == State::Disconnected || state_ == State::Disconnecting) break;
    if (connection_ != connection) break;  // moved on: the rest was the old connection's
    switch (e.kind) {
      case net::TransportEvent::Kind::Connected: {
        std::vector<uint8_t> hello = Encode(Hello{
            kProtocolVersion, params_.appId, params_.voiceAppId, params_.region, params_.nickName});
        transport_->Send(Channel::Reliable, hello.data(), hello.size());
        if (rejoining_) {
          std::vector<uint8_t> back = Encode(proto::Rejoin{room_->name, room_->localActor, token_});
          transport_->Send(Channel::Reliable, back.data(), back.size());
        } else if (resume_) {
          std::vector<uint8_t> back =
              Encode(proto::Rejoin{resume_->room, resume_->actor, resume_->token});
          transport_->Send(Channel::Reliable, back.data(), back.size());
        }
        break;
      }
      case net::TransportEvent::Kind::Disconnected:
        // Nothing listens where the server was: it is not running, and a rejoin would fail.
        if (e.refused && byeReason_.empty()) byeReason_ = kCauseServerNotRunning;
        Lost(handler);
        break;
      case net::TransportEvent::Kind::Received: {
        std::string why;
        auto each = [&](const uint8_t* data, std::size_t size) {
          if (connection_ == connection) Receive(data, size, handler);
        };
        if (!ForEachMessage(e.data.data(), e.data.size(), each, &why)) {
          transport_->Disconnect();
          rejoining_ = false;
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
    rejoining_ = false;
    return Ended("malformed message from the server: " + why, handler);
  }
  if (auto* bye = std::get_if<Bye>(&*m)) {
    byeReason_ = bye->reason;
    return;
  }
  if (auto* t = std::get_if<RejoinToken>(&*m)) {
    token_ = t->token;  // kept to ourselves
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
  if (resume_) {
    if (std::holds_alternative<Welcome>(*m)) {
      Apply(*m);
      state_ = State::Joining;  // the slot was asked for with the hello: not at the master
      return;
    }
    if (auto* f = std::get_if<OpFailed>(&*m); f && f->op == Operation::Rejoin) {
      resume_.reset();
      state_ = State::ConnectedToMasterServer;
      handler(*m);
      return;
    }
    if (std::holds_alternative<Joined>(*m)) resume_.reset();
  }
  if (rejoining_) {
    if (auto* w = std::get_if<Welcome>(&*m)) {
      syncRateHz_ = std::clamp<int>(w->syncRateHz, 1, 60);
      return;  // still in the room as far as the game knows
    }
    if (auto* f = std::get_if<OpFailed>(&*m); f && f->op == Operation::Rejoin)
      return GiveUpRejoin(handler, true);
  }
  std::string fault;
  bool taken = Gather(*m, handler, &fault);
  if (!fault.empty()) {
    transport_->Disconnect();
    rejoining_ = false;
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
  // A move makes sense only as the answer to a pending create or join, so in another state it ends
  // the connection too.
  if (state_ != State::Joining || ++hops_ > kMaxMoves) {
    Ended("the server sent this client on to another again and again", handler);
    return false;
  }
  if (inLobby_) {
    // The lobby belonged to the server being left, so the application is told before the move. The
    // state stays Joining.
    inLobby_ = false;
    handler(LeftLobby{});
  }
  transport_->Disconnect();
  ++connection_;
  // Bundled bytes, the list of latest calls and the limits all belong to the old server; the new
  // one sends its own.
  for (Bundle& b : out_) b.Clear();
  latestCalls_.clear();
  serverLimits_ = {};
  std::string error;
  if (!transport_->Connect(m.host, m.port, &error)) {
    Ended(
        "could not reach the room's server " + m.host + ":" + std::to_string(m.port) + ": " + error,
        handler);
    return false;
  }
  // Set only once the new connection has begun. While it is set, Receive() waits for Welcome to
  // repeat the operation.
  move_ = std::make_unique<Move>();
  move_->to = m;
  // Remembered for TryRejoin(), which must return to the server that holds the room.
  roomHost_ = m.host;
  roomPort_ = m.port;
  return true;
}

// Joined announces how many players and batch messages follow. They are collected so that the
// handler gets the room whole, in one message. False means that the message is not part of a
// batch; true means it was consumed here or set fault.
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
  // Runs after Joined itself too, so a room with both counts at 0 is complete at once. With 2
  // players and a batch of 1, it completes on the fourth message.
  if (joining_->players.size() < joining_->playerCount ||
      joining_->batch.size() < joining_->batchCount)
    return true;
  Joined done = std::move(*joining_);
  // Released before the handler runs, so that the next message is no longer read as part of this
  // batch.
  joining_.reset();
  if (rejoining_) {
    Rejoined(std::move(done), handler);
    return true;
  }
  ServerMessage whole = std::move(done);
  Apply(whole);
  handler(whole);
  return true;
}

// Changes only this client's own state and calls no handler, so Receive(), Gather() and Rejoined()
// can each apply first and notify afterwards. A message without a branch here changes nothing.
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
          // A LeftLobby that arrives during another operation, such as Joining, must not undo that
          // state.
          if (state_ == State::JoinedLobby || state_ == State::JoiningLobby)
            state_ = State::ConnectedToMasterServer;
        } else if constexpr (std::is_same_v<T, OpFailed>) {
          // Falls back to where the create or join started, which inLobby_ still records.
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
          // Sorted by actor, so the order does not depend on when players were announced.
          std::sort(room_->players.begin(), room_->players.end(),
                    [](const PlayerState& a, const PlayerState& b) { return a.actor < b.actor; });
          lastSync_.clear();
          state_ = State::Joined;
        } else if constexpr (std::is_same_v<T, Left>) {
          room_.reset();
          lastSync_.clear();
          // Without the token canRejoin() stays false, so a room left on purpose is not rejoined.
          token_.clear();
          state_ = State::ConnectedToMasterServer;
        } else if constexpr (std::is_same_v<T, PlayerEntered>) {
          // A player who is already listed is ignored, so a repeated message makes no duplicate.
          if (room_ && !room_->Find(m.player.actor)) {
            room_->players.push_back(
                {m.player.actor, m.player.nickName, m.player.number, m.player.properties});
            std::sort(room_->players.begin(), room_->players.end(),
                      [](const PlayerState& a, const PlayerState& b) { return a.actor < b.actor; });
          }
        } else if constexpr (std::is_same_v<T, PlayerLeft>) {
          if (room_)
            std::erase_if(room_->players, [&](const PlayerState& p) { return p.actor == m.actor; });
          // A forgotten sender starts afresh: the first state that arrives under this actor is
          // accepted whatever its number.
          lastSync_.erase(m.actor);
        } else if constexpr (std::is_same_v<T, MasterSwitched>) {
          if (room_) room_->master = m.actor;
        } else if constexpr (std::is_same_v<T, RoomPropertiesChanged>) {
          // Merges the changed keys and leaves the others as they are.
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
        } else if constexpr (std::is_same_v<T, ServerLimits>) {
          serverLimits_ = m;
        } else if constexpr (std::is_same_v<T, PlayerAway>) {
          // An away player stays in the list; only PlayerLeft removes it.
          if (room_)
            if (PlayerState* p = room_->Find(m.actor)) p->away = m.away;
        }
      },
      msg);
}

}  // namespace sb::client
