// The room service as game logic sees it: connection, lobby, rooms, players, properties,
// network identities, network creation, remote calls and continuous object sync.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/client_state.h"
#include "platform/core.h"
#include "platform/data.h"

namespace sb {

// Custom properties of a room or a player: the same value types as remote-call arguments.
using Properties = std::map<std::string, Arg, std::less<>>;
// "{GAME_STARTED=true, n=3, s="x", v=(1, 2, 3)}": the readable form of a property table, keys
// in order, for the logs.
inline std::string ToString(const Properties& p) {
  std::ostringstream o;
  o << '{';
  for (auto it = p.begin(); it != p.end(); ++it) {
    if (it != p.begin()) o << ", ";
    o << it->first << '=';
    const Arg& v = it->second;
    if (auto* i = std::get_if<int32_t>(&v))
      o << *i;
    else if (auto* b = std::get_if<bool>(&v))
      o << (*b ? "true" : "false");
    else if (auto* text = std::get_if<std::string>(&v))
      o << '"' << *text << '"';
    else if (auto* x = std::get_if<Vec3>(&v))
      o << '(' << x->x << ", " << x->y << ", " << x->z << ')';
  }
  o << '}';
  return o.str();
}

// Where and as what this client connects. Every value is a deployment setting.
struct ConnectionSettings {
  std::string appIdRealtime;
  std::string appIdVoice;
  std::string fixedRegion;  // "us", "eu", "ru"
  std::string server = "127.0.0.1";
  uint16_t port = 5055;
};

struct RoomOptions {
  int maxPlayers = 0;    // 0: as many as the server allows
  int playerTtl = 0;     // milliseconds the slot of a player whose connection was lost is kept
  int emptyRoomTtl = 0;  // milliseconds an empty room is kept
  bool isVisible = true;
  bool isOpen = true;
};

// One entry of the lobby's room list.
struct RoomInfo {
  std::string name;
  int playerCount = 0;
  int maxPlayers = 0;
  bool isOpen = true;
  bool isVisible = true;
  bool removedFromList = false;
};

struct Player {
  int actorNumber = 0;
  std::string nickName;
  Properties customProperties;
  int playerNumber = -1;  // distinct small number in the room (0, 1, 2, ...), -1 while unknown
  bool isLocal = false;
  bool isMasterClient = false;
  // Its connection was lost and the room keeps its slot (its avatar stands still) for the
  // room's `playerTtl`; it comes back by itself or leaves when that runs out.
  bool isAway = false;
};

struct Room {
  std::string name;
  int maxPlayers = 0;
  bool isOpen = true;
  bool isVisible = true;
  int playerTtl = 0;
  int emptyRoomTtl = 0;
  Properties customProperties;
  int playerCount = 0;
};

// The two delivery groups of remote calls.
enum class RpcTarget {
  // Runs on the sender at once, inside the send; delivered to every other client.
  All,
  // Relayed by the service to everyone, the sender included, and kept for later joiners
  // while the sender stays in the room.
  AllBufferedViaServer,
};

// What the service tells the game, on the main thread at the start of a frame, in the order
// the server sent it. Components implement the calls they care about; every active and
// enabled component of the world that derives from this receives them.
class NetworkCallbacks {
 public:
  virtual ~NetworkCallbacks() = default;
  virtual void OnConnectedToMaster() {}
  virtual void OnDisconnected(const std::string& /*cause*/) {}
  virtual void OnJoinedLobby() {}
  virtual void OnLeftLobby() {}
  virtual void OnRoomListUpdate(const std::vector<RoomInfo>& /*changed*/) {}
  virtual void OnCreatedRoom() {}
  virtual void OnCreateRoomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinRoomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinRandomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinedRoom() {}
  virtual void OnLeftRoom() {}
  virtual void OnPlayerEnteredRoom(const Player& /*newPlayer*/) {}
  virtual void OnPlayerLeftRoom(const Player& /*otherPlayer*/) {}
  virtual void OnMasterClientSwitched(const Player& /*newMaster*/) {}
  virtual void OnPlayerPropertiesUpdate(const Player& /*target*/, const Properties& /*changed*/) {}
  virtual void OnRoomPropertiesUpdate(const Properties& /*changed*/) {}
  // The player-numbering facility: some player's number changed (someone came or went).
  virtual void OnPlayerNumberingChanged() {}
};

class NetworkIdentity;

// The network client of one world. Reached with Network::Get(world).
class Network : public WorldSystem {
 public:
  static Network* Get(const World& w) { return w.GetSystem<Network>(); }

  // Connection.
  virtual ConnectionSettings& settings() = 0;
  virtual bool ConnectUsingSettings() = 0;
  virtual void Disconnect() = 0;
  virtual ClientState state() const = 0;
  bool IsConnected() const {
    ClientState s = state();
    return s != ClientState::PeerCreated && s != ClientState::Disconnected &&
           s != ClientState::ConnectingToMasterServer;
  }
  // Why the last connection ended when this client did not end it itself: the server's
  // reason, kCauseConnectionLost or kCauseServerUnreachable. Empty before any connection,
  // from the next ConnectUsingSettings() on, and after a Disconnect() of a live connection;
  // kept through a scene load, so a lobby that comes back can still say why.
  virtual const std::string& disconnectCause() const = 0;
  // The connection was lost in a room that keeps the slots of absent players, and the client
  // is taking its slot back by itself; it still counts as in the room meanwhile, and ends
  // either back in it or disconnected.
  virtual bool reconnecting() const = 0;
  // Takes back the room slot that an earlier copy of this page held when it was reloaded or
  // its tab closed (a connection lost, not a leave), if the page kept its ticket and the
  // room's keep time has not run out: connects with the ticket's settings and asks for the
  // slot. True when that started; the outcome is OnJoinedRoom, as at a join, with this
  // player's objects among the room's (marked `restored`), or, the room no longer keeping it,
  // OnDisconnected. False (nothing happens) with no ticket or a connection under way.
  // The ticket is dropped by Disconnect, LeaveRoom and any end of the room or connection.
  virtual bool ResumeSlot() = 0;
  // A slot asked for by ResumeSlot is not yet answered.
  virtual bool resuming() const = 0;
  virtual void SetNickName(std::string name) = 0;  // sent at the next connection
  virtual const std::string& nickName() const = 0;

