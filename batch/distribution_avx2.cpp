// Add's loop over a list of values, four at a time (see distribution_lanes.h). This file alone (with
// distribution_avx512.cpp) is compiled for its instruction set, AVX2, still with -ffp-contract=off.
//
// Each value goes through the operations of the scalar loop, in its order, each correctly rounded at any
// width: the holds "x > 0 ? x : 0" and "x > c ? c : x" are vmaxpd(x, 0) and vminpd(c, x), which give
// their second operand where the first is NaN or the two are equal, so NaN and -0 become +0 as in Add.
// The bin is the truncation of a number in 0..99, which vcvttpd2dq converts exactly.
//
// AVX2 converts no double to a 64-bit integer, so a value's units, trunc(s) for s in 0..2^62, are made
// of two exact halves:
//   t = trunc(s)          (vroundpd towards 0: the integer part of a double is a double);
//   h = trunc(t 2^-32)    (t 2^-32 is exact, a power of 2 and t 0 or at least 1; h = floor(t / 2^32),
//                          a whole number in 0..2^30);
//   l = t - h 2^32        (h 2^32 is exact; the difference is a whole number in 0..2^32 - 1, a double,
//                          so the correctly rounded subtraction gives it exactly).
// So t = h 2^32 + l with l < 2^32: h is the scalar loop's units >> 32 and l its units & 0xffffffff. Each
// is a whole number x below 2^52, and x + 2^52 is then exact (doubles from 2^52 to 2^53 are the whole
// numbers), its bits those of 2^52 plus x. The lanes sum those bits as 64-bit integers, and 2^52's bits
// are taken off once for every vector summed at the end: the sums are of fewer than 2^31 numbers
// below 2^32, below 2^63, so the sum modulo 2^64 is the sum itself.
// GCC 12's own intrinsics start some vectors from an undefined one and then warn of it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "batch/distribution_lanes.h"

namespace emc::batch {
namespace {

constexpr std::uint64_t kTwo52Bits = 0x4330000000000000;  // the bits of 2^52

// The bins of four lanes, those of lanes 2k and 2k + 1 in the low and high half of pair[k].
struct BinPairs {
  std::uint64_t pair[2];
  std::uint32_t Lane(int lane) const { return static_cast<std::uint32_t>(pair[lane / 2] >> (lane % 2 * 32)); }
};

template <bool Keep>
TallySums Tally(const TallyBins& t, const double* values, double* kept, std::size_t n, std::int64_t* counts) {
  // A set of bins per lane, so that a run of values in one bin does not wait for each increment to be
  // stored before the next one reads it. n < 2^31: each count fits 32 bits.
  std::uint32_t sets[4][kTallyMaxBins] = {};
  const __m256d zero = _mm256_setzero_pd();
  const __m256d largest = _mm256_set1_pd(0x1.fffffffffffffp1023);
  const __m256d binsFrom = _mm256_set1_pd(t.binsFrom);
  const __m256d perBin = _mm256_set1_pd(t.perBin);
  const __m256d lastBin = _mm256_set1_pd(t.lastBin);
  const __m256d perUnitLow = _mm256_set1_pd(t.perUnitLow);
  const __m256d perUnit = _mm256_set1_pd(t.perUnit);
  const __m256d cap = _mm256_set1_pd(0x1p62);
  const __m256d below32 = _mm256_set1_pd(0x1p-32);
  const __m256d above32 = _mm256_set1_pd(0x1p32);
  const __m256d two52 = _mm256_set1_pd(0x1p52);
  __m256i low = _mm256_setzero_si256();   // per lane, the sum of the units' low 32 bits, 2^52's bits each
  __m256i high = _mm256_setzero_si256();  // and of their high bits
  // Four values from values[i] (those of `mask`; the others are read as 0, whose units are 0, and not
  // counted). Their bins come back two to a 64-bit word, read from the register rather than stored and
  // read back.
  auto step = [&](std::size_t i, __m256i mask) {
    __m256d value = _mm256_maskload_pd(values + i, mask);
    value = _mm256_max_pd(value, zero);
    value = _mm256_min_pd(largest, value);
    if constexpr (Keep) _mm256_maskstore_pd(kept + i, mask, value);
    __m256d position = _mm256_mul_pd(_mm256_sub_pd(value, binsFrom), perBin);
    position = _mm256_max_pd(position, zero);
    position = _mm256_min_pd(lastBin, position);
    const __m128i bins = _mm256_cvttpd_epi32(position);
    __m256d scaled = _mm256_mul_pd(_mm256_mul_pd(value, perUnitLow), perUnit);
    scaled = _mm256_max_pd(scaled, zero);
    scaled = _mm256_min_pd(cap, scaled);
    const __m256d whole = _mm256_round_pd(scaled, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d h = _mm256_round_pd(_mm256_mul_pd(whole, below32), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d l = _mm256_sub_pd(whole, _mm256_mul_pd(h, above32));
    low = _mm256_add_epi64(low, _mm256_castpd_si256(_mm256_add_pd(l, two52)));
    high = _mm256_add_epi64(high, _mm256_castpd_si256(_mm256_add_pd(h, two52)));
    return BinPairs{{static_cast<std::uint64_t>(_mm_cvtsi128_si64(bins)),
                     static_cast<std::uint64_t>(_mm_extract_epi64(bins, 1))}};
  };
  std::uint64_t vectors = 0;
  std::size_t i = 0;
  const __m256i all = _mm256_set1_epi64x(-1);
  for (; i + 4 <= n; i += 4, ++vectors) {
    const BinPairs bins = step(i, all);
#pragma GCC unroll 4
    for (int lane = 0; lane < 4; ++lane) ++sets[lane][bins.Lane(lane)];
  }
  if (i < n) {
    const auto left = static_cast<int>(n - i);
    const BinPairs bins =
        step(i, _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), _mm256_set_epi64x(3, 2, 1, 0)));
    ++vectors;
    for (int lane = 0; lane < left; ++lane) ++sets[lane][bins.Lane(lane)];
  }
  for (int b = 0; b < t.bins; ++b)
    counts[b] += std::int64_t{sets[0][b]} + sets[1][b] + sets[2][b] + sets[3][b];
  alignas(32) std::uint64_t lows[4];
  alignas(32) std::uint64_t highs[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
  const std::uint64_t offset = 4 * vectors * kTwo52Bits;  // modulo 2^64, as the sums
  return {lows[0] + lows[1] + lows[2] + lows[3] - offset, highs[0] + highs[1] + highs[2] + highs[3] - offset};
}

}  // namespace

TallySums TallyAvx2(const TallyBins& bins, const double* values, double* kept, std::size_t n,
                    std::int64_t* counts) {
  return kept == nullptr ? Tally<false>(bins, values, nullptr, n, counts)
                         : Tally<true>(bins, values, kept, n, counts);
}

}  // namespace emc::batch
