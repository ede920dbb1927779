// Procedurally synthesised clips: wind, the blizzard's gale, footsteps on snow, growls, shots,
// the chime and the valley's distant sounds.
#include <algorithm>
#include <cmath>

#include "platform/audio.h"

namespace sb::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// A xorshift generator: its state depends on nothing but the seed, so the same seed yields the
// same clip on every run. Each draw moves the sequence on, so adding one changes all the noise
// after it.
class Noise {
 public:
  explicit Noise(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  float Next() {  // uniform in [-1, 1]
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    // Uses the top 24 bits, as many as a float holds exactly: 0 to 16777215 divided by 8388607
    // gives about 0 to 2, then shifted down by 1.
    return float((s_ >> 40) & 0xFFFFFF) / float(0x7FFFFF) - 1.0f;
  }

 private:
  uint64_t s_;
};

// One-pole low-pass.
struct LowPass {
  // Each sample moves y by the fraction a of its distance to the input. A lower cutoff gives a
  // smaller fraction and a slower, duller output.
  float a, y = 0;
  LowPass(double cutoff) : a(float(1 - std::exp(-kTwoPi * cutoff / kRate))) {}
  float operator()(float x) { return y += a * (x - y); }
};

// Two-pole resonator: a band around `hz` whose width is `bandwidth` Hz; retunable per sample.
struct Resonator {
  // y1 and y2 are the last two outputs. Tune leaves them alone, so retuning in mid-clip does not
  // restart the ringing.
  double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
  Resonator(double hz, double bandwidth) { Tune(hz, bandwidth); }
  void Tune(double hz, double bandwidth) {
    // The pole radius stays below 1 for any positive bandwidth, so the ringing dies away. A
    // narrower band brings it closer to 1 and rings longer, which the smaller gain partly offsets.
    const double r = std::exp(-kTwoPi * 0.5 * bandwidth / kRate);
    a1 = 2 * r * std::cos(kTwoPi * hz / kRate);
    a2 = -r * r;
    gain = 1 - r;
  }
  float operator()(float x) {
    const double y = gain * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return float(y);
  }
};

// Rises over `attack` seconds and falls over the last `release` seconds of `length`.
double Envelope(double t, double attack, double release, double length) {
  // The smaller ramp wins, and times outside the clip give 0. With attack 0.25, release 0.8 and
  // length 3.2, the level is 0.5 at 0.125 s, 1 in the middle and 0.5 again at 2.8 s. Attack and
  // release must not be 0.
  return std::clamp(std::min(t / attack, (length - t) / release), 0.0, 1.0);
}

// Returns a silent clip for the caller to fill. A negative duration gives an empty clip.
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
  // A silent or empty clip has no peak to scale by and is left as it is.
  if (m > 0)
    for (float& s : c.samples) s *= peak / m;
}

}  // namespace

// The clip comes out shorter than asked by the length of the cross-fade, 0.2 s or a quarter of a
// short clip: 10 s gives 9.8 s, and 0.4 s gives 0.3 s.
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
    // At i = 0 the head is entirely the sample that followed the new last one, so the jump from
    // end to start continues the original noise.
    head = head * w + tail * (1 - w);
  }
  c->samples.resize(N - fade);
  Normalize(*c, 0.6f);
  return c;
}

AudioClipRef Storm(double seconds, uint64_t seed) {
  auto c = Make("storm", seconds);
  Noise n(seed + 31);
  LowPass roar(250), body(1200);
  Resonator whistle(800, 60), howl(420, 40);
  const std::size_t N = c->samples.size();
  for (std::size_t i = 0; i < N; ++i) {
    const double t = double(i) / kRate;
    // Gusts and the whistle's pitch swing with periods that divide the clip: it loops.
    const double gust = 0.55 + 0.3 * std::sin(kTwoPi * t * 3 / seconds) +
                        0.15 * std::sin(kTwoPi * t * 7 / seconds + 1.3);
    // Tuning costs an exponential and a cosine, so it is done once in 64 samples. The whistle
    // moves between 520 and 1040 Hz, the howl between 310 and 490 Hz.
    if (i % 64 == 0) {
      whistle.Tune(780 + 260 * std::sin(kTwoPi * t * 2 / seconds), 60);
      howl.Tune(400 + 90 * std::sin(kTwoPi * t * 5 / seconds + 0.7), 40);
    }
    const float x = n.Next();
    // Taking the low band out of the wider one leaves roughly 250 to 1200 Hz, so the two can be
    // weighted apart.
    const float low = roar(x), mid = body(x) - low;
    // The squared gust makes the whistling fade faster than the roar: at gust 0.5 the roar is
    // halved while the whistle drops to a quarter.
    c->samples[i] = float(gust) * (low * 1.1f + mid * 0.35f) +
                    float(gust * gust) * (whistle(x) * 2.2f + howl(x) * 1.6f);
  }
  // The same loop cross-fade as in Wind; it also shortens the clip.
  const std::size_t fade = std::min<std::size_t>(N / 4, kRate / 5);
  for (std::size_t i = 0; i < fade; ++i) {
    const float w = float(i) / float(fade);
    c->samples[i] = c->samples[i] * w + c->samples[N - fade + i] * (1 - w);
  }
  c->samples.resize(N - fade);
  Normalize(*c, 0.8f);
  return c;
}

