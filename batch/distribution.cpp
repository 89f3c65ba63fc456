#include "batch/distribution.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>

#include "batch/distribution_lanes.h"
#include "core/rounding.h"
#include "models/fast_walk.h"

namespace emc::batch {
namespace {

void AddToSum(Distribution& d, std::uint64_t high, std::uint64_t low) {
  const std::uint64_t before = d.sumLow;
  d.sumLow += low;
  d.sumHigh += high + (d.sumLow < before ? 1 : 0);
}

// The lower of the two ranks (from 0) between which percentile p (0..1) of n values lies.
std::size_t LowerRank(std::size_t n, double p) {
  return static_cast<std::size_t>(std::floor(static_cast<double>(n - 1) * p));
}

// numpy.percentile's default: linear between the values of the closest ranks of the sorted values. The
// two values are found by selection, which puts at a rank the value a sort would put there, in a time
// linear in the number of values (a run keeps up to a million); `values` is left reordered, every value
// before the lower rank at most the value there and every one after it at least. The selection looks
// only from `known` on: the ranks below it hold values at most any of those from it on (a lower
// percentile's rank, selected before), and the lower rank is not below it.
double PercentileOfValues(std::vector<double>& values, double p, std::size_t known = 0) {
  const double h = static_cast<double>(values.size() - 1) * p;
  const double below = std::floor(h);
  const auto i = LowerRank(values.size(), p);
  const auto rank = values.begin() + static_cast<std::ptrdiff_t>(i);
  std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(std::min(known, i)), rank, values.end());
  if (i + 1 >= values.size()) return *rank;
  const double next = *std::min_element(rank + 1, values.end());  // the value of the next rank
  return *rank + (h - below) * (next - *rank);
}

// The value below which a fraction p of the counts lies, the counts spread evenly over each bin.
double PercentileOfBins(const Distribution& d, double p) {
  const double target = p * static_cast<double>(d.Count());
  double before = 0.0;
  for (int i = 0; i < d.bins; ++i) {
    const double n = static_cast<double>(d.counts[i]);
    if (n > 0.0 && before + n >= target) return d.binsFrom + d.binWidth * (i + (target - before) / n);
    before += n;
  }
  return d.binsFrom + d.binWidth * d.bins;
}

}  // namespace

Distribution Distribution::Of(double binsFrom, double binWidth, int bins, double scale) {
  Distribution d;
  d.binsFrom = binsFrom;
  d.binWidth = binWidth;
  d.bins = std::clamp(bins, 1, kMaxBins);
  const double top = binsFrom + binWidth * d.bins;
  if (top > scale) scale = top;
  int exponent = 0;
  if (scale > 0.0 && std::isfinite(scale)) std::frexp(scale, &exponent);  // scale <= 2^exponent
  exponent = std::min(exponent, 1023);  // a finite power of 2 (values up to the largest double still fit)
  d.scale = std::ldexp(1.0, exponent);
  d.perBin = 1 / binWidth;
  // 2^(40 - exponent), which overflows for exponents below -983: the part beyond 2^1000 in perUnitLow.
  const int perUnitExponent = 40 - exponent;
  d.perUnit = std::ldexp(1.0, std::min(perUnitExponent, 1000));
  d.perUnitLow = std::ldexp(1.0, std::max(perUnitExponent - 1000, 0));
  d.lastBin = d.bins - 1;
  return d;
}

namespace {

// Add's bins and sum over values[0..n), each held first as Add holds it and, where `Keep`, written so
// to kept[0..n) (which may be `values` itself). Within Add's bounds the two integer parts are plain
// conversions: a bin position lies in 0..lastBin and a number of units in 0..2^62, below 2^52 or a
// whole number already, and below 2^63. The holds are written as choices (x > 0 ? x : 0 is Add's
// "0 unless above 0", NaN included), which compile to no branch. The counts go to four sets of bins in
// turn, so that a run of values in one bin does not wait for each increment to be stored before the
// next one reads it; the units are summed as their high and low 32 bits apart, each sum exact for up
// to 2^32 values, so that no value waits for the carry of the one before.
template <bool Keep>
TallySums TallyValues(const TallyBins& t, const double* values, double* kept, std::size_t n,
                      std::int64_t* counts) {
  std::array<std::array<std::int64_t, kMaxBins>, 4> sets{};
  const double binsFrom = t.binsFrom;
  const double perBin = t.perBin;
  const double lastBin = t.lastBin;
  const double perUnitLow = t.perUnitLow;
  const double perUnit = t.perUnit;
  constexpr double kLargest = std::numeric_limits<double>::max();
  std::uint64_t low = 0;   // sum of the units' low 32 bits
  std::uint64_t high = 0;  // sum of the units' high bits
  auto add = [&](std::size_t i, std::array<std::int64_t, kMaxBins>& bins) {
    double value = values[i];
    value = value > 0.0 ? value : 0.0;
    value = value > kLargest ? kLargest : value;
    if constexpr (Keep) kept[i] = value;
    double position = (value - binsFrom) * perBin;
    position = position > 0.0 ? position : 0.0;
    position = position > lastBin ? lastBin : position;
    ++bins[static_cast<std::size_t>(static_cast<std::int64_t>(position))];
    double scaled = value * perUnitLow * perUnit;
    scaled = scaled > 0.0 ? scaled : 0.0;
    scaled = scaled > 0x1p62 ? 0x1p62 : scaled;
    const auto units = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled));
    low += units & 0xffffffffU;
    high += units >> 32;
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    add(i, sets[0]);
    add(i + 1, sets[1]);
    add(i + 2, sets[2]);
    add(i + 3, sets[3]);
  }
  for (; i < n; ++i) add(i, sets[0]);
  for (int b = 0; b < t.bins; ++b) {
    const auto j = static_cast<std::size_t>(b);
    counts[j] += sets[0][j] + sets[1][j] + sets[2][j] + sets[3][j];
  }
  return {low, high};
}

