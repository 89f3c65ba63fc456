// The loops that add a list of values to a distribution (Distribution::AddAll), one per
// width: the scalar loop that runs on any x86-64 (distribution.cpp), four values at a time with AVX2
// (distribution_avx2.cpp) and eight with AVX-512F/DQ/VL (distribution_avx512.cpp). Only the two vector
// files are built for their instruction sets, and they are called only where the processor has them.
//
// Every width gives Add's counts, sum and kept values bit for bit: each value is held, binned and
// converted to units by the same correctly rounded operations in the same order, and the sums are of
// whole numbers, exact in any order.
//
// The vector files use no inline function or template of another header (only the intrinsics) and
// define everything but their one function in an unnamed namespace: a function shared with the other
// files and built there for AVX2 could otherwise be the copy the linker keeps for every caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace emc::batch {

struct Distribution;

// What the loops need of a distribution: its bins and the factors of its sum's units (Distribution).
struct TallyBins {
  double binsFrom;
  double perBin;
  double lastBin;
  int bins;
  double perUnitLow;
  double perUnit;
};

// The sums of a list's units: of their low 32 bits and of the bits above.
struct TallySums {
  std::uint64_t low;
  std::uint64_t high;
};

// The most bins a distribution has (kMaxBins, which the vector files do not include).
inline constexpr int kTallyMaxBins = 100;

// The values of one list at most this long give sums of their units' halves that cannot overflow
// (each half below 2^32, so n 2^32 < 2^63).
inline constexpr std::size_t kTallyBlock = std::size_t{1} << 31;

// Adds the counts of values[0..n) (n at most kTallyBlock) to counts[0..bins) and returns the sums of
// their units, each value held as Add holds it and, where `kept` is not null, written so to
// kept[0..n) (which may be `values` itself).
TallySums TallyScalar(const TallyBins& bins, const double* values, double* kept, std::size_t n,
                      std::int64_t* counts);
TallySums TallyAvx2(const TallyBins& bins, const double* values, double* kept, std::size_t n,
                    std::int64_t* counts);
TallySums TallyAvx512(const TallyBins& bins, const double* values, double* kept, std::size_t n,
                      std::int64_t* counts);

// The widest loop this processor runs: 8 with AVX-512F, DQ and VL, 4 with AVX2 and FMA (as the fast
// walks, models::FastLanesAvailable), 1 without.
int TallyLanes();

// AddAll with the loop of `lanes` (1, 4 or 8, at most TallyLanes(): a wider one aborts),
// for the tests to check every width this processor has.
void AddAllAtWidth(Distribution& d, std::span<const double> added, int lanes);

}  // namespace emc::batch
