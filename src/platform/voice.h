// Voice chat: the transport of encoded voice frames to and from the other players of the room
// (each tagged with the speaker's actor number), the recorder and playback components, and
// the voice system's face to game logic. Capture, codec and playback live in engine/voice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core.h"

namespace sb {

struct VoiceFrame {
  int actorNumber = 0;
  std::vector<uint8_t> data;
};

class VoiceTransport {
 public:
  // A frame must fit one datagram with room to spare.
  static constexpr std::size_t kMaxFrameBytes = 512;
  // The sound one frame carries: a speaker sends one frame this often.
  static constexpr int kFrameMs = 20;
  // Frames kept for the reader; the oldest are dropped beyond this.
  static constexpr std::size_t kMaxQueuedFrames = 256;

  static VoiceTransport* Get(const World& w) { return w.GetSystem<VoiceTransport>(); }

  virtual ~VoiceTransport() = default;
  // Sent unreliably to every other player of the room. False when not in a room, when the
  // connection carries no voice application id, or when the frame is empty or too long.
  virtual bool SendVoiceFrame(const uint8_t* data, std::size_t size) = 0;
  // Frames that arrived since the last call, oldest first.
  virtual std::vector<VoiceFrame> TakeVoiceFrames() = 0;
};

}  // namespace sb

namespace sb {

// The microphone recorder of this client: while an active one exists the microphone (or the
// voice file a bot speaks from) is open; what it captures is sent only while transmission is on.
class VoiceRecorder : public Component {
 public:
  bool transmitEnabled = false;
};

// The playback of one remote voice; one lies among the children of each remote avatar, where
// the voice sounds in 3D. Every decoded frame's samples are multiplied by
// (voiceChatVolume x 3.0) before output; a talk spurt starts after at most `playDelayMs` of
// received voice was held back (less once the network has shown itself steady).
class VoicePlayback : public Component {
 public:
  float voiceChatVolume = 1.0f;
  int playDelayMs = 200;
  int speakerActor = 0;  // whose voice this plays; 0: the creator of the avatar it lies in
  // Attenuation with distance, inverse and clamped: full volume within minDistance, then
  // minDistance / distance, no quieter than at maxDistance (everyone in the room stays heard).
  float minDistance = 3;
  float maxDistance = 60;
  // False: flat, at full volume wherever the listener is (the room panel's rows, before the
  // match, where nobody has an avatar yet).
  bool spatial = true;

  // The gain, in place, on one decoded frame. No clamping.
  void ProcessFrame(float* samples, std::size_t count) const {
    const float gain = voiceChatVolume * 3.0f;
    for (std::size_t i = 0; i < count; ++i) samples[i] *= gain;
  }
};

// The voice chat of a world as game logic sees it: who is speaking, whether this client
// sends, and this listener's own volume and mute for each remote player.
class VoiceChat : public WorldSystem {
 public:
  static VoiceChat* Get(const World& w) { return w.GetSystem<VoiceChat>(); }

  // Heard from that player within the last quarter second; for the local player: sent.
  virtual bool IsSpeaking(int actorNumber) const = 0;
  // On top of the playback's gain, for this listener only: volume in [0, 2] and a mute.
  virtual void SetListenerLevel(int actorNumber, float volume, bool muted) = 0;
  // The microphone is open and its frames go out.
  virtual bool transmitting() const = 0;
};

}  // namespace sb
