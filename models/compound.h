// Materials of the research model: compounds given by a symbol, a chemical formula or mass fractions.
//
// The forms of a material text:
//   - an element symbol in any case: CU, Au, si. (A text that is a symbol is that element: CO is cobalt;
//     carbon monoxide is C1O1.)
//   - a chemical formula, symbols as written (Si, not SI), each with an optional count of atoms
//     (a whole or a decimal number; none is 1) and groups in parentheses with a count of their own:
//     SiO2, Al2O3, C8H8, Ca(OH)2, Si4Ge1.
//   - mass fractions: a formula whose every count is written with a decimal point and whose counts add
//     up to 1 (to within 1e-6; beyond the rounding of their decimals they are scaled to add up to 1):
//     Fe0.7Cr0.2Ni0.1 is 70 % iron, 20 % chromium and 10 % nickel by weight. (Atom fractions that add up to 1
//     are written with whole counts instead: Si4Ge1 for Si0.8Ge0.2 by atoms.)
// An element that appears more than once is added up (CH3COOH is C2H4O2).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emc::models {

struct Constituent {
  int atomicNumber = 0;
  double massFraction = 0.0;  // by weight; the fractions of a compound add up to 1
  double atomicWeight = 0.0;  // g/mol
};

struct Compound {
  std::string formula;                    // the material as typed
  std::vector<Constituent> constituents;  // by rising atomic number, each element once
  double densityGcm3 = 0.0;

  // Atoms of constituent i per nm^3: rho w_i N_A / A_i.
  double AtomsPerNm3(std::size_t i) const;
};

// A material text read, or the reason it could not be (one line, without the text itself).
struct MaterialParse {
  std::optional<Compound> compound;
  std::string error;
};

// Reads `text` in one of the forms above. `densityGcm3` is the density given with it (above 0) or
// nullopt: a single element then takes its table density; a compound of several elements, or an
// element without a known density, needs one.
MaterialParse ParseMaterial(std::string_view text, std::optional<double> densityGcm3);

// The mean atomic number by mass fraction, sum w_i Z_i (for the range and the references).
double MeanAtomicNumber(const Compound& compound);

}  // namespace emc::models
