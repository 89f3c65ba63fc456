// The uniform numbers: a pinned sequence, reseeding, and the range (0, 1).
#include "models/random.h"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

namespace emc::models {
namespace {

TEST(Uniforms, PinnedSequenceForSeedOne) {
  // The first numbers of seed 1: 53-bit multiples of 2^-53 from std::mt19937_64's outputs.
  Uniforms uniforms(1);
  const double expected[] = {0x1.122deafddb434p-3, 0x1.175c928118c7cp-3, 0x1.ce0b479deb99p-2,
                             0x1.5876015e4d7p-6};
  for (double e : expected) EXPECT_EQ(uniforms.Next(), e);
}

TEST(Uniforms, TheEngineIsTheStandardOne) {
  // std::mt19937_64 with its default seed gives 9981545732273789042 as its 10000th output; its top 53
  // bits make the 10000th uniform.
  Uniforms uniforms(5489u);
  double u = 0.0;
  for (int i = 0; i < 10000; ++i) u = uniforms.Next();
  EXPECT_EQ(u, static_cast<double>(9981545732273789042ull >> 11) * 0x1p-53);
}

TEST(Uniforms, ReseedRestartsTheSequence) {
  Uniforms a(42);
  const double first = a.Next();
  a.Next();
  a.Reseed(42);
  EXPECT_EQ(a.Next(), first);
  Uniforms b(43);
  EXPECT_NE(b.Next(), first);
}

TEST(Uniforms, NumbersLieStrictlyBetweenZeroAndOne) {
  Uniforms uniforms(7);
  double lowest = 1.0;
  double highest = 0.0;
  for (int i = 0; i < 100000; ++i) {
    const double u = uniforms.Next();
    lowest = std::min(lowest, u);
    highest = std::max(highest, u);
  }
  EXPECT_GT(lowest, 0.0);
  EXPECT_LT(highest, 1.0);
  EXPECT_LT(lowest, 0.001);
  EXPECT_GT(highest, 0.999);
}

}  // namespace
}  // namespace emc::models
