/*
 * Holds the constant table of 92 elements and looks rows up by atomic number, by exact symbol or
 * by symbol in any case. The rows run by atomic number without gaps, so the lookup by number can
 * index directly; a row added or moved out of order would break it. The symbol searches scan from
 * hydrogen and return a copy, whose symbol view points to a string literal and so stays valid for
 * the whole run. A number out of range throws, whereas an unknown symbol gives an empty optional.
 */
#include "models/element_data.h"

#include <cctype>

namespace emc::models {

// clang-format off
const std::array<ElementData, kLastElement> kElementData = {{
    {"H",   1,   1.008,   0.086},  // solid H2 near its melting point
    {"He",  2,   4.0026,  0.0},
    {"Li",  3,   6.94,    0.534},
    {"Be",  4,   9.0122,  1.85},
    {"B",   5,  10.81,    2.34},
    {"C",   6,  12.011,   2.267},
    {"N",   7,  14.007,   1.026},  // solid N2
    {"O",   8,  15.999,   1.43},   // solid O2
    {"F",   9,  18.998,   1.7},    // solid F2
    {"Ne", 10,  20.180,   1.444},  // solid Ne
    {"Na", 11,  22.990,   0.968},
    {"Mg", 12,  24.305,   1.738},
    {"Al", 13,  26.982,   2.70},
    {"Si", 14,  28.085,   2.3296},
    {"P",  15,  30.974,   1.823},
    {"S",  16,  32.06,    2.07},
    {"Cl", 17,  35.45,    2.03},   // solid Cl2
    {"Ar", 18,  39.95,    1.616},  // solid Ar
    {"K",  19,  39.098,   0.89},
    {"Ca", 20,  40.078,   1.55},
    {"Sc", 21,  44.956,   2.985},
    {"Ti", 22,  47.867,   4.506},
    {"V",  23,  50.942,   6.0},
    {"Cr", 24,  51.996,   7.15},
    {"Mn", 25,  54.938,   7.21},
    {"Fe", 26,  55.845,   7.874},
    {"Co", 27,  58.933,   8.90},
    {"Ni", 28,  58.693,   8.908},
    {"Cu", 29,  63.546,   8.96},
    {"Zn", 30,  65.38,    7.134},
    {"Ga", 31,  69.723,   5.91},
    {"Ge", 32,  72.630,   5.323},
    {"As", 33,  74.922,   5.727},
    {"Se", 34,  78.971,   4.81},
    {"Br", 35,  79.904,   4.05},   // solid Br2
    {"Kr", 36,  83.798,   2.83},   // solid Kr
    {"Rb", 37,  85.468,   1.532},
    {"Sr", 38,  87.62,    2.64},
    {"Y",  39,  88.906,   4.472},
    {"Zr", 40,  91.224,   6.52},
    {"Nb", 41,  92.906,   8.57},
    {"Mo", 42,  95.95,   10.28},
    {"Tc", 43,  98.0,    11.0},
    {"Ru", 44, 101.07,   12.45},
    {"Rh", 45, 102.91,   12.41},
    {"Pd", 46, 106.42,   12.023},
    {"Ag", 47, 107.87,   10.501},
    {"Cd", 48, 112.41,    8.69},
    {"In", 49, 114.82,    7.31},
    {"Sn", 50, 118.71,    7.287},
    {"Sb", 51, 121.76,    6.685},
    {"Te", 52, 127.60,    6.232},
    {"I",  53, 126.90,    4.93},
    {"Xe", 54, 131.29,    3.64},   // solid Xe
    {"Cs", 55, 132.91,    1.93},
    {"Ba", 56, 137.33,    3.51},
    {"La", 57, 138.91,    6.162},
    {"Ce", 58, 140.12,    6.770},
    {"Pr", 59, 140.91,    6.77},
    {"Nd", 60, 144.24,    7.01},
    {"Pm", 61, 145.0,     7.26},
    {"Sm", 62, 150.36,    7.52},
    {"Eu", 63, 151.96,    5.264},
    {"Gd", 64, 157.25,    7.90},
    {"Tb", 65, 158.93,    8.23},
    {"Dy", 66, 162.50,    8.540},
    {"Ho", 67, 164.93,    8.79},
    {"Er", 68, 167.26,    9.066},
    {"Tm", 69, 168.93,    9.32},
    {"Yb", 70, 173.05,    6.90},
    {"Lu", 71, 174.97,    9.841},
    {"Hf", 72, 178.49,   13.31},
    {"Ta", 73, 180.95,   16.69},
    {"W",  74, 183.84,   19.25},
    {"Re", 75, 186.21,   21.02},
    {"Os", 76, 190.23,   22.59},
    {"Ir", 77, 192.22,   22.56},
    {"Pt", 78, 195.08,   21.45},
    {"Au", 79, 196.97,   19.30},
    {"Hg", 80, 200.59,   14.19},   // solid Hg
    {"Tl", 81, 204.38,   11.85},
    {"Pb", 82, 207.2,    11.34},
    {"Bi", 83, 208.98,    9.78},
    {"Po", 84, 209.0,     9.20},
    {"At", 85, 210.0,     0.0},
    {"Rn", 86, 222.0,     4.4},    // solid Rn
    {"Fr", 87, 223.0,     0.0},
    {"Ra", 88, 226.0,     5.5},
    {"Ac", 89, 227.0,    10.07},
    {"Th", 90, 232.04,   11.72},
    {"Pa", 91, 231.04,   15.37},
    {"U",  92, 238.03,   19.1},
}};
// clang-format on

const ElementData& ElementOf(int atomicNumber) {
  // Hydrogen sits at index 0, so 29 reads index 28, copper. A number of 0 gives -1, which the cast
  // turns into the largest std::size_t; at() then throws std::out_of_range, as it does for 93
  // (index 92).
  return kElementData.at(static_cast<std::size_t>(atomicNumber - 1));
}

std::optional<ElementData> FindSymbol(std::string_view symbol) {
  for (const ElementData& e : kElementData) {
    if (e.symbol == symbol) return e;
  }
  return std::nullopt;
}

std::optional<ElementData> FindSymbolAnyCase(std::string_view symbol) {
  for (const ElementData& e : kElementData) {
    // Equal lengths keep symbol[i] in range below. An empty symbol is also rejected here, since
    // every row has one or two letters; without this test `same` would stay true and hydrogen
    // would be returned.
    if (e.symbol.size() != symbol.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
      // std::tolower needs a value that fits unsigned char (or EOF). A plain char can be negative
      // for bytes above 127, and passing that on would be undefined behaviour.
      const auto a = static_cast<unsigned char>(e.symbol[i]);
      const auto b = static_cast<unsigned char>(symbol[i]);
      if (std::tolower(a) != std::tolower(b)) same = false;
    }
    // No two rows differ by case alone, so the first match is the only one.
    if (same) return e;
  }
  return std::nullopt;
}

}  // namespace emc::models
