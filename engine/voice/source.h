// Where a client's voice comes from: the device's microphone, or (for tests, bots and machines
// without one) a sound file or a generated signal played as if spoken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sb::voice {

class VoiceSource {
 public:
  virtual ~VoiceSource() = default;
  // Appends the 48 kHz mono samples captured since the last call, `seconds` of real time
  // having passed since then.
  virtual void Read(double seconds, std::vector<float>& out) = 0;
  virtual std::string name() const = 0;
};

// The capture device through OpenAL Soft, 48 kHz mono.
class MicrophoneSource final : public VoiceSource {
 public:
  // The named capture device (empty: the system's default). Null, with `error` set, when no
  // device opens.
  static std::unique_ptr<MicrophoneSource> Open(const std::string& device, std::string& error);
  ~MicrophoneSource() override;
  void Read(double seconds, std::vector<float>& out) override;
  std::string name() const override { return name_; }

 private:
  struct Device;
  explicit MicrophoneSource(std::unique_ptr<Device> d, std::string name);
  std::unique_ptr<Device> device_;
  std::string name_;
  std::vector<int16_t> scratch_;
};

// Samples at 48 kHz handed out at the pace of real time, from the start again at the end
// when looping, then silence.
class SignalSource final : public VoiceSource {
 public:
  SignalSource(std::vector<float> samples, bool loop, std::string name);
  void Read(double seconds, std::vector<float>& out) override;
  std::string name() const override { return name_; }
  // Samples handed out so far, silence after the end included.
  uint64_t produced() const { return produced_; }

 private:
  std::vector<float> samples_;
  bool loop_;
  std::string name_;
  std::size_t position_ = 0;
  double owed_ = 0;  // fractions of a sample carried between reads
  uint64_t produced_ = 0;
};

// A WAV file as 48 kHz mono: PCM of 16 bits or IEEE floats of 32 bits, one or two channels,
// 8 to 192 kHz (resampled), at most 64 MiB. Throws std::runtime_error naming the fault.
std::vector<float> LoadWav(const std::filesystem::path& file);
std::vector<float> ParseWav(const uint8_t* data, std::size_t size);

// Generated voices at 48 kHz.
// Clicks (a 2 ms burst) every `interval` seconds from `firstAt` on, for timing measurements.
std::vector<float> ClickTrain(double seconds, double interval, double firstAt = 0.1);
// Voiced syllables of a speaking voice (a glottal pulse train through vowel formants, four
// syllables a second) with pauses between phrases. The same seed gives the same voice.
std::vector<float> SpeechLike(double seconds, uint64_t seed);

}  // namespace sb::voice
