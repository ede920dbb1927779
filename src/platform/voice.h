// The transport half of voice chat: encoded voice frames to and from the other players of
// the room, each tagged with the speaker's actor number. Encoding and playback sit on top.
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

// The playback of one remote voice; one lies among the children of each remote avatar.
// Every decoded frame's samples are multiplied by (voiceChatVolume x 3.0) before output,
// after `playDelayMs` of received voice has been held back.
class VoicePlayback : public Component {
 public:
  float voiceChatVolume = 1.0f;
  int playDelayMs = 200;
  int speakerActor = 0;  // whose voice this plays
};

}  // namespace sb
