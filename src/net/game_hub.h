// The per-match anchor of the playing field: the local avatar, the spectator view, the voice
// gain, the start window; and the sounds of players coming and going.
#pragma once

#include "platform/audio.h"
#include "platform/core.h"
#include "platform/network.h"
#include "platform/render.h"
#include "platform/voice.h"

namespace sb {

class GameHub : public Component {
 public:
  // Volume factor handed to every remote voice; at match start the stored
  // "VoiceChatVolume" plus 1.0.
  float voiceChatVolume = 1.0f;
  Ref<GameObject> spectator;    // carries the spectator camera; set in the scene
  Ref<GameObject> ourPlayer;    // the local avatar, created at match start
  Ref<GameObject> lobbyCam;     // shown while no local avatar exists; set in the scene
  Ref<GameObject> blood;        // full-screen blood overlay; set in the scene
  Ref<VoiceRecorder> recorder;  // this client's microphone; set in the scene
  Ref<GameObject> micButton;    // the on-screen microphone button; set in the scene
  TextureRef micOn, micOff;     // the button's images; set in the scene

  // The hub of the running match in this world (set when the hub starts, never cleared while
  // the scene lives).
  static GameHub* instance(const World& w) { return w.GetInstance<GameHub>(); }

  void Awake() override;
  void Start() override;
  void Update() override;

  void MicStateSwitch();
  // The local player has died: spectate for the rest of the match.
  void Died();
  // The start window: 30 s after this client's match started, the client that is master
  // then marks the room as started, unless it is marked already. It runs on every client in
  // a room, so that a master who leaves within the window does not leave it open for ever:
  // the new master closes it at the end of its own count, which for a client that was there
  // at the start is the master's deadline within one network delay, and for one that came
  // during the window is later, never earlier.
  Sequence Delay();

  // This client was the master when its match started.
  bool delayStarted() const { return delayStarted_; }

 private:
  void Spectate();
  // This player's avatar as the room kept it, made again here when a reloaded page took its
  // slot back; nullptr otherwise.
  GameObject* RestoredAvatar() const;
  bool delayStarted_ = false;
};

// Plays a sound when another player enters or leaves the room.
class SoundsForJoinAndLeave : public Component, public NetworkCallbacks {
 public:
  AudioClipRef JoinClip;
  AudioClipRef LeaveClip;
  Ref<AudioSource> source;  // the scene's first audio source when not set

  void OnPlayerEnteredRoom(const Player&) override { Play(JoinClip); }
  void OnPlayerLeftRoom(const Player&) override { Play(LeaveClip); }

 private:
  void Play(const AudioClipRef& clip);
};

}  // namespace sb
