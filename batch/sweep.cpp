/*
 * Numbers the combinations of several lists without storing them. Count multiplies the list sizes,
 * and Plan splits an index into one position per list. Both must treat the same lists as in use,
 * elements or the typed-in three.
 */
#include "batch/sweep.h"

namespace emc::batch {
namespace {

// a * b, or 2^64 - 1 where the product does not fit.
std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  // The builtin returns true on overflow.
  if (__builtin_mul_overflow(a, b, &product)) return UINT64_MAX;
  return product;
}

}  // namespace

std::uint64_t Sweep::Count() const {
  const std::uint64_t materials =
      elements.empty()
          ? SaturatingProduct(SaturatingProduct(atomicNumbers.size(), atomicWeights.size()), densities.size())
          : elements.size();
  return SaturatingProduct(SaturatingProduct(materials, energies.size()), tiltsOrThicknesses.size());
}

RunPlan Sweep::Plan(std::uint64_t index) const {
  // Mixed-radix digits of the index, the last list first.
  auto digit = [&index](std::size_t size) {
    // With 3 tilts and 2 energies, index 7 gives tilt 1 (7 % 3), then energy 0 (2 % 2), and leaves
    // 1 for the material. An index below Count() rules out empty lists, so size is not zero.
    const std::uint64_t d = index % size;
    index /= size;
    return static_cast<std::size_t>(d);
  };
  RunPlan plan;
  plan.program = program;
  const double tiltOrThickness = tiltsOrThicknesses[digit(tiltsOrThicknesses.size())];
  if (program == models::Program::Bulk) {
    plan.conditions.tilt = tiltOrThickness;
  } else {
    plan.conditions.thickness = tiltOrThickness;
  }
  plan.conditions.beamEnergy = energies[digit(energies.size())];
  if (!elements.empty()) {
    plan.material = elements[digit(elements.size())];
  } else {
    plan.material.symbol = "User";
    plan.material.density = densities[digit(densities.size())];
    plan.material.atomicWeight = atomicWeights[digit(atomicWeights.size())];
    plan.material.atomicNumber = atomicNumbers[digit(atomicNumbers.size())];
  }
  return plan;
}

}  // namespace emc::batch
