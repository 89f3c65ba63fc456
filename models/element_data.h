// Atomic weights and densities of the elements hydrogen to uranium, for the research model's
// materials.
//
// Atomic weights: the IUPAC standard atomic weights (CIAAW, "Standard atomic weights of the elements
// 2021", Pure Appl. Chem. 94 (2022) 573), as the abridged values to five significant figures; an
// element with no standard atomic weight (Tc, Pm, Po to Ac) carries the mass number of its longest-lived
// or best-known isotope, as periodic tables print it in brackets.
// Densities (g/cm^3): the elements as solids near room temperature (CRC Handbook of Chemistry and
// Physics, 97th ed., "Physical constants of inorganic compounds"; carbon as graphite, phosphorus white,
// tin white, selenium grey). Elements that are gases or liquids at room temperature carry the density
// of their solid near the melting point (the same handbook, and Donohue, "The Structures of the
// Elements", 1974). Helium (no solid at normal pressure), astatine and francium (never made in weighable
// amounts) have none: a material of them needs a density given.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace emc::models {

struct ElementData {
  std::string_view symbol;  // as written in a formula: Cu, Au, C
  int atomicNumber = 0;
  double atomicWeight = 0.0;  // g/mol
  double densityGcm3 = 0.0;   // g/cm^3; 0 where no density of the solid is known
};

inline constexpr int kLastElement = 92;

// Row z - 1 is the element of atomic number z.
extern const std::array<ElementData, kLastElement> kElementData;

// The element of atomic number `atomicNumber` (1 to 92).
const ElementData& ElementOf(int atomicNumber);

// The element whose symbol is `symbol` as written (case matters: Co is cobalt), or nullopt.
std::optional<ElementData> FindSymbol(std::string_view symbol);

// The element whose symbol equals `symbol` in any case (CU, cu, Cu), or nullopt.
std::optional<ElementData> FindSymbolAnyCase(std::string_view symbol);

}  // namespace emc::models
