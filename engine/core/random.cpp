// The world's seedable random generator (xoshiro256** seeded through splitmix64).
#include <algorithm>
#include <limits>

#include "platform/random.h"

namespace sb {

namespace {
uint64_t SplitMix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
uint64_t Rotl(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}
}  // namespace

void Random::Seed(uint64_t seed) {
  for (auto& s : s_) s = SplitMix(seed);
}

uint64_t Random::NextU64() {
  uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

int Random::Range(int min, int max) {
  if (min == max) return min;
  // The second bound is always the excluded one: [min, max) or, reversed, (max, min].
  int64_t lo = min < max ? min : static_cast<int64_t>(max) + 1;
  uint64_t span = static_cast<uint64_t>(min < max ? static_cast<int64_t>(max) - min
                                                  : static_cast<int64_t>(min) - max);
  uint64_t limit =
      std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % span;
  uint64_t r;
  do r = NextU64();
  while (r >= limit);
  return static_cast<int>(lo + static_cast<int64_t>(r % span));
}

float Random::Range(float min, float max) {
  float lo = std::min(min, max), hi = std::max(min, max);
  // 24 random bits over 2^24 - 1 steps reach both ends exactly.
  float t = static_cast<float>(NextU64() >> 40) / static_cast<float>((1u << 24) - 1);
  return std::clamp(lo + (hi - lo) * t, lo, hi);
}

}  // namespace sb
