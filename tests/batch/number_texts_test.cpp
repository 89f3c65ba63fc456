// emcsim's number texts: the shortest round-trip form for names and messages, and the fixed-precision
// forms of the outputs.
#include "batch/number_texts.h"

#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace emc::batch {
namespace {

TEST(NumberTexts, ShortestIsTheFewestDigitsThatReadBackAsTheSameDouble) {
  struct Case {
    double value;
    const char* text;
  };
  // 0.1 + 0.2 is folded to the double just above the one nearest 0.3, so "0.3" would read back as
  // a different value and all seventeen digits are needed.
  constexpr Case kCases[] = {
      {20, "20"},       {0.5, "0.5"},     {19.3, "19.3"},  {1e-05, "1e-05"},
      {63.55, "63.55"}, {-0.25, "-0.25"}, {1e22, "1e+22"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const Case& c : kCases) {
    EXPECT_EQ(Shortest(c.value), c.text);
    // Exact equality is meant: the text must parse to the same double, not to a close one.
    EXPECT_EQ(std::strtod(Shortest(c.value).c_str(), nullptr), c.value) << c.text;
  }
}

TEST(NumberTexts, SeventeenAndSixDigitsAreThePrintfForms) {
  struct Case {
    double value;
    const char* seventeen;
    const char* six;
  };
  // Seventeen digits expose the binary value behind 0.1, six round it away again. 1234567 has
  // seven digits, so only the six-digit form rounds it and turns to an exponent.
  constexpr Case kCases[] = {
      {0.1, "0.10000000000000001", "0.1"},
      {8.96, "8.9600000000000009", "8.96"},
      {1234567.0, "1234567", "1.23457e+06"},
      {-2.5e-7, "-2.4999999999999999e-07", "-2.5e-07"},
      {0.0, "0", "0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.79769e+308"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SeventeenDigits(c.value), c.seventeen);
    EXPECT_EQ(SixDigits(c.value), c.six);
  }
}

}  // namespace
}  // namespace emc::batch
