// The browser build's floating-point to_chars / from_chars (printf and strtod underneath) against the
// native C++ library's, on the numbers where shortest texts go wrong most easily.
#include "platform/web/decimal_conversions.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace emc::platform::web {
namespace {

// A negative precision asks for the shortest text that reads back as the same double. The buffer
// covers the longest request here, precision 770, which needs under 800 characters.
std::string Native(double value, int precision = -1) {
  char text[1100];
  const auto result =
      precision < 0
          ? std::to_chars(text, text + sizeof text, value, std::chars_format::scientific)
          : std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision);
  return std::string(text, result.ptr);
}

std::string Ours(double value, int precision = -1) {
  char text[1100];
  const auto result = precision < 0 ? ShortestScientificChars(text, text + sizeof text, value)
                                    : ScientificChars(text, text + sizeof text, value, precision);
  // Checked here because the text up to result.ptr is meaningful only when the conversion
  // succeeded.
  EXPECT_EQ(result.ec, std::errc());
  return std::string(text, result.ptr);
}

// Powers of two (lopsided rounding ranges), their neighbours, the ends of the range, numbers with
// few digits, and random bit patterns.
std::vector<double> Samples() {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                8.96,
                                2.675,
                                1e22,
                                1e23,
                                5e-324,
                                9007199254740993.0,
                                0.3,
                                1e-7,
                                123456.789,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min()};
  // Steps of 7 from the smallest subnormal end at 2^1019, so 2 * p is still finite. Below a power
  // of two the neighbouring doubles lie closer than above it, hence one neighbour on each side.
  for (int e = -1074; e <= 1023; e += 7) {
    const double p = std::ldexp(1.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, 2 * p), -p});
  }
  std::mt19937_64 engine(20261222);
  for (int i = 0; i < 20000; ++i) {
    // Random bits spread the samples over all exponents. Patterns with the top exponent are
    // infinities or NaNs and are dropped.
    const double v = std::bit_cast<double>(engine());
    if (std::isfinite(v)) values.push_back(v);
  }
  // Values from 0 to 99.999 with at most three decimals, whose shortest texts are short.
  for (int i = 0; i < 5000; ++i) values.push_back(static_cast<double>(engine() % 100000) / 1000.0);
  return values;
}

TEST(DecimalConversions, ShortestTextsAreTheNativeOnes) {
  for (const double v : Samples()) ASSERT_EQ(Ours(v), Native(v)) << std::bit_cast<std::uint64_t>(v);
}

TEST(DecimalConversions, FixedPrecisionTextsAreTheNativeOnes) {
  // 2.5 at precision 0 is an exact tie between 2 and 3, and 770 goes past the last significant
  // digit of any double, where only zeros may follow.
  for (const int precision : {0, 3, 15, 16, 40, 770}) {
    for (const double v : {8.96, 2.675, 1.0 / 3.0, 1e300, 5e-324, 0.5, 2.5, 0.0}) {
      ASSERT_EQ(Ours(v, precision), Native(v, precision)) << v << " " << precision;
    }
  }
}

TEST(DecimalConversions, ReadsWhatTheNativeOneReads) {
  const std::vector<std::string> texts = {"8.96",     "-12.5e3",  ".97", "1e400",   "1e-400",
                                          "4.9e-324", "2.4e-324", "12e", "1.5e+7x", "0x10",
                                          "abc",      "",         "-",   "007",     "1e-310"};
  for (const std::string& text : texts) {
    // Both results start from the same -1.0, so a text that fails to parse must also leave, or
    // change, the value just as the native function does. The bits are compared to tell -0.0 from
    // 0.0.
    double native = -1.0;
    double ours = -1.0;
    const auto n = std::from_chars(text.data(), text.data() + text.size(), native);
    const auto o = DoubleFromChars(text.data(), text.data() + text.size(), ours);
    EXPECT_EQ(o.ec, n.ec) << '"' << text << '"';
    // The end pointer tells how much was read: "12e" stops after 2 characters, "0x10" after the 0,
    // and "1.5e+7x" before the x.
    EXPECT_EQ(o.ptr - text.data(), n.ptr - text.data()) << '"' << text << '"';
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ours), std::bit_cast<std::uint64_t>(native)) << '"' << text << '"';
  }
}

TEST(DecimalConversions, SaysWhenTheTextDoesNotFit) {
  char text[4];
  // The shortest text, 8.96e+00, has 8 characters and the buffer has 4. Precision 2 gives the same
  // text.
  EXPECT_EQ(ShortestScientificChars(text, text + sizeof text, 8.96).ec, std::errc::value_too_large);
  EXPECT_EQ(ScientificChars(text, text + sizeof text, 8.96, 2).ec, std::errc::value_too_large);
}

}  // namespace
}  // namespace emc::platform::web
