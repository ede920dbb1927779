// The network client of a world: the room service behind the platform's Network and
// VoiceTransport interfaces, dispatching what arrived at the start of each frame.
//
// Its parts: network_client.cpp (connection, rooms, properties, the frame and what arrived,
// by kind), network_callbacks.cpp (what the game's NetworkCallbacks hear), network_objects.cpp
// (objects made, removed and moved through the network), network_calls.cpp (remote calls)
// and voice_queue.h (the frames waiting for the voice system).
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/network.h"
#include "platform/voice.h"
#include "service/client/room_client.h"
#include "service/client/ticket_store.h"
#include "service/client/voice_queue.h"

namespace sb {

class NetworkClient final : public Network, public VoiceTransport {
 public:
  using TransportFactory = std::function<std::unique_ptr<net::ClientTransport>()>;

  NetworkClient(World& world, const TransportFactory& makeTransport);
  // Adds a client to `world` (one per world).
  static NetworkClient& Install(World& world, const TransportFactory& makeTransport);

  // Network
  ConnectionSettings& settings() override { return settings_; }
  bool ConnectUsingSettings() override;
  void Disconnect() override;
  ClientState state() const override;
  const std::string& disconnectCause() const override { return cause_; }
  bool reconnecting() const override { return client_.rejoining(); }
  bool ResumeSlot() override;
  bool resuming() const override { return client_.resuming(); }
  void SetNickName(std::string name) override { nickName_ = std::move(name); }
  const std::string& nickName() const override { return nickName_; }
  bool JoinLobby() override { return client_.JoinLobby(); }
  bool LeaveLobby() override { return client_.LeaveLobby(); }
  bool InLobby() const override { return client_.inLobby(); }
  bool CreateRoom(std::string_view name, const RoomOptions& options) override;
  bool JoinRoom(std::string_view name) override { return client_.JoinRoom(std::string(name)); }
  bool JoinRandomRoom() override { return client_.JoinRandomRoom(); }
  bool LeaveRoom() override;
  bool InRoom() const override { return client_.inRoom(); }
  const Room* CurrentRoom() const override { return client_.inRoom() ? &room_ : nullptr; }
  bool SetRoomFlags(bool isOpen, bool isVisible) override;
  std::vector<Player> PlayerList() const override { return players_; }
  const Player* LocalPlayer() const override;
  const Player* FindPlayer(int actorNumber) const override;
  bool IsMasterClient() const override { return client_.IsMaster(); }
  int MasterClientActor() const override { return client_.room() ? client_.room()->master : 0; }
  bool SetLocalPlayerProperties(const Properties& changed) override;
  bool SetRoomProperties(const Properties& changed) override;
  GameObject* Instantiate(std::string_view templateName, Vec3 position, Quat rotation,
                          int group = 0) override;
  bool Destroy(GameObject& obj) override;
  bool RPC(NetworkIdentity& target, std::string_view method, RpcTarget group,
           const Args& args) override;
  NetworkIdentity* FindIdentity(int viewId) override;
  int sendRate() const override { return client_.syncRateHz(); }

  // VoiceTransport
  bool SendVoiceFrame(const uint8_t* data, std::size_t size) override;
  std::vector<VoiceFrame> TakeVoiceFrames() override;

  // WorldSystem
  void OnDispatch() override;
  void OnEndOfFrame() override;
  void OnObjectDestroyed(GameObject& obj) override;

  client::RoomClient& roomClient() { return client_; }
  // Where the ticket of the slot held is kept for a later copy (ResumeSlot); none by default.
  void KeepTicketsIn(std::unique_ptr<client::TicketStore> store) { tickets_ = std::move(store); }

 private:
  // What arrived, handed to the overload for its kind; the kinds the room client keeps to
  // itself (limits, tokens, redirections) end in the template.
  void Handle(const proto::ServerMessage& m);
  template <class T>
  void On(const T&) {}
  void Refresh();
  void Refused(const std::string& what);

  // The session, the lobby and the room, told to the callbacks (network_callbacks.cpp).
  template <class F>
  void Notify(F&& f);
  void On(const proto::Welcome& m);
  void On(const proto::Bye& m);
  void On(const proto::JoinedLobby& m);
  void On(const proto::LeftLobby& m);
  void On(const proto::RoomList& m);
  void On(const proto::OpFailed& m);
  void On(const proto::Joined& m);
  void On(const proto::Left& m);
  void On(const proto::PlayerEntered& m);
  void On(const proto::PlayerLeft& m);
  void On(const proto::MasterSwitched& m);
  void On(const proto::RoomPropertiesChanged& m);
  void On(const proto::PlayerPropertiesChanged& m);
  void On(const proto::RoomFlagsChanged& m);
  void On(const proto::PlayerAway& m);

  // Objects through the network (network_objects.cpp).
  void On(const proto::InstantiateEvent& m);
  void On(const proto::DestroyEvent& m);
  void On(const proto::SyncEvent& m);
  void CreateRemote(const proto::InstantiateEvent& e);
  // Tells the room an object of ours (or, as master, anyone's) is gone, noting it when the
  // connection is down.
  void SendRemoval(int32_t viewId);
  void RemoveObjectsOf(int32_t actor, bool everyone);
  void Interpolate();
  void SendSync();
  NetworkIdentity& Attach(GameObject& obj, int32_t viewId, int32_t creator,
                          std::string_view templateName);
  int32_t AllocateViewId();
  // Back in the room after a lost connection.
  void Reconcile(const proto::Joined& m);
  // The slot's ticket for a later copy: kept while in a room, dropped on purpose ends.
  void KeepTicket();
  void DropTicket();
  // What a join's batch holds: kept calls run, live objects made, in the order they were;
  // nothing of the objects removed while away.
  void ReplayBatch(const proto::Joined& m);

  // Remote calls (network_calls.cpp).
  void On(const proto::RpcEvent& m);
  void On(const proto::RpcLatestEvent& m);
  void Execute(int32_t viewId, const std::string& method, const Args& args);
  // Runs `method` on `obj` when one of its live components handles it; otherwise one error
  // line, and false.
  bool Deliver(GameObject& obj, const std::string& method, const Args& args);

  void On(const proto::VoiceEvent& m) { voice_.Push(m.actor, m.frame); }

  World& world_;
  client::RoomClient client_;
  bool wasRejoining_ = false;
  // Our objects made while the connection was lost: the server learns of them only now.
  std::unordered_set<int32_t> madeWhileAway_;
  // Objects the server knew that we removed while the connection was lost: the room's list
  // on return predates our held removals, so it still names them.
  std::unordered_set<int32_t> removedWhileAway_;
  ConnectionSettings settings_;
  std::string nickName_;
  std::string cause_;
  Room room_;
  std::vector<Player> players_;
  // Objects created through the network, by id; scene identities are found by a scan.
  std::unordered_map<int32_t, NetworkIdentity*> created_;
  std::unordered_map<int32_t, NetworkIdentity*> scene_;
  int32_t nextLocalId_ = 1;
  double lastSyncSent_ = -1e9;
  VoiceQueue voice_;
  std::unique_ptr<client::TicketStore> tickets_;
  std::optional<client::RejoinTicket> kept_;  // as last stored
  double keptAt_ = -1e9;
};

}  // namespace sb
