// The two roundings every layer uses: nearest with halves to even, and the integer part, and the
// saturating stores into 16- and 32-bit integers built on them.
#include "core/rounding.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace emc::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Rounding, NearestEvenSendsHalvesToTheEvenNeighbourAndIntegerPartDropsTheFraction) {
  struct Case {
    double value;
    double nearest;
    double integerPart;
  };
  constexpr Case kCases[] = {
      {0.5, 0.0, 0.0},       {1.5, 2.0, 1.0},    {2.5, 2.0, 2.0},       {3.5, 4.0, 3.0},
      {-0.5, -0.0, -0.0},    {-2.5, -2.0, -2.0}, {-3.5, -4.0, -3.0},    {2.4999999999999996, 2.0, 2.0},
      {2.7, 3.0, 2.0},       {-2.7, -3.0, -2.0}, {1e300, 1e300, 1e300}, {kInf, kInf, kInf},
      {-kInf, -kInf, -kInf},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(NearestEven(c.value), c.nearest) << c.value;
    EXPECT_EQ(IntegerPart(c.value), c.integerPart) << c.value;
  }
  EXPECT_TRUE(std::isnan(NearestEven(std::nan(""))));
  EXPECT_TRUE(std::isnan(IntegerPart(std::nan(""))));
}

// Both helpers give the library's own results bit for bit (the sign of a zero included): around every
// whole number and half, near 2^52 and 2^53 where the fraction bits run out, and over random doubles of
// every magnitude.
TEST(Rounding, HelpersGiveTheLibrarysBitsEverywhere) {
  auto check = [](double v) {
    const double nearest = NearestEven(v);
    const double part = IntegerPart(v);
    const double wantNearest = std::nearbyint(v);
    const double wantPart = std::trunc(v);
    ASSERT_TRUE(nearest == wantNearest && std::signbit(nearest) == std::signbit(wantNearest)) << v;
    ASSERT_TRUE(part == wantPart && std::signbit(part) == std::signbit(wantPart)) << v;
  };
  for (const double base : {0.0, 1.0, 2.0, 3.0, 1e6, 0x1p51, 0x1p52, 0x1p53, 0x1p62, 0x1p63, 0x1p64}) {
    for (const double offset : {0.0, 0.25, 0.5, 0.75, 1.0, 1.5}) {
      for (const double sign : {1.0, -1.0}) {
        const double v = sign * (base + offset);
        check(v);
        check(std::nextafter(v, kInf));
        check(std::nextafter(v, -kInf));
      }
    }
  }
  std::uint64_t state = 88172645463325252ULL;  // xorshift64: random bit patterns, every exponent
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double v;
    std::memcpy(&v, &state, sizeof v);
    if (std::isnan(v)) continue;
    check(v);
    if (std::isfinite(v) && v != 0.0) {
      check(std::ldexp(v, -std::ilogb(v) + (i % 60) - 5));  // the same mantissa near the whole numbers
    }
  }
}

TEST(Rounding, SixteenBitStoresRoundFirstAndSaturateAtBothEnds) {
  struct Case {
    double value;
    bool fits;
    std::int16_t stored;
  };
  constexpr Case kCases[] = {
      {32766.5, true, 32766},   {32767.4, true, 32767},    {32767.5, false, 32767}, {1e9, false, 32767},
      {-32768.5, true, -32768}, {-32768.6, false, -32768}, {-1e9, false, -32768},   {kInf, false, 32767},
      {-kInf, false, -32768},   {119.5, true, 120},        {-0.4, true, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FitsInt16(c.value), c.fits) << c.value;
    EXPECT_EQ(RoundToInt16(c.value), c.stored) << c.value;
  }
  EXPECT_FALSE(FitsInt16(std::nan("")));
  EXPECT_EQ(RoundToInt16(std::nan("")), 0);
}

TEST(Rounding, ThirtyTwoBitStoresRoundFirstAndSaturateAtBothEnds) {
  struct Case {
    double value;
    std::int32_t stored;
  };
  constexpr Case kCases[] = {
      {2147483646.5, 2147483646},
      {2147483647.0, 2147483647},
      {2147483647.5, 2147483647},
      {1e18, 2147483647},
      {kInf, 2147483647},
      {-2147483647.5, -2147483648},
      {-2147483648.5, -2147483648},
      {-1e18, -2147483648},
      {-kInf, -2147483648},
      {100000.5, 100000},
      {-7.5, -8},
  };
  for (const Case& c : kCases) EXPECT_EQ(RoundToInt32(c.value), c.stored) << c.value;
  EXPECT_EQ(RoundToInt32(std::nan("")), 0);
}

}  // namespace
}  // namespace emc::core
