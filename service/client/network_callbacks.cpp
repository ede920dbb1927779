// What the game's NetworkCallbacks hear of the session, the lobby and the room, after the
// client's own view of the room (Refresh) has taken the message in.
#include "service/client/network_client.h"

namespace sb {

using namespace proto;

template <class F>
void NetworkClient::Notify(F&& f) {
  for (NetworkCallbacks* cb : world_.FindObjectsOfType<NetworkCallbacks>()) {
    auto* c = dynamic_cast<Component*>(cb);
    if (c && !c->destroyed() && c->isActiveAndEnabled()) f(*cb);
  }
}

void NetworkClient::On(const Welcome&) {
  Notify([](NetworkCallbacks& c) { c.OnConnectedToMaster(); });
}

void NetworkClient::On(const Bye& m) {
  world_.log().Info("network: disconnected: " + m.reason);
  DropTicket();
  if (m.reason != kCauseDisconnectedByClient) cause_ = m.reason;
  Notify([&](NetworkCallbacks& c) { c.OnDisconnected(m.reason); });
}

void NetworkClient::On(const JoinedLobby&) {
  Notify([](NetworkCallbacks& c) { c.OnJoinedLobby(); });
}

void NetworkClient::On(const LeftLobby&) {
  Notify([](NetworkCallbacks& c) { c.OnLeftLobby(); });
}

void NetworkClient::On(const RoomList& m) {
  std::vector<RoomInfo> rooms;
  for (const RoomListEntry& e : m.rooms)
    rooms.push_back({e.name, e.playerCount, e.maxPlayers, e.isOpen, e.isVisible, e.removed});
  Notify([&](NetworkCallbacks& c) { c.OnRoomListUpdate(rooms); });
}

void NetworkClient::On(const OpFailed& m) {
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
}

void NetworkClient::On(const Joined& m) {
  Refresh();
  if (m.rejoined) return Reconcile(m);
  nextLocalId_ = 1;
  if (m.created) Notify([](NetworkCallbacks& c) { c.OnCreatedRoom(); });
  Notify([](NetworkCallbacks& c) { c.OnJoinedRoom(); });
  Notify([](NetworkCallbacks& c) { c.OnPlayerNumberingChanged(); });
  ReplayBatch(m);
}

void NetworkClient::On(const Left&) {
  DropTicket();
  Refresh();
  RemoveObjectsOf(0, true);
  madeWhileAway_.clear();
  removedWhileAway_.clear();
  voice_.Clear();
  Notify([](NetworkCallbacks& c) { c.OnLeftRoom(); });
  // Leaving a room returns to the master server, which counts as connecting to it.
  if (client_.state() == client::State::ConnectedToMasterServer)
    Notify([](NetworkCallbacks& c) { c.OnConnectedToMaster(); });
}

void NetworkClient::On(const PlayerEntered& m) {
  Refresh();
  if (const Player* p = FindPlayer(m.player.actor)) {
    Player copy = *p;
    Notify([&](NetworkCallbacks& c) { c.OnPlayerEnteredRoom(copy); });
  }
  Notify([](NetworkCallbacks& c) { c.OnPlayerNumberingChanged(); });
}

void NetworkClient::On(const PlayerLeft& m) {
  const Player* before = FindPlayer(m.actor);
  Player gone = before ? *before : Player{m.actor};
  gone.isMasterClient = false;
  Refresh();
  RemoveObjectsOf(m.actor, false);
  Notify([&](NetworkCallbacks& c) { c.OnPlayerLeftRoom(gone); });
  Notify([](NetworkCallbacks& c) { c.OnPlayerNumberingChanged(); });
}

void NetworkClient::On(const MasterSwitched& m) {
  Refresh();
  if (const Player* p = FindPlayer(m.actor)) {
    Player copy = *p;
    Notify([&](NetworkCallbacks& c) { c.OnMasterClientSwitched(copy); });
  }
}

void NetworkClient::On(const RoomPropertiesChanged& m) {
  Refresh();
  Properties changed = m.properties;
  Notify([&](NetworkCallbacks& c) { c.OnRoomPropertiesUpdate(changed); });
}

void NetworkClient::On(const PlayerPropertiesChanged& m) {
  Refresh();
  if (const Player* p = FindPlayer(m.actor)) {
    Player copy = *p;
    Properties changed = m.properties;
    Notify([&](NetworkCallbacks& c) { c.OnPlayerPropertiesUpdate(copy, changed); });
  }
}

void NetworkClient::On(const RoomFlagsChanged&) {
  Refresh();
}

void NetworkClient::On(const PlayerAway&) {
  Refresh();
}

}  // namespace sb
