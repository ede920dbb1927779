// Voice sources: OpenAL Soft capture, played signals, WAV files and generated voices.
#include "engine/voice/source.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/voice/codec.h"

namespace sb::voice {

// ---- microphone -------------------------------------------------------------------------

struct MicrophoneSource::Device {
  ALCdevice* device = nullptr;
  ~Device() {
    // A failed open leaves the handle null, so there is nothing to stop or close. Otherwise
    // capture stops before the device is closed.
    if (device) {
      alcCaptureStop(device);
      alcCaptureCloseDevice(device);
    }
  }
};

MicrophoneSource::MicrophoneSource(std::unique_ptr<Device> d, std::string name)
    : device_(std::move(d)), name_(std::move(name)) {}

// Defined here, where Device is complete: the header only declares it, and unique_ptr needs the
// whole type to delete it.
MicrophoneSource::~MicrophoneSource() = default;

std::unique_ptr<MicrophoneSource> MicrophoneSource::Open(const std::string& device,
                                                         std::string& error) {
  auto d = std::make_unique<Device>();
  // Half a second of room: frames late by a long hitch of the game are still there.
  d->device = alcCaptureOpenDevice(device.empty() ? nullptr : device.c_str(), kSampleRate,
                                   AL_FORMAT_MONO16, kSampleRate / 2);
  if (!d->device) {
    error = device.empty() ? "no microphone could be opened"
                           : "the microphone \"" + device + "\" could not be opened";
    return nullptr;
  }
  alcCaptureStart(d->device);
  // Asked of the opened device, so the name is right even when the caller left the choice to the
  // system.
  const ALCchar* n = alcGetString(d->device, ALC_CAPTURE_DEVICE_SPECIFIER);
  return std::unique_ptr<MicrophoneSource>(
      new MicrophoneSource(std::move(d), n ? n : "microphone"));
}

// The elapsed time is ignored: the device itself tells how many samples wait, and exactly that
// many are taken, since OpenAL rejects a request for more than it holds.
void MicrophoneSource::Read(double, std::vector<float>& out) {
  ALCint n = 0;
  alcGetIntegerv(device_->device, ALC_CAPTURE_SAMPLES, 1, &n);
  if (n <= 0) return;
  scratch_.resize(static_cast<std::size_t>(n));
  alcCaptureSamples(device_->device, scratch_.data(), n);
  // Dividing by 32768 maps 16-bit samples to -1 up to just under 1: -32768 gives -1, 16384 gives
  // 0.5.
  for (int16_t s : scratch_) out.push_back(static_cast<float>(s) / 32768.0f);
}

// ---- played signals ---------------------------------------------------------------------

SignalSource::SignalSource(std::vector<float> samples, bool loop, std::string name)
    : samples_(std::move(samples)), loop_(loop), name_(std::move(name)) {}

void SignalSource::Read(double seconds, std::vector<float>& out) {
  // Written this way round so that NaN is turned away too; once added to owed_ it would stay
  // there.
  if (!(seconds > 0)) return;
  owed_ += seconds * kSampleRate;
  auto n = static_cast<std::size_t>(owed_);
  // Only whole samples go out and the fraction waits for the next call. Reads of 480.48 samples
  // give 480, 480, then 481, so rounding never makes the signal drift from real time.
  owed_ -= static_cast<double>(n);
  produced_ += n;
  for (std::size_t i = 0; i < n; ++i) {
    // Checked per sample, so one long read can pass through a short loop several times. An empty
    // signal never wraps and yields silence.
    if (position_ >= samples_.size() && loop_ && !samples_.empty()) position_ = 0;
    out.push_back(position_ < samples_.size() ? samples_[position_++] : 0.0f);
  }
}

// ---- WAV files --------------------------------------------------------------------------

namespace {

// Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

[[noreturn]] void Bad(const std::string& why) {
  throw std::runtime_error("not a usable WAV file: " + why);
}

// Linear interpolation between the two input samples around each output time. At 24000 Hz the step
// is 0.5, so 100 samples become 200, and output 3 lies at 1.5, halfway between inputs 1 and 2.
std::vector<float> Resample(const std::vector<float>& in, uint32_t rate) {
  if (rate == static_cast<uint32_t>(kSampleRate) || in.empty()) return in;
  const double step = static_cast<double>(rate) / kSampleRate;
  const auto n = static_cast<std::size_t>(static_cast<double>(in.size()) / step);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * step;
    const auto a = static_cast<std::size_t>(x);
    // The last outputs can fall beyond the final input sample, which then serves as its own
    // neighbour.
    const std::size_t b = std::min(a + 1, in.size() - 1);
    const double f = x - static_cast<double>(a);
    out[i] = static_cast<float>(in[a] * (1 - f) + in[b] * f);
  }
  return out;
}

}  // namespace