static_assert(kTallyMaxBins == kMaxBins);

using Tally = TallySums (*)(const TallyBins&, const double*, double*, std::size_t, std::int64_t*);

Tally TallyOfWidth(int lanes) {
#ifdef EMC_HAVE_TALLY_LANES
  if (lanes == 8 && TallyLanes() >= 8) return TallyAvx512;
  if (lanes == 4 && TallyLanes() >= 4) return TallyAvx2;
#endif
  if (lanes == 1) return TallyScalar;
  std::abort();  // a width this processor lacks: the callers ask TallyLanes() first
}

// values[0..n) into `d` by the loop of `lanes`, held values to kept[0..n) unless it is null, a block at
// a time. The block's sums, high 2^32 + low as a 128-bit number: high's top 32 bits above, its low 32
// bits and low below.
void AddValues(Distribution& d, const double* values, double* kept, std::size_t n, int lanes) {
  const Tally tally = TallyOfWidth(lanes);
  const TallyBins bins{d.binsFrom, d.perBin, d.lastBin, d.bins, d.perUnitLow, d.perUnit};
  for (std::size_t from = 0; from < n; from += kTallyBlock) {
    const std::size_t count = std::min(kTallyBlock, n - from);
    const TallySums sums =
        tally(bins, values + from, kept == nullptr ? nullptr : kept + from, count, d.counts.data());
    const std::uint64_t shifted = sums.high << 32;
    const std::uint64_t below = shifted + sums.low;
    AddToSum(d, (sums.high >> 32) + (below < shifted ? 1 : 0), below);
  }
}

}  // namespace

TallySums TallyScalar(const TallyBins& bins, const double* values, double* kept, std::size_t n,
                      std::int64_t* counts) {
  return kept == nullptr ? TallyValues<false>(bins, values, nullptr, n, counts)
                         : TallyValues<true>(bins, values, kept, n, counts);
}

int TallyLanes() {
  const int lanes = models::FastLanesAvailable();
  return lanes >= 4 ? lanes : 1;
}

void AddAllAtWidth(Distribution& d, std::span<const double> added, int lanes) {
  if (added.empty()) return;
  if (d.valuesKept && d.values.size() + added.size() <= kValueLimit) {
    const std::size_t first = d.values.size();
    d.values.insert(d.values.end(), added.begin(), added.end());
    AddValues(d, d.values.data() + first, d.values.data() + first, added.size(), lanes);
    return;
  }
  if (d.valuesKept) d.DropValues();
  AddValues(d, added.data(), nullptr, added.size(), lanes);
}

void Distribution::AddAll(std::span<const double> added) {
  static const int lanes = TallyLanes();
  AddAllAtWidth(*this, added, lanes);
}

void Distribution::ReserveValues(std::uint64_t count) {
  if (valuesKept)
    values.reserve(values.size() +
                   std::min(count, kValueLimit - std::min<std::uint64_t>(values.size(), kValueLimit)));
}

void Distribution::DropValues() {
  values.clear();
  values.shrink_to_fit();
  valuesKept = false;
}

std::int64_t Distribution::Count() const {
  std::int64_t n = 0;
  for (int i = 0; i < bins; ++i) n += counts[i];
  return n;
}

void Distribution::Merge(const Distribution& other) {
  for (int i = 0; i < bins; ++i) counts[i] += other.counts[i];
  AddToSum(*this, other.sumHigh, other.sumLow);
  if (valuesKept && other.valuesKept && values.size() + other.values.size() <= kValueLimit) {
    values.insert(values.end(), other.values.begin(), other.values.end());
  } else if (valuesKept) {
    DropValues();
  }
}

DistributionSummary Summarise(const Distribution& d) {
  DistributionSummary s;
  const std::int64_t n = d.Count();
  s.fromValues = d.valuesKept;
  if (n == 0) return s;
  const double sum = (static_cast<double>(d.sumHigh) * 0x1p64 + static_cast<double>(d.sumLow)) * 0x1p-40;
  // The mean of values that all lie in bins first..last lies within them, whatever the rounding of the
  // sum or a value summed at its cap.
  int first = 0;
  while (d.counts[first] == 0) ++first;
  int last = d.bins - 1;
  while (d.counts[last] == 0) --last;
  const double lowest = first == 0 ? 0.0 : d.binsFrom + d.binWidth * first;
  const double highest = last == d.bins - 1 ? INFINITY : d.binsFrom + d.binWidth * (last + 1);
  s.mean = std::clamp(sum / static_cast<double>(n) * d.scale, lowest, highest);
  if (d.valuesKept) {
    std::vector<double> values = d.values;
    s.p50 = PercentileOfValues(values, 0.5);
    // The 90th percentile's ranks lie at or above the median's lower one.
    s.p90 = PercentileOfValues(values, 0.9, LowerRank(values.size(), 0.5));
  } else {
    s.p50 = PercentileOfBins(d, 0.5);
    s.p90 = PercentileOfBins(d, 0.9);
  }
  return s;
}

}  // namespace emc::batch
