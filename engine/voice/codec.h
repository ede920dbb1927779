// Voice frames on the wire: the payload the room service relays as opaque bytes (a header with
// the frame's sequence number and capture time, then one 20 ms Opus packet) and the Opus
// encoder and decoder that make and read it.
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
constexpr int kFrameSamples = 960;  // 20 ms, the only frame length sent or accepted
constexpr int kFrameMs = VoiceTransport::kFrameMs;
static_assert(kFrameSamples == kSampleRate / 1000 * kFrameMs);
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
};

struct BadVoicePayload : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<uint8_t> EncodePayload(const VoicePacket& p);
// Strict: the version, the header, a non-empty Opus packet of at most kMaxOpusBytes that Opus
// itself can parse, holding exactly one 20 ms frame's worth of audio. Throws BadVoicePayload.
VoicePacket ParsePayload(const uint8_t* data, std::size_t size);

struct EncoderSettings {
  // Bits per second of Opus while talking: the least at which Opus spends bits on redundancy
  // for wideband voice (below it, its FEC stays off).
  int bitrate = 20000;
  int complexity = 5;
  bool fec = true;               // in-band redundancy that lets the next packet mend a lost one
  int expectedLossPercent = 10;  // tells Opus how much redundancy to spend
  bool dtx = true;               // near-silent frames need not be sent
};

class VoiceEncoder {
 public:
  VoiceEncoder() : VoiceEncoder(EncoderSettings{}) {}
  explicit VoiceEncoder(const EncoderSettings& settings);
  ~VoiceEncoder();
  VoiceEncoder(const VoiceEncoder&) = delete;
  VoiceEncoder& operator=(const VoiceEncoder&) = delete;

  // Encodes kFrameSamples mono samples. Returns the Opus packet, or an empty one when the
  // frame is silence that need not be sent (Opus's discontinuous transmission).
  std::vector<uint8_t> Encode(const float* pcm);
  void Reset();

 private:
  OpusEncoder* enc_ = nullptr;
  std::vector<uint8_t> out_;
};

class VoiceDecoder {
 public:
  VoiceDecoder();
  ~VoiceDecoder();
  VoiceDecoder(const VoiceDecoder&) = delete;
  VoiceDecoder& operator=(const VoiceDecoder&) = delete;

  // Each writes kFrameSamples samples to `out` and returns false (with silence written) when
  // Opus refuses the packet.
  bool Decode(const std::vector<uint8_t>& opus, float* out);
  // The frame before `next`, rebuilt from the redundancy `next` carries.
  bool DecodeFec(const std::vector<uint8_t>& next, float* out);
  // A frame that never came: Opus's concealment continues the voice.
  bool Conceal(float* out);
  void Reset();

 private:
  OpusDecoder* dec_ = nullptr;
};

}  // namespace sb::voice
