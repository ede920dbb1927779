#include "service/client/network_client.h"

#include <algorithm>

namespace sb {

using proto::BatchItem;
using proto::Bye;
using proto::DestroyEvent;
using proto::InstantiateEvent;
using proto::Joined;
using proto::JoinedLobby;
using proto::kIdsPerActor;
using proto::Left;
using proto::LeftLobby;
using proto::MasterSwitched;
using proto::Operation;
using proto::OpFailed;
using proto::PlayerEntered;
using proto::PlayerLeft;
using proto::PlayerPropertiesChanged;
using proto::RoomFlagsChanged;
using proto::RoomList;
using proto::RoomListEntry;
using proto::RoomPropertiesChanged;
using proto::RpcEvent;
using proto::RpcGroup;
using proto::ServerMessage;
using proto::SyncEntry;
using proto::SyncEvent;
using proto::VoiceEvent;
using proto::Welcome;

NetworkClient::NetworkClient(World& world, const TransportFactory& makeTransport)
    : world_(world), client_(makeTransport()) {
  client_.SetClock([this] { return world_.time().unscaledTime(); });
}

void NetworkClient::Refused(const std::string& what) {
  if (!client_.refusal().empty()) world_.log().Error("network: " + what + ": " + client_.refusal());
}

NetworkClient& NetworkClient::Install(World& world, const TransportFactory& makeTransport) {
  return world.AddSystem<NetworkClient>(world, makeTransport);
}

ClientState NetworkClient::state() const {
  return client_.state();
}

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
  po.maxPlayers = static_cast<uint8_t>(std::clamp(o.maxPlayers, 0, 255));
  po.playerTtl = o.playerTtl;
  po.emptyRoomTtl = o.emptyRoomTtl;
  po.isVisible = o.isVisible;
  po.isOpen = o.isOpen;
  return client_.CreateRoom(std::string(name), po);
}

bool NetworkClient::SetRoomFlags(bool isOpen, bool isVisible) {
  return client_.IsMaster() && client_.SetRoomFlags(isOpen, isVisible);
}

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
  if (client_.inRoom() && !client_.IsMaster()) {
    world_.log().Error("network: room properties are set by the master client only");
    return false;
  }
  if (client_.SetRoomProperties(changed)) return true;
  Refused("room properties not sent");
  return false;
}

// ---- identities and objects -------------------------------------------------------------

NetworkIdentity* NetworkClient::FindIdentity(int viewId) {
  auto it = created_.find(viewId);
  if (it != created_.end()) return it->second;
  auto s = scene_.find(viewId);
  if (s != scene_.end() && !s->second->destroyed()) return s->second;
  // Scene identities are found by a scan over every object, inactive ones included.
  scene_.clear();
  for (GameObject* root : world_.Roots())
    for (NetworkIdentity* id : root->GetComponentsInChildren<NetworkIdentity>(true))
      if (id->creatorActor == 0 && id->viewId > 0) scene_.emplace(id->viewId, id);
  s = scene_.find(viewId);
  return s == scene_.end() ? nullptr : s->second;
}

NetworkIdentity& NetworkClient::Attach(GameObject& obj, int32_t viewId, int32_t creator,
                                       std::string_view templateName) {
  NetworkIdentity* id = obj.GetComponent<NetworkIdentity>();
  if (!id) id = &obj.AddComponent<NetworkIdentity>();
  id->viewId = viewId;
  id->creatorActor = creator;
  id->templateName = std::string(templateName);
  created_[viewId] = id;
  return *id;
}

int32_t NetworkClient::AllocateViewId() {
  int32_t base = client_.localActor() * kIdsPerActor;
  for (int tries = 0; tries < kIdsPerActor - 1; ++tries) {
    int32_t n = nextLocalId_;
    nextLocalId_ = nextLocalId_ % (kIdsPerActor - 1) + 1;
    if (!created_.count(base + n)) return base + n;
  }
  return 0;
}

