// The two roundings every layer uses: nearest with halves to even, and the integer part, and the
// saturating stores into 16- and 32-bit integers built on them.
#include "core/rounding.h"

#include <cmath>
#include <cstdint>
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
