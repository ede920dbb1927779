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

// The microphone recorder of this client: what it captures is sent only while transmission
// is on.
class VoiceRecorder : public Component {
 public:
  bool transmitEnabled = false;
};

// The playback of one remote voice; one lies among the children of each remote avatar.
// Every decoded frame's samples are multiplied by (voiceChatVolume x 3.0) before output,
// after `playDelayMs` of received voice has been held back.
class VoicePlayback : public Component {
 public:
  float voiceChatVolume = 1.0f;
  int playDelayMs = 200;
  int speakerActor = 0;  // whose voice this plays
  int sampleRate = 48000;

  // Held back at most this long; older samples are dropped first.
  static constexpr std::size_t kMaxBufferedMs = 2000;

  // The gain, in place, on one decoded frame. No clamping.
  void ProcessFrame(float* samples, std::size_t count) const {
    const float gain = voiceChatVolume * 3.0f;
    for (std::size_t i = 0; i < count; ++i) samples[i] *= gain;
  }
  // A decoded frame arrives: the gain is applied and the samples queue for output.
  void PushFrame(std::vector<float> frame) {
    ProcessFrame(frame.data(), frame.size());
    queue_.insert(queue_.end(), frame.begin(), frame.end());
    const std::size_t cap = static_cast<std::size_t>(sampleRate) * kMaxBufferedMs / 1000;
    if (queue_.size() > cap) queue_.erase(queue_.begin(), queue_.end() - cap);
    if (!playing_ && queue_.size() >= DelaySamples()) playing_ = true;
  }
  // Up to `count` samples for the output; none until the play delay is buffered, and the
  // delay applies again after the queue ran dry.
  std::size_t Pull(float* out, std::size_t count) {
    if (!playing_) return 0;
    std::size_t n = count < queue_.size() ? count : queue_.size();
    for (std::size_t i = 0; i < n; ++i) out[i] = queue_[i];
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    if (queue_.empty()) playing_ = false;
    return n;
  }
  bool playing() const { return playing_; }
  std::size_t buffered() const { return queue_.size(); }
  std::size_t DelaySamples() const {
    return static_cast<std::size_t>(sampleRate) * static_cast<std::size_t>(playDelayMs) / 1000;
  }

 private:
  std::vector<float> queue_;
  bool playing_ = false;
};

}  // namespace sb
