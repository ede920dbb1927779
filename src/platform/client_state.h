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

// Why a connection ended, as the protocol client reports it when the server gave no reason of
// its own (a server's reason comes as the server wrote it).
inline constexpr const char* kCauseConnectionLost = "connection lost";
inline constexpr const char* kCauseServerUnreachable = "could not reach the server";
// The client ended it itself (Disconnect()): no fault to report to the player.
inline constexpr const char* kCauseDisconnectedByClient = "disconnected by the client";

}  // namespace sb
