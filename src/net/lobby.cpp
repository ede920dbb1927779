#include "net/lobby.h"

#include <charconv>
#include <cmath>

#include "net/deployment.h"
#include "net/messages.h"
#include "net/voice_panel.h"

namespace sb {

// ---- rows -------------------------------------------------------------------------------

void RoomListEntry::Start() {
  // The listener reads roomName when the button is clicked, not when it is bound, so Initialize
  // may run before or after this.
  if (!JoinRoomButton) return;
  JoinRoomButton->onClick.AddListener([this] {
    Network* n = Network::Get(world());
    if (!n) return;
    if (n->InLobby()) n->LeaveLobby();
    n->JoinRoom(roomName);
  });
}

void RoomListEntry::Initialize(std::string name, uint8_t currentPlayers, uint8_t maxPlayers) {
  roomName = std::move(name);
  if (RoomNameText) RoomNameText->text = roomName;
  // std::to_string promotes the bytes to int, so 3 and 8 give "3 / 8" and not two raw characters.
  if (RoomPlayersText)
    RoomPlayersText->text = std::to_string(currentPlayers) + " / " + std::to_string(maxPlayers);
}

Color PlayerListEntry::ColorOf(int n) {
  switch (n) {
    case 0:
      return Color::Red();
    case 1:
      return Color::Green();
    case 2:
      return Color::Blue();
    case 3:
      return Color::Yellow();
    case 4:
      return Color::Cyan();
    case 5:
      return Color::Grey();
    case 6:
      return Color::Magenta();
    case 7:
      return Color::White();
    // Takes the -1 that OnPlayerNumberingChanged passes for an owner the network does not find.
    default:
      return Color::Black();
  }
}

// Start compares ownerId with the local actor number, so this must run first; AddPlayerRow calls
// it right after creating the row.
void PlayerListEntry::Initialize(int playerId, std::string playerName) {
  ownerId = playerId;
  if (PlayerNameText) PlayerNameText->text = std::move(playerName);
}

// Changes the row's look only. isPlayerReady stays as it is, because it holds the local player's
// own choice and is flipped by the button's listener alone.
void PlayerListEntry::SetPlayerReady(bool playerReady) {
  if (PlayerReadyButton)
    if (Text* t = PlayerReadyButton->gameObject().GetComponentInChildren<Text>(true))
      t->text = playerReady ? "Ready!" : "Ready?";
  if (PlayerReadyImage) PlayerReadyImage->gameObject().SetActive(playerReady);
}

void PlayerListEntry::OnPlayerNumberingChanged() {
  Network* n = Network::Get(world());
  if (!n || !PlayerColorImage) return;
  const Player* p = n->FindPlayer(ownerId);
  PlayerColorImage->color = ColorOf(p ? p->playerNumber : -1);
}

void PlayerListEntry::Start() {
  Network* n = Network::Get(world());
  OnPlayerNumberingChanged();
  const Player* local = n ? n->LocalPlayer() : nullptr;
  // Only the local player's row keeps its ready button. A local player is found only through n, so
  // past this block n is not null.
  if (!local || local->actorNumber != ownerId) {
    if (PlayerReadyButton) PlayerReadyButton->gameObject().SetActive(false);
    return;
  }
  // A fresh row holds false, so this replaces a ready mark the player's properties may still carry
  // from before.
  n->SetLocalPlayerProperties({{std::string(msg::IsPlayerReady), isPlayerReady}});
  if (!PlayerReadyButton) return;
  PlayerReadyButton->onClick.AddListener([this] {
    // The row shows the new state at once, without waiting for the property to come back through
    // OnPlayerPropertiesUpdate.
    isPlayerReady = !isPlayerReady;
    SetPlayerReady(isPlayerReady);
    Network* net = Network::Get(world());
    if (!net) return;
    net->SetLocalPlayerProperties({{std::string(msg::IsPlayerReady), isPlayerReady}});
    if (net->IsMasterClient())
      if (auto* lobby = world().FindObjectOfType<LobbyMainPanel>())
        lobby->LocalPlayerPropertiesUpdated();
  });
}

void LobbyTopPanel::Update() {
  if (!ConnectionStatusText) return;
  Network* n = Network::Get(world());
  ConnectionStatusText->text = StatusLine(n ? n->state() : ClientState::PeerCreated,
                                          n ? n->disconnectCause() : std::string());
}

std::string LobbyTopPanel::StatusLine(ClientState state, const std::string& cause) const {
  std::string line = connectionStatusMessage + ClientStateName(state);
  // A cause is shown in these two states only, so one that is still stored does not appear beside
  // a state such as connecting.
  const bool down = state == ClientState::Disconnected || state == ClientState::PeerCreated;
  if (down && !cause.empty()) line += " (" + cause + ")";
  return line;
}

void ClickSends::Awake() {
  Button* b = GetComponent<Button>();
  if (!b) {
    world().log().Error("'" + gameObject().name() + "': ClickSends needs a Button");
    return;
  }
  b->onClick.AddListener([this] {
    GameObject* to = target.get();
    if (!to) return;
    // A string wins over a number, and a number counts from 0 up: with intArgument 0 the message
    // carries 0, with the default -1 it goes out without an argument.
    if (!stringArgument.empty())
      to->Send(message, stringArgument);
    else if (intArgument >= 0)
      to->Send(message, static_cast<int32_t>(intArgument));
    else
      to->SendMessage(message);
  });
}

// ---- the lobby --------------------------------------------------------------------------

std::string LobbyMainPanel::RandomName(const char* prefix) {
  // Nothing compares the name with those in use, so two clients can draw the same one of the 9000
  // numbers.
  return std::string(prefix) + std::to_string(world().random().Range(1000, 10000));
}

std::string LobbyMainPanel::PlainNumber(float v) {
  // The shortest text of a float is far below 64 characters, so the result's error code is not
  // looked at. This overload takes the shorter notation: 100000 becomes "1e+05".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

int LobbyMainPanel::RoomSizeFrom(float sliderValue) {
  std::string text = PlainNumber(sliderValue);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text that is not wholly digits counts as 0 and ends up as 2: "2.5" stops at the dot, and "-1"
  // fails because the target is unsigned. So 5 gives 5 and 12 gives 8, but 300 is over the byte
  // limit and gives 2, not 8.
  if (ec != std::errc() || end != text.data() + text.size() || value > 255) value = 0;
  return std::clamp(static_cast<int>(value), 2, 8);
}

void LobbyMainPanel::Awake() {
  HandleMessage(msg::RpcStartGame, &LobbyMainPanel::RpcStartGame);
  using L = LobbyMainPanel;
  namespace local = msg::local;
  HandleMessage(local::OnLoginButtonClicked, &L::OnLoginButtonClicked);
  HandleMessage(local::OnCreateRoomButtonClicked, &L::OnCreateRoomButtonClicked);
  HandleMessage(local::OnJoinRandomRoomButtonClicked, &L::OnJoinRandomRoomButtonClicked);
  HandleMessage(local::OnRoomListButtonClicked, &L::OnRoomListButtonClicked);
  HandleMessage(local::OnBackButtonClicked, &L::OnBackButtonClicked);
  HandleMessage(local::OnLeaveGameButtonClicked, &L::OnLeaveGameButtonClicked);
  HandleMessage(local::OnStartGameButtonClicked, &L::OnStartGameButtonClicked);
  HandleMessage(local::SetActivePanel, &L::SetActivePanel);
  HandleMessage(local::ShowPanel, &L::ShowPanel);
  HandleMessage(local::OpenIntro, &L::OpenIntro);
  if (regions) regions->onValueChanged.AddListener([this](int) { OnChangedRegion(); });
  if (maxPlayersSlider)
    maxPlayersSlider->onValueChanged.AddListener([this](float) { UpdateMaxPlayersText(); });

  cachedRoomList.clear();
  roomListEntries.clear();
  std::string stored = world().prefs().GetString(msg::Nickname);
  if (PlayerNameInput) PlayerNameInput->SetText(stored.empty() ? RandomName("Player ") : stored);
  UpdateMaxPlayersText();
  OnChangedRegion();
  // A page reloaded in the middle of a match goes back to its place there.
  if (Network* n = net(); n && n->ResumeSlot())
    world().log().Info("lobby: going back to the room this page was in");
}

void LobbyMainPanel::OnChangedRegion() {
  Network* n = net();
  if (!n) return;
  // The ids and the server belong to a connection as a whole, so a new region ends the current
  // one; the player logs in again to use the values set below.
  n->Disconnect();
  const Deployment* d = Deployment::Get(world());
  if (!d) {
    world().log().Error("lobby: no deployment settings; the service cannot be reached");
    return;
  }
  // Without a drop-down entry 0 is used.
  const RegionEntry& r = d->settings.Region(regions ? regions->value() : 0);
  ConnectionSettings& s = n->settings();
  s.appIdRealtime = r.realtimeId;
  s.appIdVoice = r.voiceId;
  s.fixedRegion = r.region;
  s.server = d->settings.server;
  s.port = d->settings.port;
}

void LobbyMainPanel::OnLoginButtonClicked() {
  std::string name = PlayerNameInput ? PlayerNameInput->text() : std::string();
  if (name.empty()) {
    world().log().Error("Player Name is invalid.");
    return;
  }
  Network* n = net();
  if (!n) return;
  // The name is not stored here. OnJoinedRoom does that, so a name is remembered only once a room
  // was entered.
  n->SetNickName(name);
  n->ConnectUsingSettings();
}

void LobbyMainPanel::UpdateMaxPlayersText() {
  if (maxPlayersText && maxPlayersSlider)
    maxPlayersText->text = "Max Players - " + PlainNumber(maxPlayersSlider->value());
}

void LobbyMainPanel::OnCreateRoomButtonClicked() {
  std::string name = RoomNameInputField ? RoomNameInputField->text() : std::string();
  if (name.empty()) name = RandomName("Room ");
  RoomOptions o;
  // Without a slider the 0 is clamped up, which makes a room for 2.
  o.maxPlayers = RoomSizeFrom(maxPlayersSlider ? maxPlayersSlider->value() : 0);
  o.playerTtl = msg::kPlayerTtlMs;
  o.emptyRoomTtl = 0;
  o.isVisible = true;
  o.isOpen = true;
  if (Network* n = net()) n->CreateRoom(name, o);
}

void LobbyMainPanel::OnJoinRandomRoomButtonClicked() {
  if (JoinRandomRoomPanel) SetActivePanel(JoinRandomRoomPanel->name());
  if (Network* n = net()) n->JoinRandomRoom();
}

// When no room could be joined at random the client opens one of its own for 8 players. If that
// fails as well, OnCreateRoomFailed leads back to the selection panel.
void LobbyMainPanel::OnJoinRandomFailed(int, const std::string&) {
  RoomOptions o;
  o.maxPlayers = 8;
  o.playerTtl = msg::kPlayerTtlMs;
  if (Network* n = net()) n->CreateRoom(RandomName("Room "), o);
}

void LobbyMainPanel::OnRoomListButtonClicked() {
  if (Network* n = net(); n && !n->InLobby()) n->JoinLobby();
  if (RoomListPanel) SetActivePanel(RoomListPanel->name());
}

void LobbyMainPanel::OnBackButtonClicked() {
  if (Network* n = net(); n && n->InLobby()) n->LeaveLobby();
  if (SelectionPanel) SetActivePanel(SelectionPanel->name());
}

// The panel does not change here; OnLeftRoom picks the next one once the room is really left.
void LobbyMainPanel::OnLeaveGameButtonClicked() {
  if (Network* n = net()) n->LeaveRoom();
}

void LobbyMainPanel::OnStartGameButtonClicked() {
  NetworkIdentity* id = GetComponent<NetworkIdentity>();
  if (!id) {
    world().log().Error("lobby: the lobby panel has no network identity");
    return;
  }
  // The sender is among the receivers, so this client also starts through RpcStartGame. The server
  // keeps the call for players who join later.
  id->Call(msg::RpcStartGame, RpcTarget::AllBufferedViaServer);
}

// Panels are matched by object name, so a name that fits none of the six hides them all.
void LobbyMainPanel::SetActivePanel(std::string activePanel) {
  for (const Ref<GameObject>& r : {LoginPanel, SelectionPanel, CreateRoomPanel, JoinRandomRoomPanel,
                                   RoomListPanel, InsideRoomPanel})
    if (GameObject* p = r.get()) p->SetActive(p->name() == activePanel);
}

// Works on the separate panel list, not on the six panels of SetActivePanel. All are hidden before
// the id is checked, so a bad id leaves none showing. The range test must stand before the index
// into the list.
void LobbyMainPanel::ShowPanel(int32_t id) {
  for (const Ref<GameObject>& r : panel)
    if (GameObject* p = r.get()) p->SetActive(false);
  if (id < 0 || id >= static_cast<int32_t>(panel.size()) || !panel[id]) {
    world().log().Error("lobby: no panel " + std::to_string(id));
    return;
  }
  panel[id]->SetActive(true);
}

void LobbyMainPanel::OpenIntro() {
  const Deployment* d = Deployment::Get(world());
  if (!d || d->settings.introVideoUrl.empty()) {
    world().log().Error("lobby: no intro video address in the deployment settings");
    return;
  }
  Browser::Of(world()).OpenURL(d->settings.introVideoUrl);
}

// A late joiner can get here twice, through the kept call and through OnJoinedRoom; the second run
// sets the same states again.
void LobbyMainPanel::RpcStartGame() {
  if (lobbyObject) lobbyObject->SetActive(false);
  if (gameHub) gameHub->SetActive(true);
}

// True on the master client alone; the players' ready marks play no part in the result.
bool LobbyMainPanel::CheckPlayersReady() const {
  Network* n = net();
  return n && n->IsMasterClient();
}

void LobbyMainPanel::UpdateStartButton() {
  if (StartGameButton) StartGameButton->gameObject().SetActive(CheckPlayersReady());
}

void LobbyMainPanel::LocalPlayerPropertiesUpdated() {
  UpdateStartButton();
}

void LobbyMainPanel::OnDisconnected(const std::string&) {
  if (LoginPanel) SetActivePanel(LoginPanel->name());
}

void LobbyMainPanel::OnConnectedToMaster() {
  if (SelectionPanel) SetActivePanel(SelectionPanel->name());
}

// Leaves the map's entry in place, so each caller has to erase or overwrite it afterwards.
void LobbyMainPanel::DestroyRow(const Ref<GameObject>& row) {
  if (GameObject* o = row.get(); o && !o->destroyed()) world().Destroy(*o);
}

void LobbyMainPanel::ClearRoomListView() {
  for (auto& [name, row] : roomListEntries) DestroyRow(row);
  roomListEntries.clear();
}

// The update holds changed rooms only, so the cache carries the rest. With A and B cached, an
// update with B closed and C open erases B and adds C, and the rows are rebuilt as A, C in the
// map's name order.
void LobbyMainPanel::OnRoomListUpdate(const std::vector<RoomInfo>& changed) {
  ClearRoomListView();
  for (const RoomInfo& r : changed) {
    if (!r.isOpen || !r.isVisible || r.removedFromList)
      cachedRoomList.erase(r.name);
    else
      cachedRoomList[r.name] = r;
  }
  for (const auto& [name, info] : cachedRoomList) {
    GameObject* row = world().Instantiate(RoomListEntryPrefab);
    if (!row) continue;
    if (RoomListContent) row->transform().SetParent(&RoomListContent->transform(), false);
    row->transform().SetLocalScale(Vec3::One());
    // Without the clamp the cast would wrap, and 256 players would show as 0; now 255 is shown.
    if (auto* e = row->GetComponent<RoomListEntry>())
      e->Initialize(info.name, static_cast<uint8_t>(std::clamp(info.playerCount, 0, 255)),
                    static_cast<uint8_t>(std::clamp(info.maxPlayers, 0, 255)));
    roomListEntries[name] = row;
  }
}

// OnRoomListUpdate draws the whole cache, so rooms kept past this point would come back with the
// next update.
void LobbyMainPanel::OnLeftLobby() {
  cachedRoomList.clear();
  ClearRoomListView();
}

void LobbyMainPanel::OnCreateRoomFailed(int, const std::string&) {
  if (SelectionPanel) SetActivePanel(SelectionPanel->name());
}

void LobbyMainPanel::OnJoinRoomFailed(int, const std::string&) {
  if (SelectionPanel) SetActivePanel(SelectionPanel->name());
}

GameObject* LobbyMainPanel::AddPlayerRow(const Player& p, bool withReady) {
  GameObject* row = world().Instantiate(PlayerListEntryPrefab);
  if (!row) return nullptr;
  GameObject* parent = PlayerListContent ? PlayerListContent.get() : InsideRoomPanel.get();
  if (parent) row->transform().SetParent(&parent->transform(), false);
  row->transform().SetLocalScale(Vec3::One());
  auto* e = row->GetComponent<PlayerListEntry>();
  if (e) e->Initialize(p.actorNumber, p.nickName);
  if (auto* v = row->GetComponent<VoiceRow>()) v->Initialize(p);
  // Players already in the room may have set their mark before this client came, so it is read
  // from their properties. A newcomer's mark arrives later through OnPlayerPropertiesUpdate.
  if (withReady && e) {
    auto it = p.customProperties.find(msg::IsPlayerReady);
    if (it != p.customProperties.end())
      if (const bool* b = std::get_if<bool>(&it->second)) e->SetPlayerReady(*b);
  }
  // A row that replaces one of the same player (seen twice) takes its place.
  Ref<GameObject>& slot = playerListEntries[p.actorNumber];
  // For a new actor number the lookup has just made an empty slot, which DestroyRow passes over.
  DestroyRow(slot);
  slot = row;
  return row;
}

void LobbyMainPanel::OnJoinedRoom() {
  // Without a name field an empty text is stored, and the next Awake then draws a random name.
  world().prefs().SetString(msg::Nickname, PlayerNameInput ? PlayerNameInput->text() : "");
  if (InsideRoomPanel) SetActivePanel(InsideRoomPanel->name());
  ClearPlayerRows();
  Network* n = net();
  if (!n) return;
  for (const Player& p : n->PlayerList()) AddPlayerRow(p, true);
  UpdateStartButton();
  // GameHub::Delay sets this property when the start window closes. Whoever enters after that goes
  // straight into the match; a missing value, or one that is not a bool, counts as not started.
  if (const Room* room = n->CurrentRoom()) {
    auto it = room->customProperties.find(msg::GameStarted);
    if (it != room->customProperties.end())
      if (const bool* b = std::get_if<bool>(&it->second); b && *b) RpcStartGame();
  }
}

void LobbyMainPanel::OnLeftRoom() {
  // Left because the connection went (the lobby's start disconnects): back to the login.
  Network* n = net();
  // A connection that is just closing counts as offline, so the player lands on the login panel
  // and not on a selection panel that could no longer reach the service.
  bool online = n && n->IsConnected() && n->state() != ClientState::Disconnecting;
  if (GameObject* to = online ? SelectionPanel.get() : LoginPanel.get()) SetActivePanel(to->name());
  ClearPlayerRows();
}

void LobbyMainPanel::ClearPlayerRows() {
  for (auto& [actor, row] : playerListEntries) DestroyRow(row);
  playerListEntries.clear();
}

void LobbyMainPanel::OnPlayerEnteredRoom(const Player& newPlayer) {
  AddPlayerRow(newPlayer, false);
  UpdateStartButton();
}

void LobbyMainPanel::OnPlayerLeftRoom(const Player& otherPlayer) {
  auto it = playerListEntries.find(otherPlayer.actorNumber);
  if (it != playerListEntries.end()) {
    DestroyRow(it->second);
    playerListEntries.erase(it);
  }
  UpdateStartButton();
}

void LobbyMainPanel::OnMasterClientSwitched(const Player& newMaster) {
  Network* n = net();
  const Player* local = n ? n->LocalPlayer() : nullptr;
  // Only the client that became master shows its button here; the others leave theirs unchanged.
  if (local && local->actorNumber == newMaster.actorNumber && StartGameButton)
    StartGameButton->gameObject().SetActive(CheckPlayersReady());
}

void LobbyMainPanel::OnPlayerPropertiesUpdate(const Player& target, const Properties& changed) {
  auto row = playerListEntries.find(target.actorNumber);
  auto ready = changed.find(msg::IsPlayerReady);
  // The map can hold a row whose object is gone, and the change may concern other properties; in
  // both cases only the start button is refreshed.
  if (row != playerListEntries.end() && row->second && ready != changed.end())
    if (const bool* b = std::get_if<bool>(&ready->second))
      if (auto* e = row->second->GetComponent<PlayerListEntry>()) e->SetPlayerReady(*b);
  UpdateStartButton();
}

}  // namespace sb
