// The runs of one emcsim command line: each run is a plan (program, material, conditions), and the
// sweep forms every combination of the comma lists, one plan at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "models/records.h"

namespace emc::batch {

// One combination of the command line: program, material and conditions.
struct RunPlan {
  models::Program program = models::Program::Bulk;
  models::Material material;
  models::RunConditions conditions;
};

// Every combination of the command line's comma lists, in order: material (element, or atomic number,
// then weight, then density), then energy, then tilt or thickness, the last list varying fastest. The
// runs are formed one at a time from the lists, so a sweep takes the memory of its lists only.
struct Sweep {
  models::Program program = models::Program::Bulk;
  std::vector<models::Material> elements;   // the --element form; empty for a typed-in material
  std::vector<std::int16_t> atomicNumbers;  // the typed-in form: every Z, A and density combined
  std::vector<double> atomicWeights;
  std::vector<double> densities;
  std::vector<double> energies;
  std::vector<double> tiltsOrThicknesses;  // degrees (bulk) or Angstrom (film)

  // The number of runs, saturating at 2^64 - 1.
  std::uint64_t Count() const;
  // Run `index` (0 <= index < Count()).
  RunPlan Plan(std::uint64_t index) const;
};

}  // namespace emc::batch
