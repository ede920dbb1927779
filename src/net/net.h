// Names the networked-play components for scene and template data.
#pragma once

#include "platform/data.h"

namespace sb {

// "LobbyMainPanel", "RoomListEntry", "PlayerListEntry", "LobbyTopPanel", "ClickSends",
// "GameHub", "MatchMenu", "SoundsForJoinAndLeave", "Spectatorcamera", "CameraOrbit", "GameManager",
// "NotificationController", "VoiceRecorder", "VoicePlayback", with their fields.
void RegisterNetTypes(TypeRegistry& types);

}  // namespace sb
