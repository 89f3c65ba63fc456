#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/number_format.h"

namespace emc::common {
namespace {

// Values that probe the field: both sides of every rounding half near the given values, the
// neighbours of the halves, too many integer digits, zero, negatives and the non-finite.
std::vector<double> EdgeValues(double scale) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1e-300,
                                1e-7,
                                0.5 / scale,
                                0.49999 / scale,
                                9.99995,
                                99.995,
                                100.0,
                                9999.995,
                                99999.99995,
                                999999.99995,
                                1e6,
                                1e7,
                                1e12,
                                -1.0,
                                -0.00001,
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (const double whole : {0.0, 1.0, 12.0, 33.0, 99.0, 12345.0}) {
    for (int k = 0; k < 40; ++k) {
      const double half = whole + (k + 0.5) / scale;
      values.push_back(half);
      values.push_back(std::nextafter(half, 0.0));
      values.push_back(std::nextafter(half, 1e300));
      values.push_back(half + 1e-9);
      values.push_back(half - 1e-9);
    }
  }
  return values;
}

TEST(PictureField, GivesPictureNumbersTextForEveryValueInAnyOrder) {
  struct Field {
    std::string_view picture;
    double scale;
  };
  for (const Field field : {Field{"######.####", 1e4}, Field{"####.##_%", 1e2}, Field{"#.#", 10.0},
                            Field{"###", 1.0}, Field{"##.", 1.0}, Field{"ab#.#", 10.0}}) {
    SCOPED_TRACE(field.picture);
    PictureField shown(field.picture);
    std::vector<double> values = EdgeValues(field.scale);
    std::mt19937_64 engine(7);
    std::uniform_real_distribution<double> energy(0.0, 100.0);
    std::uniform_int_distribution<std::int64_t> count(1, 100000);
    for (int i = 0; i < 20000; ++i) values.push_back(energy(engine));
    // Shares of counts as the counters panel shows them, growing slowly, so the text often repeats.
    std::int64_t part = 0;
    for (std::int64_t total = 1; total < 20000; ++total) {
      if (count(engine) % 3 == 0) ++part;
      values.push_back(100.0 * static_cast<double>(part) / static_cast<double>(total));
    }
    for (const double value : values) {
      ASSERT_EQ(shown.Text(value), PictureNumber(field.picture, value)) << value;
      // The same value again, from the kept text.
      ASSERT_EQ(shown.Text(value), PictureNumber(field.picture, value)) << value;
    }
  }
}

// A count as a run's counters show it: mostly one up, now and then the same or any other value; the
// text is PlainNumber's every time, through every carry (9 to 10, 99999 to 100000) and at the ends
// where the plain digits give way to the exponent form.
TEST(CountField, GivesPlainNumbersTextForEveryCount) {
  CountField shown;
  std::vector<std::int64_t> counts;
  for (std::int64_t n = 0; n <= 120000; ++n) counts.push_back(n);
  for (const std::int64_t start : {std::int64_t{999'999'999'999'990}, std::int64_t{9'999'999'999'999'990},
                                   std::int64_t{-12}, std::numeric_limits<std::int64_t>::max() - 3}) {
    for (std::int64_t n = start; n < start + 20 && n >= start; ++n) counts.push_back(n);
  }
  std::mt19937_64 engine(9);
  std::uniform_int_distribution<std::int64_t> jump(-5, 5);
  std::int64_t n = 0;
  for (int i = 0; i < 20000; ++i) {
    n += i % 7 == 0 ? jump(engine) : 1;
    counts.push_back(n);
  }
  for (const std::int64_t count : counts) ASSERT_EQ(shown.Text(count), PlainNumber(count)) << count;
}

}  // namespace
}  // namespace emc::common