GameObject* NetworkClient::Instantiate(std::string_view templateName, Vec3 position, Quat rotation,
                                       int group) {
  std::string name(templateName);
  if (!client_.inRoom()) {
    world_.log().Error("network: cannot create '" + name + "' outside a room");
    return nullptr;
  }
  if (group != 0) {
    world_.log().Error("network: only interest group 0 is served");
    return nullptr;
  }
  if (!world_.HasTemplate(name)) {
    world_.log().Error("network: no template named '" + name + "'");
    return nullptr;
  }
  int32_t viewId = AllocateViewId();
  if (!viewId) {
    world_.log().Error("network: no free object id left");
    return nullptr;
  }
  GameObject* obj = nullptr;
  world_.Build([&] {
    obj = world_.Instantiate(name, position, rotation);
    if (obj) Attach(*obj, viewId, client_.localActor(), name);
  });
  if (obj) {
    if (client_.rejoining()) madeWhileAway_.insert(viewId);
    if (!client_.SendInstantiate(viewId, name, position, rotation))
      Refused("'" + name + "' not created elsewhere");
  }
  return obj;
}

void NetworkClient::CreateRemote(const InstantiateEvent& e) {
  if (created_.count(e.viewId)) return;
  if (!world_.HasTemplate(e.templateName)) {
    world_.log().Error("network: object " + std::to_string(e.viewId) + " of unknown template '" +
                       e.templateName + "' not created");
    return;
  }
  world_.Build([&] {
    GameObject* obj = world_.Instantiate(e.templateName, e.position, e.rotation);
    if (!obj) return;
    NetworkIdentity& id = Attach(*obj, e.viewId, e.creator, e.templateName);
    // Ours, yet made by a copy before this one: a slot taken back after a reload.
    id.restored = e.creator == client_.localActor();
  });
}

bool NetworkClient::Destroy(GameObject& obj) {
  NetworkIdentity* id = obj.GetComponent<NetworkIdentity>();
  if (!id || id->creatorActor == 0 || !created_.count(id->viewId)) {
    world_.log().Error("network: '" + obj.name() + "' was not created through the network");
    return false;
  }
  if (client_.inRoom() && id->creatorActor != client_.localActor() && !client_.IsMaster()) {
    world_.log().Error("network: '" + obj.name() + "' belongs to another player");
    return false;
  }
  client_.SendDestroy(id->viewId);
  created_.erase(id->viewId);
  world_.Destroy(obj);
  return true;
}

void NetworkClient::OnObjectDestroyed(GameObject& obj) {
  for (NetworkIdentity* id : obj.GetComponents<NetworkIdentity>()) {
    if (id->creatorActor == 0) {
      scene_.erase(id->viewId);
      continue;
    }
    auto it = created_.find(id->viewId);
    if (it == created_.end() || it->second != id) continue;
    created_.erase(it);
    // An object of ours removed here (a timed removal, say) is removed everywhere.
    if (client_.inRoom() && id->creatorActor == client_.localActor())
      client_.SendDestroy(id->viewId);
  }
}

void NetworkClient::RemoveObjectsOf(int32_t actor, bool everyone) {
  std::vector<NetworkIdentity*> doomed;
  for (auto& [vid, id] : created_)
    if (everyone || id->creatorActor == actor) doomed.push_back(id);
  for (NetworkIdentity* id : doomed) {
    created_.erase(id->viewId);
    world_.Destroy(id->gameObject());
  }
}

// ---- remote calls -----------------------------------------------------------------------

void NetworkClient::Execute(int32_t viewId, const std::string& method, const Args& args) {
  NetworkIdentity* id = FindIdentity(viewId);
  if (!id) {
    world_.log().Error("network: remote call '" + method + "' for unknown object " +
                       std::to_string(viewId) + " dropped");
    return;
  }
  GameObject& obj = id->gameObject();
  bool named = false;
  for (auto& c : obj.components())
    if (!c->destroyed())
      for (auto& h : c->handlers()) named |= h.name == method;
  if (!named) {
    world_.log().Error("network: '" + obj.name() + "' has no handler for remote call '" + method +
                       "'");
    return;
  }
  obj.SendMessage(method, args);
}

