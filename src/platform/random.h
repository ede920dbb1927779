// The seedable random generator every world carries.
#pragma once

#include <cstdint>

namespace sb {

// A seedable generator, the same sequence on every platform for the same seed.
class Random {
 public:
  explicit Random(uint64_t seed = 1) { Seed(seed); }
  void Seed(uint64_t seed);
  uint64_t NextU64();
  // [min, max): the upper bound is excluded. With reversed bounds (min > max) the result lies
  // in (max, min]: the second argument stays the excluded end. Equal bounds give min.
  int Range(int min, int max);
  // [min, max], both bounds included, in either order.
  float Range(float min, float max);
  float value() { return Range(0.0f, 1.0f); }

 private:
  uint64_t s_[4];
};

}  // namespace sb
