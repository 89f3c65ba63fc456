#include "common/entry.h"

#include <string_view>

#include <gtest/gtest.h>

namespace emc::common {
namespace {

struct TextCase {
  std::string_view line;
  std::string_view entry;
};

constexpr TextCase kTextCases[] = {
    {"CU", "CU"},
    {"   cu", "cu"},  // leading blanks are dropped
    {"CU ", "CU "},   // trailing blanks stay
    {"CU,ZN", "CU"},  // cut at the first comma
    {"  CU,ZN,FE", "CU"},
    {",CU", ""},
    {"", ""},
    {"   ", ""},
    {"\"CU,ZN\"", "CU,ZN"},   // commas inside quotes are kept
    {"  \" AU \"X", " AU "},  // the text between the quotes only
    {"\"FE", "FE"},           // no closing quote: to the end of the line
    {"\"\"", ""},
    {"C\"U", "C\"U"},  // a quote inside the entry is an ordinary character
};

TEST(TextEntryTest, FollowsTheEntryRules) {
  for (const TextCase& c : kTextCases) {
    EXPECT_EQ(TextEntry(c.line), c.entry) << "line \"" << c.line << "\"";
  }
}

struct NumericCase {
  std::string_view line;
  double value;
};

constexpr NumericCase kNumericCases[] = {
    {"12", 12.0},    {"12XY", 12.0},  {"12KEV", 12.0},    {"   29", 29.0},
    {"-5", -5.0},    {"+7.25", 7.25}, {"0.5", 0.5},       {".97", 0.97},
    {"5.", 5.0},     {"-.25", -0.25}, {"1.5E2", 150.0},   {"1.5e2", 150.0},
    {"2D3", 2000.0}, {"2d-3", 0.002}, {"1E+06", 1e6},     {"  -4.5D+1 V", -45.0},
    {"12E", 12.0},  // an exponent letter without digits is not part of the number
    {"12E+", 12.0},  {"12EX", 12.0},  {"3.5.7", 3.5},     {"1 2", 1.0},
    {"", 0.0},       {"   ", 0.0},    {"ABC", 0.0},       {"-", 0.0},
    {".", 0.0},      {"+.", 0.0},     {"E5", 0.0},        {"- 5", 0.0},
    {"1E999", 0.0},                                        // too large for a double: read as no number
    {"-1E999", 0.0}, {"1E-999", 0.0}, {"40.001", 40.001},  // the nearest double to the decimal as typed
    {"0.1", 0.1},
};

TEST(NumericEntryTest, ReadsTheNumberTheLineBeginsWith) {
  for (const NumericCase& c : kNumericCases) {
    EXPECT_EQ(NumericEntry(c.line), c.value) << "line \"" << c.line << "\"";
  }
}

TEST(NumericEntryTest, LongEntriesAreCorrectlyRounded) {
  // 0.1 written with 60 digits is still the double nearest to one tenth.
  EXPECT_EQ(NumericEntry("0.100000000000000000000000000000000000000000000000000000000001"), 0.1);
  EXPECT_EQ(NumericEntry("123456789012345678901234567890"), 123456789012345678901234567890.0);
}

}  // namespace
}  // namespace emc::common
