// The built-in table of 30 elements the material dialogue looks symbols up in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace emc::models {

// One row: periodic symbol (upper case), atomic number Z, atomic weight A in g/mol, density in g/cm^3.
struct Element {
  std::string_view symbol;
  std::int16_t atomicNumber;
  double atomicWeight;
  double density;
};

// The rows in their fixed order; every value is the double nearest to the decimal written here.
// clang-format off
// NOLINTNEXTLINE(readability-identifier-naming): the table is known by this name
inline constexpr std::array<Element, 30> ElementTable = {{
    {"BE",  4,   9.01,  1.848},
    {"B",   5,  10.81,  2.5},
    {"C",   6,  12.01,  2.34},
    {"NA", 11,  22.99,  0.97},
    {"MG", 12,  24.31,  1.74},
    {"AL", 13,  26.98,  2.7},
    {"SI", 14,  28.09,  2.34},
    {"P",  15,  30.97,  2.2},
    {"CA", 20,  40,     1.54},
    {"TI", 22,  47.9,   4.5},
    {"V",  23,  50.94,  6.1},
    {"CR", 24,  52,     7.1},
    {"MN", 25,  54.94,  7.4},
    {"FE", 26,  55.85,  7.87},
    {"CO", 27,  58.93,  8.9},
    {"NI", 28,  58.71,  8.9},
    {"CU", 29,  63.55,  8.96},
    {"ZN", 30,  65.37,  7.14},
    {"GA", 31,  69.72,  5.91},
    {"GE", 32,  72.59,  5.32},
    {"NB", 41,  92.91,  8.6},
    {"MO", 42,  95.94, 10.2},
    {"PD", 46, 106.4,  12},
    {"AG", 47, 107.9,  10.5},
    {"CD", 48, 112.4,   8.64},
    {"SN", 50, 118.7,   7.3},
    {"W",  74, 183.9,  19.3},
    {"PT", 78, 195.1,  21.45},
    {"AU", 79, 197.0,  19.3},
    {"PB", 82, 207.2,  11.34},
}};
// clang-format on

// The row whose symbol equals `symbol` exactly (the caller folds the case first), searching from the
// first row; nullopt when none does.
std::optional<Element> FindElement(std::string_view symbol);

}  // namespace emc::models