// Walks the RIFF chunks first and judges the format afterwards, so the format and data chunks may
// come in either order and unknown ones are passed over. If a kind repeats, the last one counts.
std::vector<float> ParseWav(const uint8_t* data, std::size_t size) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    Bad("no RIFF/WAVE header");
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const uint8_t* samples = nullptr;
  std::size_t sampleBytes = 0;
  std::size_t at = 12;
  while (at + 8 <= size) {
    const uint32_t len = U32(data + at + 4);
    const uint8_t* body = data + at + 8;
    // The loop condition guarantees at + 8 <= size, so this subtraction cannot wrap, and
    // everything read from the body below stays inside the buffer.
    if (len > size - at - 8) Bad("a chunk runs past the end of the file");
    if (std::memcmp(data + at, "fmt ", 4) == 0) {
      if (len < 16) Bad("the format chunk is too short");
      format = U16(body);
      channels = U16(body + 2);
      rate = U32(body + 4);
      bits = U16(body + 14);
      if (format == 0xFFFE) {  // extensible: the real format is the sub-format's first word
        if (len < 26) Bad("the extensible format chunk is too short");
        format = U16(body + 24);
      }
    } else if (std::memcmp(data + at, "data", 4) == 0) {
      samples = body;
      sampleBytes = len;
    }
    // Chunks are padded to even length and the pad byte is not counted in len: a 5-byte chunk
    // advances by 14.
    at += 8 + len + (len & 1);
  }
  if (!format) Bad("no format chunk");
  if (!samples) Bad("no data chunk");
  if (channels < 1 || channels > 2) Bad(std::to_string(channels) + " channels (1 or 2 are read)");
  if (rate < 8000 || rate > 192000) Bad("a sample rate of " + std::to_string(rate) + " Hz");
  const bool pcm16 = format == 1 && bits == 16, float32 = format == 3 && bits == 32;
  if (!pcm16 && !float32)
    Bad("format " + std::to_string(format) + " with " + std::to_string(bits) +
        " bits (16-bit PCM or 32-bit float are read)");
  const std::size_t frameBytes = std::size_t{channels} * (bits / 8);
  // Rounds down, so an incomplete frame at the end is dropped: 10 bytes of 16-bit stereo make 2
  // frames.
  const std::size_t frames = sampleBytes / frameBytes;
  std::vector<float> mono(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      const uint8_t* p = samples + i * frameBytes + c * (bits / 8);
      float v;
      if (pcm16) {
        v = static_cast<float>(static_cast<int16_t>(U16(p))) / 32768.0f;
      } else {
        uint32_t u = U32(p);
        std::memcpy(&v, &u, 4);
        // Infinities of opposite sign would sum to NaN, which the clamp below lets through.
        if (!std::isfinite(v)) v = 0;
      }
      sum += v;
    }
    // Channels are averaged, not summed, so two full-scale channels stay at full scale. The clamp
    // matters for float files, whose samples may exceed 1.
    mono[i] = std::clamp(sum / static_cast<float>(channels), -1.0f, 1.0f);
  }
  return Resample(mono, rate);
}

