// Add's loop over a list of values, eight at a time (see distribution_lanes.h). This file alone (with
// distribution_avx2.cpp) is compiled for its instruction set, AVX-512F, DQ and VL, still with
// -ffp-contract=off.
//
// Each value goes through the operations of the scalar loop, in its order, each correctly rounded at any
// width: the holds "x > 0 ? x : 0" and "x > c ? c : x" are vmaxpd(x, 0) and vminpd(c, x), which give
// their second operand where the first is NaN or the two are equal, so NaN and -0 become +0 as in Add.
// The bin and the units are truncations of numbers in 0..99 and 0..2^62, which vcvttpd2dq and
// vcvttpd2qq convert exactly (as the scalar casts do).
// GCC 12's AVX-512 intrinsics start some vectors from _mm512_undefined_pd() and then warn of it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "batch/distribution_lanes.h"

namespace emc::batch {
namespace {

// The bins of eight lanes, those of lanes 2k and 2k + 1 in the low and high half of pair[k].
struct BinPairs {
  std::uint64_t pair[4];
  std::uint32_t Lane(int lane) const { return static_cast<std::uint32_t>(pair[lane / 2] >> (lane % 2 * 32)); }
};

template <bool Keep>
TallySums Tally(const TallyBins& t, const double* values, double* kept, std::size_t n, std::int64_t* counts) {
  // Two lanes, four apart, share a set, so that a run of values in one bin does not wait for each
  // increment to be stored before the next one reads it. n < 2^31: each count fits 32 bits.
  std::uint32_t sets[4][kTallyMaxBins] = {};
  const __m512d zero = _mm512_setzero_pd();
  const __m512d largest = _mm512_set1_pd(0x1.fffffffffffffp1023);
  const __m512d binsFrom = _mm512_set1_pd(t.binsFrom);
  const __m512d perBin = _mm512_set1_pd(t.perBin);
  const __m512d lastBin = _mm512_set1_pd(t.lastBin);
  const __m512d perUnitLow = _mm512_set1_pd(t.perUnitLow);
  const __m512d perUnit = _mm512_set1_pd(t.perUnit);
  const __m512d cap = _mm512_set1_pd(0x1p62);
  const __m512i lowBits = _mm512_set1_epi64(0xffffffff);
  __m512i low = _mm512_setzero_si512();   // per lane, the sum of the units' low 32 bits
  __m512i high = _mm512_setzero_si512();  // and of their high bits
  // Eight values from values[i] (those of `mask`; the others are read as 0, whose units are 0, and not
  // counted). Their bins come back two to a 64-bit word, read from the register rather than stored and
  // read back.
  auto step = [&](std::size_t i, __mmask8 mask) {
    __m512d value = _mm512_maskz_loadu_pd(mask, values + i);
    value = _mm512_max_pd(value, zero);
    value = _mm512_min_pd(largest, value);
    if constexpr (Keep) _mm512_mask_storeu_pd(kept + i, mask, value);
    __m512d position = _mm512_mul_pd(_mm512_sub_pd(value, binsFrom), perBin);
    position = _mm512_max_pd(position, zero);
    position = _mm512_min_pd(lastBin, position);
    const __m256i bins = _mm512_cvttpd_epi32(position);
    __m512d scaled = _mm512_mul_pd(_mm512_mul_pd(value, perUnitLow), perUnit);
    scaled = _mm512_max_pd(scaled, zero);
    scaled = _mm512_min_pd(cap, scaled);
    const __m512i units = _mm512_cvttpd_epi64(scaled);
    low = _mm512_add_epi64(low, _mm512_and_si512(units, lowBits));
    high = _mm512_add_epi64(high, _mm512_srli_epi64(units, 32));
    const __m128i low4 = _mm256_castsi256_si128(bins);
    const __m128i high4 = _mm256_extracti128_si256(bins, 1);
    return BinPairs{{static_cast<std::uint64_t>(_mm_cvtsi128_si64(low4)),
                     static_cast<std::uint64_t>(_mm_extract_epi64(low4, 1)),
                     static_cast<std::uint64_t>(_mm_cvtsi128_si64(high4)),
                     static_cast<std::uint64_t>(_mm_extract_epi64(high4, 1))}};
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const BinPairs bins = step(i, 0xff);
#pragma GCC unroll 8
    for (int lane = 0; lane < 8; ++lane) ++sets[lane % 4][bins.Lane(lane)];
  }
  if (i < n) {
    const auto left = static_cast<int>(n - i);
    const BinPairs bins = step(i, static_cast<__mmask8>((1U << left) - 1));
    for (int lane = 0; lane < left; ++lane) ++sets[lane % 4][bins.Lane(lane)];
  }
  for (int b = 0; b < t.bins; ++b)
    counts[b] += std::int64_t{sets[0][b]} + sets[1][b] + sets[2][b] + sets[3][b];
  return {static_cast<std::uint64_t>(_mm512_reduce_add_epi64(low)),
          static_cast<std::uint64_t>(_mm512_reduce_add_epi64(high))};
}

}  // namespace

TallySums TallyAvx512(const TallyBins& bins, const double* values, double* kept, std::size_t n,
                      std::int64_t* counts) {
  return kept == nullptr ? Tally<false>(bins, values, nullptr, n, counts)
                         : Tally<true>(bins, values, kept, n, counts);
}

}  // namespace emc::batch