bool NetworkClient::RPC(NetworkIdentity& target, std::string_view method, RpcTarget group,
                        const Args& args) {
  std::string name(method);
  if (!client_.inRoom()) {
    // Without a room the call is this client's alone, as for an object of its own.
    Execute(target.viewId, name, args);
    return true;
  }
  if (target.viewId <= 0) {
    world_.log().Error("network: remote call '" + name + "' on '" + target.gameObject().name() +
                       "', which has no network id");
    return false;
  }
  RpcGroup g = group == RpcTarget::All ? RpcGroup::All : RpcGroup::AllBufferedViaServer;
  if (!client_.SendRpc(target.viewId, name, g, args)) {
    Refused("remote call '" + name + "' not sent");
    return false;
  }
  if (g == RpcGroup::All) {
    // The sender runs it inside the send; it was queued first so that calls its handler
    // makes reach the others after it.
    GameObject& obj = target.gameObject();
    bool named = false;
    for (auto& c : obj.components())
      if (!c->destroyed())
        for (auto& h : c->handlers()) named |= h.name == name;
    if (named)
      obj.SendMessage(name, args);
    else
      world_.log().Error("network: '" + obj.name() + "' has no handler for remote call '" + name +
                         "'");
  }
  return true;
}

// ---- object sync ------------------------------------------------------------------------

void NetworkClient::ApplySync(const SyncEvent& e) {
  double now = world_.time().unscaledTime();
  for (const SyncEntry& s : e.entries) {
    NetworkIdentity* id = FindIdentity(s.viewId);
    if (!id || id->OwnerActor() != e.sender) continue;
    NetworkTransform* t = id->GetComponent<NetworkTransform>();
    if (!t) continue;
    if (t->received > 0 && static_cast<int16_t>(e.sequence - t->lastSequence) <= 0) continue;
    t->lastSequence = e.sequence;
    t->previous = t->received ? t->latest : NetworkTransform::State{s.position, s.rotation, now};
    t->latest = {s.position, s.rotation, now};
    ++t->received;
    if (t->received == 1) {
      if (t->syncPosition) t->transform().SetPosition(s.position);
      if (t->syncRotation) t->transform().SetRotation(s.rotation);
    }
  }
}

void NetworkClient::Interpolate() {
  if (!client_.inRoom()) return;
  double now = world_.time().unscaledTime();
  double interval = 1.0 / client_.syncRateHz();
  for (NetworkTransform* t : world_.FindObjectsOfType<NetworkTransform>()) {
    if (t->received < 2) continue;
    NetworkIdentity* id = t->GetComponent<NetworkIdentity>();
    if (!id || id->IsMine()) continue;
    float a = static_cast<float>(std::clamp((now - t->latest.time) / interval, 0.0, 1.0));
    if (t->syncPosition)
      t->transform().SetPosition(Lerp(t->previous.position, t->latest.position, a));
    if (t->syncRotation)
      t->transform().SetRotation(Slerp(t->previous.rotation, t->latest.rotation, a));
  }
}

