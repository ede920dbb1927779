// Procedurally synthesised clips: wind, footsteps on snow, growls, shots, the chime.
#include <algorithm>
#include <cmath>

#include "platform/audio.h"

namespace sb::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

class Noise {
 public:
  explicit Noise(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  float Next() {  // uniform in [-1, 1]
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return float((s_ >> 40) & 0xFFFFFF) / float(0x7FFFFF) - 1.0f;
  }

 private:
  uint64_t s_;
};

// One-pole low-pass.
struct LowPass {
  float a, y = 0;
  LowPass(double cutoff) : a(float(1 - std::exp(-kTwoPi * cutoff / kRate))) {}
  float operator()(float x) { return y += a * (x - y); }
};

std::shared_ptr<AudioClip> Make(const char* name, double seconds) {
  auto c = std::make_shared<AudioClip>();
  c->name = name;
  c->frequency = kRate;
  c->samples.resize(std::size_t(std::max(seconds, 0.0) * kRate));
  return c;
}

void Normalize(AudioClip& c, float peak) {
  float m = 0;
  for (float s : c.samples) m = std::max(m, std::abs(s));
  if (m > 0)
    for (float& s : c.samples) s *= peak / m;
}

}  // namespace

AudioClipRef Wind(double seconds, uint64_t seed) {
  auto c = Make("wind", seconds);
  Noise n(seed);
  LowPass lp1(400), lp2(900);
  const std::size_t N = c->samples.size();
  for (std::size_t i = 0; i < N; ++i) {
    double t = double(i) / kRate;
    // Gusts: slow swells whose period divides the clip, so the loop stays seamless.
    double gust =
        0.6 + 0.25 * std::sin(kTwoPi * t * 2 / seconds) + 0.15 * std::sin(kTwoPi * t * 5 / seconds);
    float x = n.Next();
    c->samples[i] = float(gust) * (lp1(x) * 0.7f + (lp2(x) - lp1.y) * 0.3f);
  }
  // Cross-fade the last 0.2 s into the first so that the loop point does not click.
  const std::size_t fade = std::min<std::size_t>(N / 4, kRate / 5);
  for (std::size_t i = 0; i < fade; ++i) {
    float w = float(i) / float(fade);
    float& head = c->samples[i];
    float tail = c->samples[N - fade + i];
    head = head * w + tail * (1 - w);
  }
  c->samples.resize(N - fade);
  Normalize(*c, 0.6f);
  return c;
}

AudioClipRef Footstep(uint64_t seed) {
  auto c = Make("footstep", 0.22);
  Noise n(seed + 101);
  LowPass lp(1800 + 600 * std::abs(n.Next()));
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    double t = double(i) / kRate;
    float env = float(std::min(t / 0.008, 1.0) * std::exp(-t / 0.05));
    // Snow crunches: dense crackle on top of a soft thud.
    float crackle = n.Next() > 0.7f ? n.Next() : 0.0f;
    c->samples[i] = env * (lp(n.Next()) * 0.8f + crackle * 0.5f) +
                    env * 0.4f * float(std::sin(kTwoPi * 90 * t));
  }
  Normalize(*c, 0.7f);
  return c;
}

AudioClipRef Growl(uint64_t seed) {
  auto c = Make("growl", 1.3);
  Noise n(seed + 7);
  LowPass lp(700);
  double phase = 0;
  const double base = 62 + 18 * std::abs(n.Next());
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    double t = double(i) / kRate;
    double f = base * (1 + 0.08 * std::sin(kTwoPi * 5.5 * t)) * (1 + 0.3 * t);
    phase += f / kRate;
    float saw = float(2 * (phase - std::floor(phase)) - 1);
    float env = float(std::min(t / 0.15, 1.0) * std::min((1.3 - t) / 0.3, 1.0));
    c->samples[i] = env * lp(saw * 0.8f + n.Next() * 0.35f);
  }
  Normalize(*c, 0.8f);
  return c;
}

AudioClipRef Shot() {
  auto c = Make("shot", 0.6);
  Noise n(4242);
  LowPass lp(2500);
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    double t = double(i) / kRate;
    float crack = float(std::exp(-t / 0.03)) * lp(n.Next());
    float boom =
        float(std::exp(-t / 0.12) * std::sin(kTwoPi * (55 + 60 * std::exp(-t / 0.05)) * t));
    c->samples[i] = crack * 0.9f + boom * 0.7f;
  }
  Normalize(*c, 0.95f);
  return c;
}

AudioClipRef Chime() {
  auto c = Make("chime", 0.9);
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    double t = double(i) / kRate;
    double env = std::min(t / 0.005, 1.0) * std::exp(-t / 0.25);
    c->samples[i] =
        float(env * (0.6 * std::sin(kTwoPi * 880 * t) + 0.3 * std::sin(kTwoPi * 1320 * t) +
                     0.1 * std::sin(kTwoPi * 1760 * t)));
  }
  Normalize(*c, 0.6f);
  return c;
}

AudioClipRef Tone(double hz, double seconds, float amplitude) {
  auto c = Make("tone", seconds);
  for (std::size_t i = 0; i < c->samples.size(); ++i)
    c->samples[i] = amplitude * float(std::sin(kTwoPi * hz * double(i) / kRate));
  return c;
}

}  // namespace sb::synth
