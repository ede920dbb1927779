#include "net/connection_loss.h"
#include "net/game_hub.h"
#include "net/lobby.h"
#include "net/match_menu.h"
#include "net/net.h"
#include "net/nobody_left.h"
#include "net/outcome.h"
#include "net/spectator.h"
#include "net/voice_panel.h"
#include "platform/voice.h"

namespace sb {

namespace {

void RegisterLobby(TypeRegistry& types) {
  using L = LobbyMainPanel;
  types.Register<L>("LobbyMainPanel")
      .Required("regions", &L::regions)
      .Required("LoginPanel", &L::LoginPanel)
      .Required("PlayerNameInput", &L::PlayerNameInput)
      .Required("SelectionPanel", &L::SelectionPanel)
      .Required("CreateRoomPanel", &L::CreateRoomPanel)
      .Required("RoomNameInputField", &L::RoomNameInputField)
      .Required("maxPlayersText", &L::maxPlayersText)
      .Required("maxPlayersSlider", &L::maxPlayersSlider)
      .Required("JoinRandomRoomPanel", &L::JoinRandomRoomPanel)
      .Required("RoomListPanel", &L::RoomListPanel)
      .Required("RoomListContent", &L::RoomListContent)
      .Required("RoomListEntryPrefab", &L::RoomListEntryPrefab)
      .Required("InsideRoomPanel", &L::InsideRoomPanel)
      .Required("StartGameButton", &L::StartGameButton)
      .Required("PlayerListEntryPrefab", &L::PlayerListEntryPrefab)
      .Required("gameHub", &L::gameHub)
      .Required("lobbyObject", &L::lobbyObject)
      .Field("panel", &L::panel)
      .Field("PlayerListContent", &L::PlayerListContent);
  types.Register<RoomListEntry>("RoomListEntry")
      .Required("RoomNameText", &RoomListEntry::RoomNameText)
      .Required("RoomPlayersText", &RoomListEntry::RoomPlayersText)
      .Required("JoinRoomButton", &RoomListEntry::JoinRoomButton);
  types.Register<PlayerListEntry>("PlayerListEntry")
      .Required("PlayerNameText", &PlayerListEntry::PlayerNameText)
      .Required("PlayerColorImage", &PlayerListEntry::PlayerColorImage)
      .Required("PlayerReadyButton", &PlayerListEntry::PlayerReadyButton)
      .Required("PlayerReadyImage", &PlayerListEntry::PlayerReadyImage);
  types.Register<LobbyTopPanel>("LobbyTopPanel")
      .Field("connectionStatusMessage", &LobbyTopPanel::connectionStatusMessage)
      .Required("ConnectionStatusText", &LobbyTopPanel::ConnectionStatusText);
}

void RegisterMatch(TypeRegistry& types) {
  types.Register<ClickSends>("ClickSends")
      .Required("target", &ClickSends::target)
      .Required("message", &ClickSends::message)
      .Field("stringArgument", &ClickSends::stringArgument)
      .Field("intArgument", &ClickSends::intArgument);
  types.Register<GameHub>("GameHub")
      .Field("voiceChatVolume", &GameHub::voiceChatVolume)
      .Required("spectator", &GameHub::spectator)
      .Required("lobbyCam", &GameHub::lobbyCam)
      .Required("blood", &GameHub::blood)
      .Required("recorder", &GameHub::recorder)
      .Required("micButton", &GameHub::micButton)
      .Required("micOn", &GameHub::micOn)
      .Required("micOff", &GameHub::micOff);
  types.Register<SoundsForJoinAndLeave>("SoundsForJoinAndLeave")
      .Field("JoinClip", &SoundsForJoinAndLeave::JoinClip)
      .Field("LeaveClip", &SoundsForJoinAndLeave::LeaveClip)
      .Field("source", &SoundsForJoinAndLeave::source);
  using S = Spectatorcamera;
  types.Register<S>("Spectatorcamera")
      .Required("_Text", &S::_Text)
      .Required("camera", &S::camera)
      .Required("lobbyCam", &S::lobbyCam)
      .Required("nonSpectatorControls", &S::nonSpectatorControls)
      .Required("gameCanvas", &S::gameCanvas)
      .Required("spectatorCanvas", &S::spectatorCanvas);
  types.Register<CameraOrbit>("CameraOrbit")
      .Field("distance", &CameraOrbit::distance)
      .Field("xSpeed", &CameraOrbit::xSpeed)
      .Field("ySpeed", &CameraOrbit::ySpeed)
      .Field("yMinLimit", &CameraOrbit::yMinLimit)
      .Field("yMaxLimit", &CameraOrbit::yMaxLimit)
      .Field("distanceMin", &CameraOrbit::distanceMin)
      .Field("distanceMax", &CameraOrbit::distanceMax);
  types.Register<ConnectionLoss>("ConnectionLoss").Field("delay", &ConnectionLoss::delay);
  types.Register<MatchMenu>("MatchMenu")
      .Required("menuPanel", &MatchMenu::menuPanel)
      .Required("settingsPanel", &MatchMenu::settingsPanel)
      .Field("leaveTimeout", &MatchMenu::leaveTimeout);
  types.Register<GameManager>("GameManager").Field("mutants", &GameManager::mutants);
  types.Register<NobodyLeft>("NobodyLeft").Field("hold", &NobodyLeft::hold);
  types.Register<NotificationController>("NotificationController")
      .Required("uiText", &NotificationController::uiText)
      .Required("_as", &NotificationController::_as);
}

void RegisterVoice(TypeRegistry& types) {
  types.Register<VoiceRow>("VoiceRow")
      .Field("nameText", &VoiceRow::nameText)
      .Required("speakingImage", &VoiceRow::speakingImage)
      .Field("muteToggle", &VoiceRow::muteToggle)
      .Field("volumeSlider", &VoiceRow::volumeSlider)
      .Field("speakingColor", &VoiceRow::speakingColor)
      .Field("quietColor", &VoiceRow::quietColor);
  types.Register<VoicePanel>("VoicePanel").Required("rowTemplate", &VoicePanel::rowTemplate);
  types.Register<VoiceRecorder>("VoiceRecorder")
      .Field("transmitEnabled", &VoiceRecorder::transmitEnabled);
  types.Register<VoicePlayback>("VoicePlayback")
      .Field("voiceChatVolume", &VoicePlayback::voiceChatVolume)
      .Field("playDelayMs", &VoicePlayback::playDelayMs)
      .Field("speakerActor", &VoicePlayback::speakerActor)
      .Field("minDistance", &VoicePlayback::minDistance)
      .Field("maxDistance", &VoicePlayback::maxDistance)
      .Field("spatial", &VoicePlayback::spatial);
  types.Register<MicrophoneToggle>("MicrophoneToggle")
      .Required("recorder", &MicrophoneToggle::recorder)
      .Required("toggle", &MicrophoneToggle::toggle);
}

}  // namespace

void RegisterNetTypes(TypeRegistry& types) {
  RegisterLobby(types);
  RegisterMatch(types);
  RegisterVoice(types);
}

}  // namespace sb
