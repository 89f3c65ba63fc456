// The integer route of the number texts (the product's only one) against the digit-string route they
// are defined by (tests/common/number_format_reference.h), on many values: every text must come out character
// for character the same.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/number_format.h"
#include "common/number_format_reference.h"

namespace emc::common {
namespace {

// The pictures the programs fill in.
constexpr std::array<std::string_view, 7> kProgramPictures = {
    "####.####", "###.##", "###.#####", "####.###", "##.#######", "####.##_%", "######.####",
};

// Pictures of other shapes: no fraction, no integer positions, literals, "_", long fields (beyond 19
// digits in all, and pictures longer than the stack buffer).
constexpr std::array<std::string_view, 17> kOtherPictures = {
    "###",
    "#.##",
    ".##",
    "E0=###.## KEV",
    "_#=##",
    "##.",
    "V ##.#_",
    "NO FIELD",
    "#",
    "##########",
    "#.###################",
    "###############.#####",
    "################.##",
    "#.########################",
    "##########################.###",
    "########################################.##############################################",
    "TOTAL ########.## OF ALL THE ELECTRONS THAT WERE FOLLOWED IN THIS RUN, COUNTED ONE BY ONE, "
    "AND THEN SOME ##",
};

// Doubles of every kind the screens could be given: short decimals (whose digits are few), exact
// halves at the picture places, the neighbours of powers of ten and two, random mantissas across the
// magnitudes, random bit patterns (subnormals, huge values, NaN), and the special values.
std::vector<double> TestDoubles() {
  std::mt19937_64 random(0x5eed'2024'0917ULL);
  std::vector<double> values = {
      0.0,
      -0.0,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::epsilon(),
      1.0 / 3.0,
      2.0 / 3.0,
      100.0 / 3.0,
      19.41343,
      99.9163,
      33.33,
      2.675,
      0.005,
      999.996,
      9999.995,
      2251799813685248.5,
      9007199254740991.0,
      9007199254740992.0,
      9007199254740993.0,
  };
  // Neighbours of the powers of ten (the form and digit-count boundaries) and of the powers of two.
  for (int p = -30; p <= 30; ++p) {
    double up = std::pow(10.0, p);
    double down = up;
    for (int step = 0; step < 4; ++step) {
      values.push_back(up);
      values.push_back(down);
      up = std::nextafter(up, HUGE_VAL);
      down = std::nextafter(down, 0.0);
    }
  }
  for (int p = -40; p <= 60; ++p) {
    const double power = std::ldexp(1.0, p);
    values.push_back(power);
    values.push_back(std::nextafter(power, HUGE_VAL));
    values.push_back(std::nextafter(power, 0.0));
  }
  std::uniform_int_distribution<int> digitCounts(1, 16);
  std::uniform_int_distribution<int> places(0, 11);
  std::uniform_int_distribution<int> halfPlaces(1, 7);
  std::uniform_int_distribution<int> exponents(-12, 20);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  const auto below = [&](int digits) {
    return random() % static_cast<std::uint64_t>(std::pow(10.0, digits));
  };
  for (int i = 0; i < 6000; ++i) {
    // A decimal of up to 16 digits read as a double, n / 10^j: its shortest digits are at most 16.
    values.push_back(static_cast<double>(below(digitCounts(random))) / std::pow(10.0, places(random)));
    values.push_back(static_cast<double>(below(16)) / std::pow(10.0, places(random)));
    // An exact half of a picture's last place (x.xx5 and the like), below 10^4.
    values.push_back((static_cast<double>(below(8)) + 0.5) / std::pow(10.0, halfPlaces(random)));
    // Percentages and energies as the screens show them.
    values.push_back(static_cast<double>(below(5) % 10'001) / 100.0);
    if (i % 8 == 0) values.push_back(static_cast<double>(below(6)) / 100'000.0 * 30.0);
    if (i % 16 == 0) {
      // Mostly 17 digits, so rounded from the exact value: a random mantissa at a random magnitude,
      // and a random bit pattern (subnormals, huge values, NaN).
      values.push_back(unit(random) * std::pow(10.0, exponents(random)));
      values.push_back(std::bit_cast<double>(random()));
    }
  }
  // Quotients as the formulas make them.
  for (int a = 1; a <= 100; ++a) {
    for (int b = 1; b <= 30; ++b) values.push_back(static_cast<double>(a) / static_cast<double>(b));
  }
  const std::size_t positives = values.size();
  for (std::size_t i = 0; i < positives; ++i) values.push_back(-values[i]);
  return values;
}

TEST(NumberFormatRoutesTest, DoublesAgree) {
  const std::vector<double> values = TestDoubles();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double value = values[i];
    const std::string plain = reference::PlainNumber(value);
    ASSERT_EQ(PlainNumber(value), plain) << "value " << std::hexfloat << value;
    // NumberText is the plain text without its trailing blank.
    ASSERT_EQ(NumberText(value), std::string_view(plain).substr(0, plain.size() - 1))
        << "value " << std::hexfloat << value;
    // Each value in one of the programs' pictures, in turn; the special values and the neighbours of
    // the powers of ten and two (the first thousand) and every fiftieth other value in all of them.
    const std::string_view picture = kProgramPictures[i % kProgramPictures.size()];
    ASSERT_EQ(PictureNumber(picture, value), reference::PictureNumber(picture, value))
        << "value " << std::hexfloat << value << " picture " << picture;
    if (i >= 1000 && i % 50 != 0) continue;
    for (const std::string_view other : kProgramPictures) {
      ASSERT_EQ(PictureNumber(other, value), reference::PictureNumber(other, value))
          << "value " << std::hexfloat << value << " picture " << other;
    }
    for (const std::string_view other : kOtherPictures) {
      ASSERT_EQ(PictureNumber(other, value), reference::PictureNumber(other, value))
          << "value " << std::hexfloat << value << " picture " << other;
    }
  }
}

TEST(NumberFormatRoutesTest, IntegersAgree) {
  std::mt19937_64 random(20240917);
  std::vector<std::int64_t> values = {
      0,
      1,
      -1,
      std::numeric_limits<std::int32_t>::max(),
      std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::int64_t>::min(),
      9'999'999'999'999'999,
      10'000'000'000'000'000,
      18'014'398'509'481'985,
  };
  for (int i = 0; i < 4000; ++i) {
    const int bits = static_cast<int>(random() % 64);
    values.push_back(static_cast<std::int64_t>(random() >> bits));
    values.push_back(static_cast<std::int32_t>(random()));
  }
  for (std::int64_t n = -1000; n <= 1000; ++n) values.push_back(n);
  for (const std::int64_t value : values) {
    const std::string plain = reference::PlainNumber(value);
    ASSERT_EQ(PlainNumber(value), plain) << "value " << value;
    ASSERT_EQ(NumberText(value), std::string_view(plain).substr(0, plain.size() - 1)) << "value " << value;
    for (const std::string_view picture : {"#####", "####.##_%"}) {
      ASSERT_EQ(PictureNumber(picture, value), reference::PictureNumber(picture, value))
          << "value " << value << " picture " << picture;
    }
  }
}

}  // namespace
}  // namespace emc::common
