// The distribution of one quantity over the electrons of a run (a depth, a radius, an energy, an
// angle): counts per bin, an exact sum for the mean, and the values themselves while there are few
// enough to keep.
//
// Everything here adds up the same whatever the order: counts are whole numbers, the sum is a 128-bit
// whole number of 2^-40 of the quantity's scale, and the kept values are sorted before they are read. So a
// run gives the same distribution on any number of threads, and shards of a run merged give the whole run's.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/rounding.h"

namespace emc::batch {

// Values kept per distribution for exact percentiles (8 MiB); beyond it percentiles come from the bins.
inline constexpr std::uint64_t kValueLimit = std::uint64_t{1} << 20;

inline constexpr int kMaxBins = 100;

struct Distribution {
  // Bin i holds the values from binsFrom + i binWidth up to the next bin; the first bin also takes
  // everything below it, the last everything beyond it. In the unit of the quantity.
  double binsFrom = 0.0;
  double binWidth = 1.0;
  int bins = kMaxBins;  // at most kMaxBins
  double scale = 1.0;   // a power of 2 at or above the quantity's own scale (a range, E0)
  std::array<std::int64_t, kMaxBins> counts{};
  // Sum of the values in units of scale * 2^-40 (a power of 2, so a value's units are exact up to the
  // fraction of a unit dropped), each held at 2^62 units: high and low 64-bit halves of one 128-bit
  // number.
  std::uint64_t sumHigh = 0;
  std::uint64_t sumLow = 0;
  std::vector<double> values;  // every value, in no particular order, while valuesKept
  bool valuesKept = true;
  double perBin = 1.0;  // 1 / binWidth
  // 2^40 / scale as two powers of 2 (each finite, and exact to multiply by), so that a scale near the
  // smallest doubles does not make it overflow; perUnitLow is 1 for every scale above 2^-960.
  double perUnit = 1.0;
  double perUnitLow = 1.0;
  double lastBin = kMaxBins - 1;

  // A distribution of `bins` bins of `binWidth` each (above 0) from `binsFrom`, of a quantity whose
  // values are at most a few times `scale` (above 0). The sum's scale is the larger of `scale` and the
  // top of the bins, so it follows the values' own range whatever their size (down to the smallest
  // doubles); a value beyond 2^22 times it is summed as 2^22 times it.
  static Distribution Of(double binsFrom, double binWidth, int bins, double scale);

  std::int64_t Count() const;
  // Adds one value (at least 0; a negative value or NaN counts as 0, an infinite one as the largest
  // double). Inline: it runs for every electron. Nothing that is not a number reaches a conversion: a
  // position or a number of units that is NaN (0 times an infinite 1 / binWidth) is taken as 0.
  void Add(double value) {
    if (!(value > 0.0)) value = 0.0;
    if (value > std::numeric_limits<double>::max()) value = std::numeric_limits<double>::max();
    double position = (value - binsFrom) * perBin;
    if (!(position > 0.0)) position = 0.0;
    const double bin = core::IntegerPart(std::min(position, lastBin));
    ++counts[static_cast<std::size_t>(bin)];
    double scaled = value * perUnitLow * perUnit;
    if (!(scaled > 0.0)) scaled = 0.0;
    const auto units = static_cast<std::uint64_t>(core::IntegerPart(std::min(scaled, 0x1p62)));
    sumLow += units;
    sumHigh += sumLow < units ? 1 : 0;
    if (valuesKept) {
      values.push_back(value);
      if (values.size() > kValueLimit) DropValues();
    }
  }
  // Adds `added` as Add adds each of them, in that order, with the same counts, sum and kept values: one
  // loop over them, several values at a time in vector lanes where the processor has them (AVX-512 or
  // AVX2), and the values appended at once, for a chunk's values gathered beforehand.
  void AddAll(std::span<const double> added);
  void DropValues();
  // Room for `count` more kept values (up to the limit), so that a run's values are not copied from
  // buffer to buffer as they come in.
  void ReserveValues(std::uint64_t count);
  // Adds the electrons of `other`, a distribution of the same bins.
  void Merge(const Distribution& other);
};

// The figures that the outputs report. The percentiles are those of numpy.percentile (linear between
// the closest ranks) when the values were kept, otherwise read off the bins, linear within a bin. The
// mean lies within the bins that hold values (from 0 for the first bin, without bound for the last).
struct DistributionSummary {
  std::optional<double> mean;
  std::optional<double> p50;
  std::optional<double> p90;
  bool fromValues = true;
};
DistributionSummary Summarise(const Distribution& d);

}  // namespace emc::batch
