// The lobby: login, region, room creation and choice, the in-room player list with ready
// marks, and the master client's start of the match.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace sb {

class RoomListEntry : public Component {
 public:
  Ref<Text> RoomNameText;
  Ref<Text> RoomPlayersText;
  Ref<Button> JoinRoomButton;
  std::string roomName;

  void Start() override;
  void Initialize(std::string name, uint8_t currentPlayers, uint8_t maxPlayers);
};

class PlayerListEntry : public Component, public NetworkCallbacks {
 public:
  Ref<Text> PlayerNameText;
  Ref<Image> PlayerColorImage;
  Ref<Button> PlayerReadyButton;
  Ref<Image> PlayerReadyImage;
  int ownerId = 0;
  bool isPlayerReady = false;

  void Start() override;
  void Initialize(int playerId, std::string playerName);
  void SetPlayerReady(bool playerReady);
  void OnPlayerNumberingChanged() override;

  // 0 red, 1 green, 2 blue, 3 yellow, 4 cyan, 5 grey, 6 magenta, 7 white, else black.
  static Color ColorOf(int playerNumber);
};

class LobbyTopPanel : public Component {
 public:
  std::string connectionStatusMessage = "    Connection Status: ";
  Ref<Text> ConnectionStatusText;
  void Update() override;
  // The message and the state's name; while disconnected, also why the connection ended
  // when the client did not end it itself ("... Disconnected (could not reach the server)").
  std::string StatusLine(ClientState state, const std::string& cause) const;
};

class LobbyMainPanel : public Component, public NetworkCallbacks {
 public:
  Ref<Dropdown> regions;
  Ref<GameObject> LoginPanel;
  Ref<InputField> PlayerNameInput;
  Ref<GameObject> SelectionPanel;
  Ref<GameObject> CreateRoomPanel;
  Ref<InputField> RoomNameInputField;
  Ref<Text> maxPlayersText;
  Ref<Slider> maxPlayersSlider;
  Ref<GameObject> JoinRandomRoomPanel;
  Ref<GameObject> RoomListPanel;
  Ref<GameObject> RoomListContent;
  std::string RoomListEntryPrefab;  // template name
  Ref<GameObject> InsideRoomPanel;
  Ref<Button> StartGameButton;
  std::string PlayerListEntryPrefab;  // template name
  std::map<std::string, RoomInfo> cachedRoomList;
  std::map<std::string, Ref<GameObject>> roomListEntries;
  // The current room's player rows by actor number: every row the lobby made for this room.
  // Entering a room destroys the rows of the last one; leaving or a leaver destroys theirs.
  std::map<int, Ref<GameObject>> playerListEntries;
  Ref<GameObject> gameHub;
  Ref<GameObject> lobbyObject;
  std::vector<Ref<GameObject>> panel;
  // Where the player rows are stacked; the room panel itself when not set.
  Ref<GameObject> PlayerListContent;

  void Awake() override;

  // Bound to the lobby's controls.
  void OnLoginButtonClicked();
  void OnChangedRegion();
  void OnCreateRoomButtonClicked();
  void OnJoinRandomRoomButtonClicked();
  void OnRoomListButtonClicked();
  void OnBackButtonClicked();
  void OnLeaveGameButtonClicked();
  void OnStartGameButtonClicked();
  void UpdateMaxPlayersText();
  void SetActivePanel(std::string activePanel);
  void ShowPanel(int32_t id);
  void OpenIntro();

  void RpcStartGame();
  void LocalPlayerPropertiesUpdated();
  bool CheckPlayersReady() const;

  void OnConnectedToMaster() override;
  void OnDisconnected(const std::string& cause) override;
  void OnRoomListUpdate(const std::vector<RoomInfo>& changed) override;
  void OnLeftLobby() override;
  void OnCreateRoomFailed(int code, const std::string& message) override;
  void OnJoinRoomFailed(int code, const std::string& message) override;
  void OnJoinRandomFailed(int code, const std::string& message) override;
  void OnJoinedRoom() override;
  void OnLeftRoom() override;
  void OnPlayerEnteredRoom(const Player& newPlayer) override;
  void OnPlayerLeftRoom(const Player& otherPlayer) override;
  void OnMasterClientSwitched(const Player& newMaster) override;
  void OnPlayerPropertiesUpdate(const Player& target, const Properties& changed) override;

  // "Room 1234" / "Player 1234": a name with a random number from 1000 to 9999.
  std::string RandomName(const char* prefix);
  // The slider value's plain text parsed as an 8-bit whole number (0 when it is not one),
  // clamped to 2..8.
  static int RoomSizeFrom(float sliderValue);
  // Shortest plain decimal text of a number ("3", "2.5").
  static std::string PlainNumber(float v);

 private:
  Network* net() const { return Network::Get(world()); }
  void ClearRoomListView();
  void ClearPlayerRows();
  // Destroys a row unless it is already gone (rows may be removed under the lobby).
  void DestroyRow(const Ref<GameObject>& row);
  GameObject* AddPlayerRow(const Player& p, bool withReady);
  void UpdateStartButton();
};

// Sends a name-based message to `target` when the button on the same object is clicked: how
// scene data binds buttons to the lobby's, hub's and spectator view's operations.
class ClickSends : public Component {
 public:
  Ref<GameObject> target;
  std::string message;
  std::string stringArgument;  // sent when set
  int intArgument = -1;        // sent when >= 0 (and no string is set)
  void Awake() override;
};

}  // namespace sb
