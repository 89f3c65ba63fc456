#include "common/number_format.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace emc::common {
namespace {

struct PlainCase {
  double value;
  std::string_view text;
};

constexpr PlainCase kPlainCases[] = {
    // The worked examples.
    {26.0, " 26 "},
    {55.85, " 55.85 "},
    {197.0, " 197 "},
    {0.97, " .97 "},
    {-0.25, "-.25 "},
    {0.0, " 0 "},
    {1.0 / 3.0, " .3333333333333333 "},
    {0.05, " 5E-002 "},
    {0.097, " 9.7E-002 "},
    {1e16, " 1E+016 "},
    // The material echo.
    {29.0, " 29 "},
    {63.55, " 63.55 "},
    {8.96, " 8.96 "},
    // Around the form boundaries.
    {0.1, " .1 "},
    {-0.1, "-.1 "},
    {0.09999999999999999, " 9.999999999999999E-002 "},
    {9999999999999998.0, " 9999999999999998 "},  // the largest double below 10^16, whole
    {1234567890123.5, " 1234567890123.5 "},
    {18014398509481984.0, " 1.801439850948198E+016 "},  // 2^54: rounded to 16 digits
    {-1e16, "-1E+016 "},
    {1.5e300, " 1.5E+300 "},
    {1e-300, " 1E-300 "},
    {5e-324, " 5E-324 "},  // the smallest double: its shortest digits
    {-0.0, " 0 "},
    {2.0 / 3.0, " .6666666666666666 "},    // 0.66666666666666662965...: rounded down
    {0.1 + 0.2, " .3 "},                   // 0.30000000000000004440...: 16 digits drop the 4
    {1.0 - 1e-16, " .9999999999999999 "},  // 0.99999999999999988898...
    {8.64, " 8.64 "},                      // 8.64000000000000056843...: the shortest digits
    {100.0 / 3.0, " 33.33333333333334 "},  // 33.33333333333333570181...
    {0.1 * 3.0, " .3 "},
    {123.456, " 123.456 "},
    {-40.001, "-40.001 "},
    {0.125, " .125 "},
    {1.0 + 0x1p-52, " 1 "},  // 1.00000000000000022204...: 16 digits are 1.000000000000000
};

TEST(PlainNumberTest, WorkedExamplesAndEdges) {
  for (const PlainCase& c : kPlainCases) {
    EXPECT_EQ(PlainNumber(c.value), c.text) << "value " << c.value;
  }
}

TEST(PlainNumberTest, HalvesAtTheSeventeenthDigitGoToEven) {
  // Between 2^51 and 2^52 doubles are 0.5 apart, so these need 17 digits and are exact halves of the
  // 16-digit grid: the 16th digit goes to its even neighbour.
  EXPECT_EQ(PlainNumber(2251799813685248.5), " 2251799813685248 ");
  EXPECT_EQ(PlainNumber(2251799813685249.5), " 2251799813685250 ");
  EXPECT_EQ(PlainNumber(-2251799813685249.5), "-2251799813685250 ");
  // Above 10^16 whole numbers are rounded too; the 64-bit form has exact halves of its own.
  EXPECT_EQ(PlainNumber(18014398509481988.0), " 1.801439850948199E+016 ");
  EXPECT_EQ(PlainNumber(std::int64_t{18014398509481985}), " 1.801439850948198E+016 ");
}

TEST(NumberTextTest, DropsOnlyTheTrailingBlank) {
  EXPECT_EQ(NumberText(5), " 5");
  EXPECT_EQ(NumberText(5.0), " 5");
  EXPECT_EQ(NumberText(-0.25), "-.25");
  EXPECT_EQ(NumberText(0.05), " 5E-002");
  EXPECT_EQ(NumberText(std::int16_t{-32768}), "-32768");
}

TEST(PlainNumberTest, IntegerCountersAreExact) {
  EXPECT_EQ(PlainNumber(std::int32_t{0}), " 0 ");
  EXPECT_EQ(PlainNumber(std::int32_t{1}), " 1 ");
  EXPECT_EQ(PlainNumber(std::int32_t{-7}), "-7 ");
  EXPECT_EQ(PlainNumber(std::numeric_limits<std::int32_t>::max()), " 2147483647 ");
  EXPECT_EQ(PlainNumber(std::numeric_limits<std::int32_t>::min()), "-2147483648 ");
  EXPECT_EQ(PlainNumber(std::int16_t{32767}), " 32767 ");
  EXPECT_EQ(PlainNumber(std::int16_t{-32768}), "-32768 ");
  EXPECT_EQ(PlainNumber(std::int64_t{9999999999999999}), " 9999999999999999 ");
  // Beyond 16 digits the 64-bit form is rounded like any other number.
  EXPECT_EQ(PlainNumber(std::int64_t{12345678901234567}), " 1.234567890123457E+016 ");
  EXPECT_EQ(PlainNumber(std::numeric_limits<std::int64_t>::min()), "-9.223372036854776E+018 ");
  // The same counter passed as a double gives the same text.
  EXPECT_EQ(PlainNumber(2147483647.0), PlainNumber(std::int32_t{2147483647}));
}

TEST(PlainNumberTest, NonFiniteValuesAreVisible) {
  EXPECT_EQ(PlainNumber(std::numeric_limits<double>::infinity()), " INF ");
  EXPECT_EQ(PlainNumber(-std::numeric_limits<double>::infinity()), "-INF ");
  EXPECT_EQ(PlainNumber(std::nan("")), " NAN ");
  EXPECT_EQ(PictureNumber("###.##", std::nan("")), "%NAN ");
}

struct PictureCase {
  double value;
  std::string_view picture;
  std::string_view text;
};

constexpr PictureCase kPictureCases[] = {
    // The worked examples.
    {100.0 / 3.0, "####.##_%", "  33.33%"},
    {100.0, "####.##_%", " 100.00%"},
    {0.0, "####.##_%", "   0.00%"},
    {1.67686, "####.####", "   1.6769"},
    {90.0, "###.##", " 90.00"},
    {0.3021, "##.#######", " 0.3021000"},
    {-1.5, "###.##", " -1.50"},
    {-0.5, "###.##", " -0.50"},
    {12345.6, "####.###", "%12345.6 "},
    {2.675, "###.##", "  2.68"},  // 2.67499999999999982236... is 2.675000000000000 in 16 digits
    {19.6497, "###.#####", " 19.64970"},
    {0.12345, "######.####", "     0.1235"},
    // The fraction is never shortened; carries; the percentage limits.
    {8.96, "####.###", "   8.960"},
    {999.996, "###.##", "%999.996 "},
    {999.994, "###.##", "999.99"},
    {-99.995, "###.##", "%-99.995 "},  // rounds to -100.00: the "-" makes four positions
    {-99.994, "###.##", "-99.99"},
    {9999.995, "####.##_%", "%9999.995 %"},
    {0.005, "###.##", "  0.01"},  // 0.005000000000000000104...: half up
    {0.004999, "###.##", "  0.00"},
    {-0.001, "###.##", " -0.00"},
    {0.5, "###", "  1"},  // no fraction positions: rounded to a whole number, half up
    {1.5, "###", "  2"},
    {2.5, "###", "  3"},
    {-2.5, "###", " -3"},
    {1e16, "####.##", "%1E+016 "},
    {0.05, "###.####", "  0.0500"},
    {0.00004, "###.####", "  0.0000"},
    {0.00005, "###.####", "  0.0001"},
    {123.0, "###.##", "123.00"},
    {-123.0, "###.##", "%-123 "},
    // Literals, "_" and "." outside the field.
    {7.0, "E0=###.## KEV", "E0=  7.00 KEV"},
    {7.0, "_#=##", "#= 7"},
    {7.0, "##.", " 7."},
    {7.0, "V ##.#_", "V  7.0_"},
    {0.25, ".##", ".25"},
    {-0.25, "#.##", "-.25"},  // one position: the "-" takes it, no 0 before the point
    {-0.25, ".##", "%-.25 "},
    {5.0, "NO FIELD", "NO FIELD"},
};

TEST(PictureNumberTest, WorkedExamplesAndEdges) {
  for (const PictureCase& c : kPictureCases) {
    EXPECT_EQ(PictureNumber(c.picture, c.value), c.text) << "value " << c.value << " picture " << c.picture;
  }
}

TEST(PictureNumberTest, IntegerArgumentsAreExact) {
  EXPECT_EQ(PictureNumber("####.##_%", std::int32_t{100}), " 100.00%");
  EXPECT_EQ(PictureNumber("######", std::int32_t{-12345}), "-12345");
  EXPECT_EQ(PictureNumber("#####", std::int32_t{-12345}), "%-12345 ");
  EXPECT_EQ(PictureNumber("##########", std::numeric_limits<std::int32_t>::max()), "2147483647");
}

}  // namespace
}  // namespace emc::common