void NetworkClient::SendSync() {
  if (!client_.inRoom()) return;
  double now = world_.time().unscaledTime();
  if (now - lastSyncSent_ + 1e-9 < 1.0 / client_.syncRateHz()) return;
  lastSyncSent_ = now;
  std::vector<SyncEntry> batch;
  for (NetworkTransform* t : world_.FindObjectsOfType<NetworkTransform>()) {
    if (!t->enabled()) continue;
    NetworkIdentity* id = t->GetComponent<NetworkIdentity>();
    if (!id || id->viewId <= 0 || !id->IsMine()) continue;
    batch.push_back(
        {id->viewId, t->transform().position(), t->transform().rotation().Normalized()});
    if (batch.size() == 32) {
      client_.SendSync(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) client_.SendSync(batch);
}

// ---- voice ------------------------------------------------------------------------------

bool NetworkClient::SendVoiceFrame(const uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxFrameBytes) return false;
  return client_.SendVoice(data, size);
}

std::vector<VoiceFrame> NetworkClient::TakeVoiceFrames() {
  std::vector<VoiceFrame> out(std::make_move_iterator(voice_.begin()),
                              std::make_move_iterator(voice_.end()));
  voice_.clear();
  return out;
}

// ---- the frame --------------------------------------------------------------------------

void NetworkClient::Refresh() {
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

template <class F>
void NetworkClient::Notify(F&& f) {
  for (NetworkCallbacks* cb : world_.FindObjectsOfType<NetworkCallbacks>()) {
    auto* c = dynamic_cast<Component*>(cb);
    if (c && !c->destroyed() && c->isActiveAndEnabled()) f(*cb);
  }
}

void NetworkClient::Handle(const ServerMessage& msg) {
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Welcome>) {
          Notify([](NetworkCallbacks& c) { c.OnConnectedToMaster(); });
        } else if constexpr (std::is_same_v<T, Bye>) {
          world_.log().Info("network: disconnected: " + m.reason);
          DropTicket();
          if (m.reason != kCauseDisconnectedByClient) cause_ = m.reason;
          Notify([&](NetworkCallbacks& c) { c.OnDisconnected(m.reason); });
        } else if constexpr (std::is_same_v<T, JoinedLobby>) {
          Notify([](NetworkCallbacks& c) { c.OnJoinedLobby(); });
        } else if constexpr (std::is_same_v<T, LeftLobby>) {
          Notify([](NetworkCallbacks& c) { c.OnLeftLobby(); });
        } else if constexpr (std::is_same_v<T, RoomList>) {
          std::vector<RoomInfo> rooms;
          for (const RoomListEntry& e : m.rooms)
            rooms.push_back(
                {e.name, e.playerCount, e.maxPlayers, e.isOpen, e.isVisible, e.removed});
          Notify([&](NetworkCallbacks& c) { c.OnRoomListUpdate(rooms); });
        } else if constexpr (std::is_same_v<T, OpFailed>) {
          world_.log().Info("network: " + m.message);
          if (m.op == Operation::Rejoin) {
            // The room no longer keeps the slot a reloaded page asked for: start over.
            DropTicket();
            Disconnect();
            return;
          }
          Notify([&](NetworkCallbacks& c) {
            if (m.op == Operation::CreateRoom) c.OnCreateRoomFailed(m.code, m.message);
            if (m.op == Operation::JoinRoom) c.OnJoinRoomFailed(m.code, m.message);
            if (m.op == Operation::JoinRandomRoom) c.OnJoinRandomFailed(m.code, m.message);
          });
        } else if constexpr (std::is_same_v<T, Joined>) {
          Refresh();
          if (m.rejoined) return Reconcile(m);
          nextLocalId_ = 1;
          if (m.created) Notify([](NetworkCallbacks& c) { c.OnCreatedRoom(); });
          Notify([](NetworkCallbacks& c) { c.OnJoinedRoom(); });
          Notify([](NetworkCallbacks& c) { c.OnPlayerNumberingChanged(); });
          for (const BatchItem& item : m.batch) {
            if (auto* call = std::get_if<RpcEvent>(&item))
              Execute(call->viewId, call->method, call->args);
            else
              CreateRemote(std::get<InstantiateEvent>(item));
          }
        } else if constexpr (std::is_same_v<T, Left>) {
          DropTicket();
          Refresh();
          RemoveObjectsOf(0, true);
          madeWhileAway_.clear();
          voice_.clear();
          Notify([](NetworkCallbacks& c) { c.OnLeftRoom(); });
          // Leaving a room returns to the master server, which counts as connecting to it.
          if (client_.state() == client::State::ConnectedToMasterServer)
            Notify([](NetworkCallbacks& c) { c.OnConnectedToMaster(); });
        } else if constexpr (std::is_same_v<T, PlayerEntered>) {
          Refresh();
          if (const Player* p = FindPlayer(m.player.actor)) {
            Player copy = *p;
            Notify([&](NetworkCallbacks& c) { c.OnPlayerEnteredRoom(copy); });
          }
          Notify([](NetworkCallbacks& c) { c.OnPlayerNumberingChanged(); });
        } else if constexpr (std::is_same_v<T, PlayerLeft>) {
          const Player* before = FindPlayer(m.actor);
          Player gone = before ? *before : Player{m.actor};
          gone.isMasterClient = false;
          Refresh();
          RemoveObjectsOf(m.actor, false);
          Notify([&](NetworkCallbacks& c) { c.OnPlayerLeftRoom(gone); });
          Notify([](NetworkCallbacks& c) { c.OnPlayerNumberingChanged(); });
        } else if constexpr (std::is_same_v<T, MasterSwitched>) {
          Refresh();
          if (const Player* p = FindPlayer(m.actor)) {
            Player copy = *p;
            Notify([&](NetworkCallbacks& c) { c.OnMasterClientSwitched(copy); });
          }
        } else if constexpr (std::is_same_v<T, RoomPropertiesChanged>) {
          Refresh();
          Properties changed = m.properties;
          Notify([&](NetworkCallbacks& c) { c.OnRoomPropertiesUpdate(changed); });
        } else if constexpr (std::is_same_v<T, PlayerPropertiesChanged>) {
          Refresh();
          if (const Player* p = FindPlayer(m.actor)) {
            Player copy = *p;
            Properties changed = m.properties;
            Notify([&](NetworkCallbacks& c) { c.OnPlayerPropertiesUpdate(copy, changed); });
          }
        } else if constexpr (std::is_same_v<T, RoomFlagsChanged> ||
                             std::is_same_v<T, proto::PlayerAway>) {
          Refresh();
        } else if constexpr (std::is_same_v<T, RpcEvent>) {
          Execute(m.viewId, m.method, m.args);
        } else if constexpr (std::is_same_v<T, proto::RpcLatestEvent>) {
          // Unordered with the reliable stream: it may come before the object it is for
          // exists here, and the next one replaces it anyway.
          if (FindIdentity(m.viewId)) Execute(m.viewId, m.method, m.args);
        } else if constexpr (std::is_same_v<T, InstantiateEvent>) {
          CreateRemote(m);
        } else if constexpr (std::is_same_v<T, DestroyEvent>) {
          auto it = created_.find(m.viewId);
          if (it != created_.end()) {
            NetworkIdentity* id = it->second;
            created_.erase(it);
            world_.Destroy(id->gameObject());
          }
        } else if constexpr (std::is_same_v<T, SyncEvent>) {
          ApplySync(m);
        } else if constexpr (std::is_same_v<T, VoiceEvent>) {
          if (voice_.size() >= kMaxQueuedFrames) voice_.pop_front();
          voice_.push_back({m.actor, m.frame});
        }
      },
      msg);
}

// Back in the room after a lost connection: objects made or removed meanwhile are made or
// removed here, and the kept calls run again.
void NetworkClient::Reconcile(const Joined& m) {
  std::unordered_set<int32_t> live;
  for (const BatchItem& item : m.batch)
    if (auto* e = std::get_if<InstantiateEvent>(&item)) live.insert(e->viewId);
  std::vector<NetworkIdentity*> gone;
  for (auto& [vid, id] : created_)
    if (!live.count(vid) && !madeWhileAway_.count(vid)) gone.push_back(id);
  for (NetworkIdentity* id : gone) {
    created_.erase(id->viewId);
    world_.Destroy(id->gameObject());
  }
  madeWhileAway_.clear();
  for (const BatchItem& item : m.batch) {
    if (auto* call = std::get_if<RpcEvent>(&item))
      Execute(call->viewId, call->method, call->args);
    else
      CreateRemote(std::get<InstantiateEvent>(item));
  }
  world_.log().Info("network: back in room " + m.roomName + " as actor " +
                    std::to_string(m.localActor));
}

void NetworkClient::OnDispatch() {
  client_.Service([this](const ServerMessage& m) { Handle(m); });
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
