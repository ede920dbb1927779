// The world's random ranges: bounds over many draws and reproducible seeds.
#include <gtest/gtest.h>

#include "platform/core.h"

namespace sb {
namespace {

TEST(Random, IntegerRangesKeepTheSecondBoundExcluded) {
  struct Case {
    int a, b, lo, hi;  // every draw lies in [lo, hi] and both ends are reached
  };
  // The first bound is included and the second excluded, whichever is larger: (-3, -7) draws from
  // -6 to -3. Equal bounds give that bound.
  const Case cases[] = {
      {0, 10, 0, 9}, {-100, 100, -100, 99},
      {5, 6, 5, 5},  {100, -100, -99, 100},  // reversed: (max, min]
      {3, 3, 3, 3},  {-3, -7, -6, -3},
  };
  Random r(42);
  for (const Case& c : cases) {
    // Starting from the opposite extremes lets the first draw replace both. The widest case has
    // 200 values, about 100 draws each, so missing an end is very unlikely.
    int seenLo = INT32_MAX, seenHi = INT32_MIN;
    for (int i = 0; i < 20000; ++i) {
      int v = r.Range(c.a, c.b);
      seenLo = std::min(seenLo, v);
      seenHi = std::max(seenHi, v);
    }
    EXPECT_EQ(seenLo, c.lo) << c.a << ".." << c.b;
    EXPECT_EQ(seenHi, c.hi) << c.a << ".." << c.b;
  }
}

// The distance between these bounds is 2 to the 32nd minus 1, too large for an int.
TEST(Random, ExtremeIntegerBoundsDoNotOverflow) {
  Random r(7);
  for (int i = 0; i < 1000; ++i) {
    int v = r.Range(INT32_MIN, INT32_MAX);
    EXPECT_LT(v, INT32_MAX);
    int w = r.Range(INT32_MAX, INT32_MIN);
    EXPECT_GT(w, INT32_MIN);
  }
}

TEST(Random, IntegerDrawsAreRoughlyUniform) {
  Random r(3);
  int counts[3] = {};
  for (int i = 0; i < 30000; ++i) ++counts[r.Range(0, 3)];
  // The spread of each count is about 82, so 500 leaves roughly six deviations.
  for (int c : counts) EXPECT_NEAR(c, 10000, 500);
}

TEST(Random, RealRangesIncludeBothBounds) {
  Random r(9);
  for (auto [a, b] : {std::pair{0.0f, 1.0f}, {-2.5f, 2.5f}, {4.0f, 1.0f}, {1.5f, 1.5f}}) {
    // Bounds may come reversed, so they are sorted before checking.
    float lo = std::min(a, b), hi = std::max(a, b);
    for (int i = 0; i < 20000; ++i) {
      float v = r.Range(a, b);
      ASSERT_GE(v, lo);
      ASSERT_LE(v, hi);
    }
  }
}

TEST(Random, SameSeedSameSequence) {
  Random a(1234), b(1234), c(1235);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    int x = a.Range(0, 1000000);
    EXPECT_EQ(x, b.Range(0, 1000000));
    // Different seeds may agree on single draws; one difference is enough.
    differs |= x != c.Range(0, 1000000);
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace sb
