// The states of a connection to the room service, shared by the game and the protocol client.
#pragma once

namespace sb {

enum class ClientState {
  PeerCreated,
  ConnectingToMasterServer,
  ConnectedToMasterServer,
  JoiningLobby,
  JoinedLobby,
  Joining,
  Joined,
  Leaving,
  Disconnecting,
  Disconnected,
};
const char* ClientStateName(ClientState s);

}  // namespace sb
