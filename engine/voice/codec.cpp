// The voice payload's header and the Opus encoder and decoder behind it.
#include "engine/voice/codec.h"

#include <opus/opus.h>

#include <algorithm>
#include <string>

namespace sb::voice {

// Writes the version byte, two bytes of sequence and four of timestamp, low byte first, then the
// Opus data: sequence 0x1234 goes out as 34 12. ParsePayload reads the same offsets, so the two
// must change together. Sizes are not checked here; an empty packet is written but refused on
// parsing.
std::vector<uint8_t> EncodePayload(const VoicePacket& p) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + p.opus.size());
  out.push_back(kPayloadVersion);
  out.push_back(static_cast<uint8_t>(p.sequence & 0xff));
  out.push_back(static_cast<uint8_t>(p.sequence >> 8));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(p.timestamp >> (8 * i)));
  out.insert(out.end(), p.opus.begin(), p.opus.end());
  return out;
}

VoicePacket ParsePayload(const uint8_t* data, std::size_t size) {
  if (!data || size <= kHeaderBytes)
    throw BadVoicePayload("voice payload of " + std::to_string(size) + " bytes is too short");
  if (size > kHeaderBytes + kMaxOpusBytes)
    throw BadVoicePayload("voice payload of " + std::to_string(size) + " bytes is too long");
  if (data[0] != kPayloadVersion)
    throw BadVoicePayload("voice payload version " + std::to_string(data[0]) + " is not read");
  VoicePacket p;
  p.sequence = static_cast<uint16_t>(data[1] | (data[2] << 8));
  for (int i = 0; i < 4; ++i) p.timestamp |= static_cast<uint32_t>(data[3 + i]) << (8 * i);
  const uint8_t* opus = data + kHeaderBytes;
  const auto len = static_cast<opus_int32>(size - kHeaderBytes);
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  if (opus_packet_parse(opus, len, nullptr, frames, sizes, nullptr) < 0)
    throw BadVoicePayload("voice payload holds no valid Opus packet");
  p.samples = opus_packet_get_nb_samples(opus, len, kSampleRate);
  if (p.samples != kFrameSamples && p.samples != kShortFrameSamples)
    throw BadVoicePayload("voice payload is not one 20 ms frame (nor one of 10 ms)");
  p.opus.assign(opus, opus + len);
  return p;
}

// ---- encoder ----------------------------------------------------------------------------

VoiceEncoder::VoiceEncoder(const EncoderSettings& s)
    : frameSamples_(s.frameMs == 10 ? kShortFrameSamples : kFrameSamples), out_(kMaxOpusBytes) {
  int err = 0;
  enc_ = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || !enc_)
    throw std::runtime_error(std::string("Opus encoder: ") + opus_strerror(err));
  opus_encoder_ctl(enc_, OPUS_SET_BITRATE(s.bitrate));
  opus_encoder_ctl(enc_, OPUS_SET_VBR(1));
  opus_encoder_ctl(enc_, OPUS_SET_COMPLEXITY(std::clamp(s.complexity, 0, 10)));
  opus_encoder_ctl(enc_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(enc_, OPUS_SET_INBAND_FEC(s.fec ? 1 : 0));
  opus_encoder_ctl(enc_, OPUS_SET_PACKET_LOSS_PERC(std::clamp(s.expectedLossPercent, 0, 100)));
  opus_encoder_ctl(enc_, OPUS_SET_DTX(s.dtx ? 1 : 0));
}

VoiceEncoder::~VoiceEncoder() {
  opus_encoder_destroy(enc_);
}

void VoiceEncoder::Reset() {
  opus_encoder_ctl(enc_, OPUS_RESET_STATE);
}

std::vector<uint8_t> VoiceEncoder::Encode(const float* pcm) {
  const opus_int32 n = opus_encode_float(enc_, pcm, frameSamples_, out_.data(),
                                         static_cast<opus_int32>(out_.size()));
  // Two bytes or less is a frame of discontinuous transmission: nothing worth sending.
  if (n <= 2) return {};
  return std::vector<uint8_t>(out_.begin(), out_.begin() + n);
}

// ---- decoder ----------------------------------------------------------------------------

VoiceDecoder::VoiceDecoder() {
  int err = 0;
  dec_ = opus_decoder_create(kSampleRate, 1, &err);
  if (err != OPUS_OK || !dec_)
    throw std::runtime_error(std::string("Opus decoder: ") + opus_strerror(err));
}

VoiceDecoder::~VoiceDecoder() {
  opus_decoder_destroy(dec_);
}

void VoiceDecoder::Reset() {
  opus_decoder_ctl(dec_, OPUS_RESET_STATE);
}

namespace {
bool Finish(int decoded, float* out, int samples) {
  if (decoded == samples) return true;
  std::fill(out, out + samples, 0.0f);
  return false;
}
// Opus decodes into a frame of the length asked for; nothing else is a frame here.
int Length(int samples) {
  return samples == kShortFrameSamples ? kShortFrameSamples : kFrameSamples;
}
}  // namespace

bool VoiceDecoder::Decode(const std::vector<uint8_t>& opus, float* out, int samples) {
  samples = Length(samples);
  return Finish(
      opus_decode_float(dec_, opus.data(), static_cast<opus_int32>(opus.size()), out, samples, 0),
      out, samples);
}

bool VoiceDecoder::DecodeFec(const std::vector<uint8_t>& next, float* out, int samples) {
  samples = Length(samples);
  return Finish(
      opus_decode_float(dec_, next.data(), static_cast<opus_int32>(next.size()), out, samples, 1),
      out, samples);
}

bool VoiceDecoder::Conceal(float* out, int samples) {
  samples = Length(samples);
  return Finish(opus_decode_float(dec_, nullptr, 0, out, samples, 0), out, samples);
}

}  // namespace sb::voice
