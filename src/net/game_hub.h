// The per-match anchor of the playing field: the local avatar, the spectator view, the voice gain.
#pragma once

#include "platform/core.h"

namespace sb {

class GameHub : public Component {
 public:
  // Volume factor handed to every remote voice; at match start the stored
  // "VoiceChatVolume" plus 1.0.
  float voiceChatVolume = 1.0f;
  GameObject* spectator = nullptr;  // carries the spectator camera; set in the scene
  GameObject* ourPlayer = nullptr;  // the local avatar, created at match start
  GameObject* lobbyCam = nullptr;   // shown while no local avatar exists; set in the scene
  GameObject* blood = nullptr;      // full-screen blood overlay; set in the scene
  GameObject* micButton = nullptr;  // the on-screen microphone button; set in the scene

  // The hub of the running match in this world (set when the hub starts, never cleared while
  // the scene lives).
  static GameHub* instance(const World& w) { return w.GetInstance<GameHub>(); }
};

}  // namespace sb