AudioClipRef Footstep(uint64_t seed) {
  auto c = Make("footstep", 0.22);
  Noise n(seed + 101);
  // The first draw sets the cutoff between 1800 and 2400 Hz, so steps with different seeds differ
  // in tone as well as in noise.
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
    // The pitch changes all the time, so the phase is summed step by step. This keeps the wave
    // continuous, and its fractional part gives the sawtooth.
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
  // The fixed seed makes every shot the same clip.
  Noise n(4242);
  LowPass lp(2500);
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    double t = double(i) / kRate;
    float crack = float(std::exp(-t / 0.03)) * lp(n.Next());
    // The boom starts at 115 Hz and settles towards 55 Hz, and it outlasts the crack because it
    // decays four times more slowly.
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
    // A root, its fifth and its octave (1 : 1.5 : 2), with weights that add up to 1.
    c->samples[i] =
        float(env * (0.6 * std::sin(kTwoPi * 880 * t) + 0.3 * std::sin(kTwoPi * 1320 * t) +
                     0.1 * std::sin(kTwoPi * 1760 * t)));
  }
  Normalize(*c, 0.6f);
  return c;
}

AudioClipRef Howl(uint64_t seed) {
  const double length = 3.2;
  auto c = Make("howl", length);
  Noise n(seed + 53);
  LowPass breath(900);
  const double base = 330 + 40 * std::abs(n.Next());
  double phase = 0;
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    const double t = double(i) / kRate;
    // Up from a low start, held with a slow vibrato, and a sag at the end.
    const double rise = std::min(t / 0.6, 1.0);
    const double sag = t > 2.2 ? (t - 2.2) / 1.0 : 0;
    // Leaving out the vibrato, a base of 330 Hz starts at 330, reaches 528 at 0.6 s and, from 2.2
    // s on, sinks to about 412 at the end.
    const double f = base * (1 + 0.6 * rise - 0.35 * sag) * (1 + 0.012 * std::sin(kTwoPi * 5 * t));
    phase += f / kRate;
    const double p = kTwoPi * phase;
    // The overtones are multiples of one shared phase, so they stay locked to the gliding pitch.
    const double voice = std::sin(p) + 0.35 * std::sin(2 * p) + 0.12 * std::sin(3 * p);
    c->samples[i] = float(Envelope(t, 0.25, 0.8, length) * (voice + 0.15 * breath(n.Next())));
  }
  Normalize(*c, 0.7f);
  return c;
}

AudioClipRef Crack(uint64_t seed) {
  const double length = 1.8;
  auto c = Make("crack", length);
  Noise n(seed + 67);
  LowPass snap(4000), thud(120), rustle(2500);
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    const double t = double(i) / kRate;
    // A branch gives in a few splinters, drops with a thud, and snow slides off after it.
    double splinters = 0;
    // Each splinter adds its own short decay from its start time, so a later one rides on what is
    // left of those before it.
    for (double at : {0.0, 0.035, 0.06, 0.11})
      if (t >= at) splinters += std::exp(-(t - at) / 0.012);
    const double fall = t >= 0.45 ? std::exp(-(t - 0.45) / 0.09) : 0;
    // Before 0.5 s the shifted time is negative and the envelope gives 0. The slide then lasts 1.3
    // s and ends with the clip at 1.8 s.
    const double slide = Envelope(t - 0.5, 0.2, 0.8, 1.3) * 0.25;
    const float x = n.Next();
    // One noise value feeds all three filters. The thud is raised threefold because a 120 Hz
    // low-pass lets little of the noise through.
    c->samples[i] = float(splinters * snap(x) + fall * 3.0 * thud(x) + slide * rustle(x));
  }
  Normalize(*c, 0.8f);
  return c;
}