  // Lobby.
  virtual bool JoinLobby() = 0;
  virtual bool LeaveLobby() = 0;
  virtual bool InLobby() const = 0;

  // Rooms. Results arrive as callbacks.
  virtual bool CreateRoom(std::string_view name, const RoomOptions& options) = 0;
  virtual bool JoinRoom(std::string_view name) = 0;
  virtual bool JoinRandomRoom() = 0;
  virtual bool LeaveRoom() = 0;
  virtual bool InRoom() const = 0;
  virtual const Room* CurrentRoom() const = 0;
  // The master client may close or hide the room.
  virtual bool SetRoomFlags(bool isOpen, bool isVisible) = 0;

  // Players of the current room, in actor-number order.
  virtual std::vector<Player> PlayerList() const = 0;
  virtual const Player* LocalPlayer() const = 0;
  virtual const Player* FindPlayer(int actorNumber) const = 0;
  virtual bool IsMasterClient() const = 0;
  virtual int MasterClientActor() const = 0;

  // Properties: sent to the server; the change callbacks (the sender's included) follow.
  virtual bool SetLocalPlayerProperties(const Properties& changed) = 0;
  virtual bool SetRoomProperties(const Properties& changed) = 0;

  // Builds the template here at once and on every other client of the room; the object
  // carries a NetworkIdentity owned by this client. Interest group 0 only.
  virtual GameObject* Instantiate(std::string_view templateName, Vec3 position, Quat rotation,
                                  int group = 0) = 0;
  // Removes an object this client created (the master: any created object) everywhere.
  virtual bool Destroy(GameObject& obj) = 0;

  virtual bool RPC(NetworkIdentity& target, std::string_view method, RpcTarget group,
                   const Args& args) = 0;
  virtual NetworkIdentity* FindIdentity(int viewId) = 0;
  // Times per second owners send the state of their synchronised objects.
  virtual int sendRate() const = 0;
};

// The per-object network identity. Scene objects get their `viewId` from the scene data
// (1 to 99999, the same on every client; owned by the room, the master client acting for
// it); objects created through the network get theirs from the service.
class NetworkIdentity : public Component {
 public:
  int viewId = 0;
  // Filled in by the service for objects created through the network.
  int creatorActor = 0;  // 0: a scene object
  std::string templateName;
  // This player's object, made by an earlier copy of this page before it was reloaded and
  // made here again from the room when the slot was taken back (ResumeSlot): it stands where
  // the room last saw it.
  bool restored = false;

  bool isSceneObject() const { return creatorActor == 0; }
  // The actor that owns it now: the creator, or the master client for scene objects.
  int OwnerActor() const {
    Network* n = Network::Get(world());
    return creatorActor ? creatorActor : (n ? n->MasterClientActor() : 0);
  }
  // Whether this client owns the object. Without a room every object counts as ours.
  bool IsMine() const {
    Network* n = Network::Get(world());
    if (!n || !n->InRoom()) return true;
    return creatorActor ? n->LocalPlayer() && n->LocalPlayer()->actorNumber == creatorActor
                        : n->IsMasterClient();
  }
  bool RPC(std::string_view method, RpcTarget group, const Args& args = {}) {
    Network* n = Network::Get(world());
    return n && n->RPC(*this, method, group, args);
  }
  // A catalogued remote call with its arguments, checked against the call's types.
  template <class... M>
  bool Call(const Message<M...>& call, RpcTarget group, std::type_identity_t<M>... args) {
    return RPC(call.name, group, Message<M...>::Pack(std::move(args)...));
  }
};

// Continuous sync of an object's position and rotation: the owner streams them at the
// service's send rate on an unreliable sequenced channel; other clients interpolate
// between the last two states they received. Needs a NetworkIdentity on the same object.
class NetworkTransform : public Component {
 public:
  bool syncPosition = true;
  bool syncRotation = true;

  // Kept by the network client for receivers.
  struct State {
    Vec3 position;
    Quat rotation;
    double time = 0;  // receive time (unscaled seconds)
  };
  State previous, latest;
  int received = 0;
  uint16_t lastSequence = 0;
};

// Lets scene and template data name the two network components: "NetworkIdentity" with its
// "viewId" (scene objects), and "NetworkTransform" with "syncPosition" and "syncRotation".
inline void RegisterNetworkTypes(TypeRegistry& types) {
  types.Register<NetworkIdentity>("NetworkIdentity").Field("viewId", &NetworkIdentity::viewId);
  types.Register<NetworkTransform>("NetworkTransform")
      .Field("syncPosition", &NetworkTransform::syncPosition)
      .Field("syncRotation", &NetworkTransform::syncRotation);
}

}  // namespace sb
