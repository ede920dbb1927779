// The voice system of a world: captures this client's voice while an active recorder exists,
// encodes 20 ms (or 10 ms) frames with Opus and sends them while transmission is on; gives every
// remote speaker a decoder and a jitter buffer and plays the voice at that speaker's playback
// component (the avatar's head) through OpenAL, or, without a sound output, paces it by the
// frame for tests and bots. Everything runs in the frame on the main thread after the overlay:
// a frame's work is a few Opus calls and never waits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/voice/codec.h"
#include "engine/voice/jitter.h"
#include "engine/voice/source.h"
#include "platform/voice.h"

namespace sb {
class AlAudio;
}

namespace sb::voice {

struct VoiceChatOptions {
  // Opens the capture when an active recorder appears; null: this client never speaks.
  std::function<std::unique_ptr<VoiceSource>(std::string& error)> openSource;
  EncoderSettings encoder;
  // The least a jitter buffer holds back on a steady network (one of the speaker's frames at
  // least).
  int minDelayMs = 10;
  // Milliseconds queued ahead at the sound output, at least: more when frames take longer.
  int outputLeadMs = 10;
  // Every speaker's played samples, gain applied, before 3D attenuation (tests and
  // measurements listen here).
  std::function<void(int actor, const float* samples, std::size_t count)> tap;
};

class VoiceChatSystem final : public VoiceChat {
 public:
  struct Stats {
    uint64_t framesCaptured = 0, framesSent = 0, bytesSent = 0, framesSilent = 0;
    uint64_t framesReceived = 0, bytesReceived = 0, malformed = 0;
  };
  struct SpeakerStats {
    int actor = 0;
    JitterBuffer::Stats jitter;
    int targetDelayMs = 0;
    bool hasPlayback = false;
  };

  VoiceChatSystem(World& world, VoiceChatOptions options);
  ~VoiceChatSystem() override;
  // Adds the system to `world` (one per world; after its network client).
  static VoiceChatSystem& Install(World& world, VoiceChatOptions options);

  // VoiceChat
  bool IsSpeaking(int actor) const override;
  void SetListenerLevel(int actor, float volume, bool muted) override;
  bool transmitting() const override;

  void OnRender() override;
  void OnSceneUnload() override;

  const Stats& stats() const { return stats_; }
  std::vector<SpeakerStats> speakers() const;
  bool capturing() const { return source_ != nullptr; }

 private:
  struct Speaker;
  VoiceRecorder* Recorder() const;
  void Capture(double dt, double now);
  void SendFrame(const float* pcm, double now);
  void Receive(double now);
  void Forget();
  void Play(double dt, double now);
  void PlayOne(Speaker& s, VoicePlayback* playback, double dt, double now);
  bool Render(Speaker& s, VoicePlayback* playback, double now, std::vector<float>& out);
  int LocalActor() const;

  World& world_;
  VoiceChatOptions options_;
  Stats stats_;
  std::unique_ptr<VoiceSource> source_;
  double retryAt_ = 0;
  bool reportedOpen_ = false;
  VoiceEncoder encoder_;
  std::vector<float> captured_;
  std::vector<float> frame_;
  uint16_t sequence_ = 0;
  uint32_t timestamp_ = 0;
  double sentUntil_ = -1;
  bool transmitting_ = false;
  std::map<int, std::unique_ptr<Speaker>> speakers_;
  struct Level {
    float volume = 1;
    bool muted = false;
  };
  std::map<int, Level> levels_;
};

}  // namespace sb::voice
