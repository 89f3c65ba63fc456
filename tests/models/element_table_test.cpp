/*
 * Compares the element table with a second copy of its rows held as decimal text, then checks the
 * lookup by symbol against expected row positions. The row test ties both copies together by
 * index, so order counts as well as content. The lookup cases name rows by position in that same
 * order, so inserting or moving a row means renumbering them too.
 */
#include "models/element_table.h"

#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace emc::models {
namespace {

// The table as the decimal texts it was taken from, written out a second time.
struct RowText {
  std::string_view symbol;
  int atomicNumber;
  // A C string rather than a string_view, because strtod needs the terminating null.
  const char* atomicWeight;
  const char* density;
};

// clang-format off
constexpr RowText kRowTexts[] = {
    {"BE", 4, "9.01", "1.848"},   {"B", 5, "10.81", "2.5"},     {"C", 6, "12.01", "2.34"},
    {"NA", 11, "22.99", "0.97"},  {"MG", 12, "24.31", "1.74"},  {"AL", 13, "26.98", "2.7"},
    {"SI", 14, "28.09", "2.34"},  {"P", 15, "30.97", "2.2"},    {"CA", 20, "40", "1.54"},
    {"TI", 22, "47.9", "4.5"},    {"V", 23, "50.94", "6.1"},    {"CR", 24, "52", "7.1"},
    {"MN", 25, "54.94", "7.4"},   {"FE", 26, "55.85", "7.87"},  {"CO", 27, "58.93", "8.9"},
    {"NI", 28, "58.71", "8.9"},   {"CU", 29, "63.55", "8.96"},  {"ZN", 30, "65.37", "7.14"},
    {"GA", 31, "69.72", "5.91"},  {"GE", 32, "72.59", "5.32"},  {"NB", 41, "92.91", "8.6"},
    {"MO", 42, "95.94", "10.2"},  {"PD", 46, "106.4", "12"},    {"AG", 47, "107.9", "10.5"},
    {"CD", 48, "112.4", "8.64"},  {"SN", 50, "118.7", "7.3"},   {"W", 74, "183.9", "19.3"},
    {"PT", 78, "195.1", "21.45"}, {"AU", 79, "197.0", "19.3"},  {"PB", 82, "207.2", "11.34"},
};
// clang-format on

TEST(ElementTableTest, RowsAreTheDecimalTextsInOrder) {
  // Equal sizes, checked at compile time, let one index serve both arrays.
  static_assert(std::size(kRowTexts) == ElementTable.size());
  for (std::size_t i = 0; i < ElementTable.size(); ++i) {
    const Element& row = ElementTable[i];
    const RowText& text = kRowTexts[i];
    EXPECT_EQ(row.symbol, text.symbol) << "row " << i + 1;
    EXPECT_EQ(row.atomicNumber, text.atomicNumber) << "row " << i + 1;
    // Exact equality, with no tolerance: the table must hold the very double that strtod gives for
    // the text.
    EXPECT_EQ(row.atomicWeight, std::strtod(text.atomicWeight, nullptr)) << "row " << i + 1;
    EXPECT_EQ(row.density, std::strtod(text.density, nullptr)) << "row " << i + 1;
  }
}

TEST(ElementTableTest, SymbolsAreUniqueAndUpperCase) {
  std::set<std::string_view> seen;
  for (const Element& row : ElementTable) {
    // insert reports false in second when the symbol is already in the set, which exposes a
    // duplicate.
    EXPECT_TRUE(seen.insert(row.symbol).second) << row.symbol;
    for (char c : row.symbol) EXPECT_TRUE(c >= 'A' && c <= 'Z') << row.symbol;
  }
}

struct LookupCase {
  std::string_view symbol;
  int row;  // 1-based, 0 for no match
};

// B sits behind BE in the table, so a lookup that accepted a prefix would return row 1 instead of
// 2.
constexpr LookupCase kLookups[] = {
    {"BE", 1}, {"CU", 17}, {"FE", 14}, {"SN", 26}, {"AU", 29}, {"PB", 30}, {"NA", 4},   {"B", 2},
    {"W", 27}, {"cu", 0},  {"Cu", 0},  {"CU ", 0}, {" CU", 0}, {"", 0},    {"CUZN", 0}, {"XX", 0},
};

TEST(FindElementTest, ExactWholeTextMatch) {
  for (const LookupCase& c : kLookups) {
    const auto found = FindElement(c.symbol);
    if (c.row == 0) {
      EXPECT_FALSE(found.has_value()) << "\"" << c.symbol << "\"";
    } else {
      // ASSERT leaves the test here, so an empty optional is never dereferenced below.
      ASSERT_TRUE(found.has_value()) << "\"" << c.symbol << "\"";
      // Row 17 for CU becomes index 16; row 0 took the other branch, so the subtraction cannot go
      // negative.
      EXPECT_EQ(found->symbol, ElementTable[static_cast<std::size_t>(c.row - 1)].symbol);
      EXPECT_EQ(found->atomicNumber, ElementTable[static_cast<std::size_t>(c.row - 1)].atomicNumber);
    }
  }
}

}  // namespace
}  // namespace emc::models
