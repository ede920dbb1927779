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
// "JoinedLobby": the state's name as the connection status line and the logs show it.
inline const char* ClientStateName(ClientState s) {
  switch (s) {
    case ClientState::PeerCreated:
      return "PeerCreated";
    case ClientState::ConnectingToMasterServer:
      return "ConnectingToMasterServer";
    case ClientState::ConnectedToMasterServer:
      return "ConnectedToMasterServer";
    case ClientState::JoiningLobby:
      return "JoiningLobby";
    case ClientState::JoinedLobby:
      return "JoinedLobby";
    case ClientState::Joining:
      return "Joining";
    case ClientState::Joined:
      return "Joined";
    case ClientState::Leaving:
      return "Leaving";
    case ClientState::Disconnecting:
      return "Disconnecting";
    default:
      return "Disconnected";
  }
}

}  // namespace sb
