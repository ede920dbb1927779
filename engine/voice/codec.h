// Voice frames on the wire: the payload the room service relays as opaque bytes (a header with
// the frame's sequence number and capture time, then one Opus packet of 20 ms, or of 10 ms)
// and the Opus encoder and decoder that make and read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/voice.h"

struct OpusEncoder;
struct OpusDecoder;

namespace sb::voice {

constexpr int kSampleRate = 48000;
// 20 ms: the frame every build sends unless told otherwise, and the only one builds before
// this one accept (the length is in the Opus packet, which they check).
constexpr int kFrameSamples = 960;
constexpr int kFrameMs = VoiceTransport::kFrameMs;
static_assert(kFrameSamples == kSampleRate / 1000 * kFrameMs);
// 10 ms: also read, and sent when the encoder is told to (EncoderSettings::frameMs).
constexpr int kShortFrameSamples = kFrameSamples / 2;
constexpr uint8_t kPayloadVersion = 1;
// version (1), sequence (2, little-endian), timestamp in samples of 48 kHz (4, little-endian)
constexpr std::size_t kHeaderBytes = 7;
constexpr std::size_t kMaxOpusBytes = VoiceTransport::kMaxFrameBytes - kHeaderBytes;

// One frame as sent. The sequence number counts frames sent (a gap is a loss); the timestamp
// counts samples captured, sent or not (a jump without a gap is silence the sender left out).
struct VoicePacket {
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  std::vector<uint8_t> opus;
  int samples = kFrameSamples;  // the audio it carries; ParsePayload reads it from the packet
};

struct BadVoicePayload : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<uint8_t> EncodePayload(const VoicePacket& p);
// Strict: the version, the header, a non-empty Opus packet of at most kMaxOpusBytes that Opus
// itself can parse, holding exactly 20 ms or 10 ms of audio. Throws BadVoicePayload.
VoicePacket ParsePayload(const uint8_t* data, std::size_t size);

struct EncoderSettings {
  // Bits per second of Opus while talking: the least at which Opus spends bits on redundancy
  // for wideband voice (below it, its FEC stays off).
  int bitrate = 20000;
  int complexity = 5;
  bool fec = true;               // in-band redundancy that lets the next packet mend a lost one
  int expectedLossPercent = 10;  // tells Opus how much redundancy to spend
  bool dtx = true;               // near-silent frames need not be sent
  // 20 or 10: a 10 ms frame halves the capture's framing delay and the least hold of the
  // listener's jitter buffer, at twice the packets (and their headers) while talking, and
  // builds before this one drop 10 ms frames. The server's voice budget allows either.
  int frameMs = kFrameMs;
};

class VoiceEncoder {
 public:
  VoiceEncoder() : VoiceEncoder(EncoderSettings{}) {}
  explicit VoiceEncoder(const EncoderSettings& settings);
  ~VoiceEncoder();
  VoiceEncoder(const VoiceEncoder&) = delete;
  VoiceEncoder& operator=(const VoiceEncoder&) = delete;

  // Encodes frameSamples() mono samples. Returns the Opus packet, or an empty one when the
  // frame is silence that need not be sent (Opus's discontinuous transmission).
  std::vector<uint8_t> Encode(const float* pcm);
  void Reset();
  int frameSamples() const { return frameSamples_; }

 private:
  OpusEncoder* enc_ = nullptr;
  int frameSamples_ = kFrameSamples;
  std::vector<uint8_t> out_;
};

class VoiceDecoder {
 public:
  VoiceDecoder();
  ~VoiceDecoder();
  VoiceDecoder(const VoiceDecoder&) = delete;
  VoiceDecoder& operator=(const VoiceDecoder&) = delete;

  // Each writes `samples` samples (the frame's length) to `out` and returns false (with
  // silence written) when Opus refuses the packet.
  bool Decode(const std::vector<uint8_t>& opus, float* out, int samples = kFrameSamples);
  // The frame before `next`, rebuilt from the redundancy `next` carries.
  bool DecodeFec(const std::vector<uint8_t>& next, float* out, int samples = kFrameSamples);
  // A frame that never came: Opus's concealment continues the voice.
  bool Conceal(float* out, int samples = kFrameSamples);
  void Reset();

 private:
  OpusDecoder* dec_ = nullptr;
};

}  // namespace sb::voice