AudioClipRef Caw(uint64_t seed) {
  const double length = 1.6;
  auto c = Make("caw", length);
  Noise n(seed + 71);
  Resonator throat(1400, 500);
  double phase = 0;
  const double base = 520 + 60 * std::abs(n.Next());
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    const double t = double(i) / kRate;
    // Three hoarse calls, each falling in pitch.
    double env = 0, local = 0;
    for (double at : {0.0, 0.5, 1.0})
      if (t >= at && t < at + 0.32) env = Envelope(t - at, 0.02, 0.12, 0.32), local = t - at;
    // Within a call the pitch falls by 16%, from 520 to about 437 Hz at the lowest base. Between
    // calls the envelope is 0, which silences whatever the filter still rings with.
    phase += base * (1 - 0.5 * local) / kRate;
    const float saw = float(2 * (phase - std::floor(phase)) - 1);
    c->samples[i] = float(env) * throat(saw + 0.6f * n.Next());
  }
  Normalize(*c, 0.7f);
  return c;
}

AudioClipRef Rumble(uint64_t seed) {
  const double length = 4.5;
  auto c = Make("rumble", length);
  Noise n(seed + 79);
  LowPass low(70), lower(40), crumble(600);
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    const double t = double(i) / kRate;
    // A far-off slide of snow: a deep swell with grit in it.
    const double env = Envelope(t, 1.2, 2.0, length);
    const float x = n.Next();
    // About 3.5% of the samples bring in grit. The filter is fed 0 the rest of the time, so each
    // grain fades out instead of the filter standing still.
    const float grit = n.Next() > 0.93f ? crumble(n.Next()) : crumble(0);
    // Two low-passes in a row cut the highs more steeply, and the factor of 6 makes up for the
    // level they take away.
    c->samples[i] = float(env) * (lower(low(x)) * 6.0f + grit * 0.25f);
  }
  Normalize(*c, 0.8f);
  return c;
}

AudioClipRef Creak(uint64_t seed) {
  const double length = 2.4;
  auto c = Make("creak", length);
  Noise n(seed + 83);
  Resonator wood(520, 90), grain(1150, 160);
  double phase = 0;
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    const double t = double(i) / kRate;
    // An old trunk bending in the cold: stick-slip clicks whose rate glides up and back.
    const double rate = 38 + 30 * std::sin(kTwoPi * t / length * 0.9);
    phase += rate / kRate;
    float click = 0;
    if (phase >= 1) {
      // Taking off 1 instead of resetting to 0 keeps the remainder, so the spacing of the clicks
      // does not drift.
      phase -= 1;
      click = 1.0f + 0.3f * n.Next();
    }
    const double env = Envelope(t, 0.3, 0.6, length);
    // A click is a single sample; the sound comes from the two resonators ringing after it.
    c->samples[i] = float(env) * (wood(click) * 1.2f + grain(click) * 0.6f);
  }
  Normalize(*c, 0.7f);
  return c;
}

AudioClipRef Hoot(uint64_t seed) {
  const double length = 2.2;
  auto c = Make("hoot", length);
  Noise n(seed + 89);
  LowPass air(1500);
  const double base = 360 + 30 * std::abs(n.Next());
  for (std::size_t i = 0; i < c->samples.size(); ++i) {
    const double t = double(i) / kRate;
    // An owl: one long hoot, then two short ones.
    struct Note {
      double at, len;
    };
    double env = 0, local = 0;
    // The notes do not overlap, so at most one sets the envelope. Between them, and from 1.8 s to
    // the end, the clip is silent.
    for (Note h : {Note{0.0, 0.55}, Note{0.95, 0.22}, Note{1.3, 0.5}})
      if (t >= h.at && t < h.at + h.len)
        env = Envelope(t - h.at, 0.05, 0.15, h.len), local = t - h.at;
    const double f = base * (1 - 0.06 * local);
    c->samples[i] = float(env * (std::sin(kTwoPi * f * t) + 0.2 * air(n.Next())));
  }
  Normalize(*c, 0.6f);
  return c;
}

// Not normalised: the amplitude is kept as given, and an output that converts to 16 bits clips
// anything above 1.
AudioClipRef Tone(double hz, double seconds, float amplitude) {
  auto c = Make("tone", seconds);
  for (std::size_t i = 0; i < c->samples.size(); ++i)
    c->samples[i] = amplitude * float(std::sin(kTwoPi * hz * double(i) / kRate));
  return c;
}

}  // namespace sb::synth