std::vector<float> LoadWav(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::streamoff>(in.tellg());
  if (size < 0 || size > (std::streamoff{64} << 20))
    throw std::runtime_error(file.string() + ": larger than 64 MiB");
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  try {
    return ParseWav(bytes.data(), bytes.size());
  } catch (const std::runtime_error& e) {
    // Rethrown with the path in front, because ParseWav sees only bytes and cannot say which file
    // is at fault.
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

// ---- generated voices -------------------------------------------------------------------

std::vector<float> ClickTrain(double seconds, double interval, double firstAt) {
  std::vector<float> out(static_cast<std::size_t>(seconds * kSampleRate), 0.0f);
  const auto burst = static_cast<std::size_t>(0.002 * kSampleRate);
  // The interval must be above zero, or t never reaches the end.
  for (double t = firstAt; t < seconds; t += interval) {
    const auto at = static_cast<std::size_t>(t * kSampleRate);
    // A decaying 2 kHz burst: inside every codec's band and unmistakable in the output.
    for (std::size_t i = 0; i < burst * 4 && at + i < out.size(); ++i)
      out[at + i] = static_cast<float>(0.8 * std::sin(2 * M_PI * 2000.0 * i / kSampleRate) *
                                       std::exp(-static_cast<double>(i) / burst));
  }
  return out;
}

std::vector<float> SpeechLike(double seconds, uint64_t seed) {
  std::vector<float> out(static_cast<std::size_t>(seconds * kSampleRate), 0.0f);
  // The generator below is an xorshift, which never leaves a state of zero; adding 1 keeps seed 0
  // from starting there.
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  auto rnd = [&] {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    // The result lies from 0 up to but not including 1, so 3 + int(rnd() * 6) gives 3 to 8.
    return static_cast<double>(s % 1000000) / 1000000.0;
  };
  // Vowel formants (F1, F2, F3) in Hz.
  const double vowels[5][3] = {
      {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410}};
  double phase = 0;
  std::size_t i = 0;
  while (i < out.size()) {
    // A phrase of 3 to 8 syllables, then a pause of 0.3 to 1.2 s.
    const int syllables = 3 + static_cast<int>(rnd() * 6);
    for (int k = 0; k < syllables && i < out.size(); ++k) {
      const double* f = vowels[static_cast<int>(rnd() * 5) % 5];
      const double pitch = 110 + rnd() * 60;
      const auto len = static_cast<std::size_t>((0.18 + rnd() * 0.12) * kSampleRate);
      for (std::size_t j = 0; j < len && i < out.size(); ++j, ++i) {
        const double t = static_cast<double>(j) / kSampleRate;
        // Half a sine over the syllable: it rises from silence and falls back to it, so syllables
        // join without clicks.
        const double env = std::sin(M_PI * static_cast<double>(j) / static_cast<double>(len));
        // The phase is accumulated rather than computed from t, so the wavering pitch (5 percent,
        // three times a second) causes no jumps.
        phase += 2 * M_PI * pitch * (1 + 0.05 * std::sin(2 * M_PI * 3 * t)) / kSampleRate;
        double v = 0;
        // Sums the harmonics of the pitch below 4 kHz: at 110 Hz that is 36 of them, the last at
        // 3960 Hz.
        for (int h = 1; h * pitch < 4000; ++h) {
          const double hz = h * pitch;
          double a = 0;
          // Each formant is a resonance: a harmonic right on it gets weight 1, one 90 Hz away gets
          // half.
          for (int m = 0; m < 3; ++m) a += 1.0 / (1.0 + std::pow((hz - f[m]) / 90.0, 2));
          v += a * std::sin(h * phase) / h;
        }
        v += (rnd() - 0.5) * 0.02;  // breath
        out[i] = static_cast<float>(0.25 * env * v);
      }
    }
    // The skipped samples keep the zeros they were created with. This may step past the end, which
    // simply ends the loop.
    i += static_cast<std::size_t>((0.3 + rnd() * 0.9) * kSampleRate);
  }
  return out;
}

}  // namespace sb::voice
