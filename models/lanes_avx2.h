// Four doubles of AVX2 as the lockstep walks use them (models/fast_walk_kernel.h and
// models/research_fast_walk_kernel.h): one type for every walk, included only by the files compiled for
// AVX2 (fast_walk_avx2.cpp, research_fast_walk_avx2.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include <immintrin.h>

#include "models/fast_walk_kernel.h"
#include "models/libmvec.h"

namespace emc::models {

// Four doubles of AVX2; a mask is a vector whose lanes are all ones or all zeros.
struct Avx2 {
  static constexpr int kLanes = 4;
  using V = __m256d;
  using Mask = __m256d;

  static V Set(double v) { return _mm256_set1_pd(v); }
  static V Zero() { return _mm256_setzero_pd(); }
  template <class F>
  EMC_FAST_INLINE static V Make(F f) {
    const double a = f(0);
    const double b = f(1);
    const double c = f(2);
    const double d = f(3);
    return _mm256_set_pd(d, c, b, a);
  }
  static void Store(double* p, V v) { _mm256_store_pd(p, v); }
  static V LoadUnaligned(const double* p) { return _mm256_loadu_pd(p); }
  static void StoreUnaligned(double* p, V v) { _mm256_storeu_pd(p, v); }
  // The lanes of `mask` in their order at p[0..], then others: four doubles written, unaligned. A
  // permutation of the vector's 32-bit halves per mask, from a table of the 16.
  static void StoreCompressed(double* p, Mask mask, V v) {
    static constexpr auto kOrders = [] {
      std::array<std::array<std::int32_t, 8>, 16> orders{};
      for (std::size_t bits = 0; bits < 16; ++bits) {
        std::size_t to = 0;
        for (std::int32_t lane = 0; lane < 4; ++lane) {
          if ((bits >> lane & 1) == 0) continue;
          orders[bits][2 * to] = 2 * lane;
          orders[bits][2 * to + 1] = 2 * lane + 1;
          ++to;
        }
      }
      return orders;
    }();
    const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kOrders[Bits(mask)].data()));
    _mm256_storeu_pd(p, _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), order)));
  }
  static V Add(V a, V b) { return _mm256_add_pd(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V Div(V a, V b) { return _mm256_div_pd(a, b); }
  static V Sqrt(V a) { return _mm256_sqrt_pd(a); }
  static V Neg(V a) { return _mm256_xor_pd(a, Set(-0.0)); }
  static V Max(V a, V b) { return _mm256_max_pd(a, b); }  // vmaxpd: a > b ? a : b
  static V Abs(V a) { return _mm256_andnot_pd(Set(-0.0), a); }
  static V Trunc(V a) { return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  static V RoundNearest(V a) { return _mm256_round_pd(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
  static Mask Equal(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static Mask Less(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static Mask LessEqual(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  // Lanes whose value is neither infinite nor NaN.
  static Mask Finite(V a) {
    return _mm256_cmp_pd(_mm256_andnot_pd(Set(-0.0), a), Set(std::numeric_limits<double>::infinity()),
                         _CMP_LT_OQ);
  }
  static Mask And(Mask a, Mask b) { return _mm256_and_pd(a, b); }
  static Mask Or(Mask a, Mask b) { return _mm256_or_pd(a, b); }
  static Mask AndNot(Mask a, Mask b) { return _mm256_andnot_pd(b, a); }
  static Mask Not(Mask a) { return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))); }
  static V Select(Mask mask, V yes, V no) { return _mm256_blendv_pd(no, yes, mask); }
  static unsigned Bits(Mask mask) { return static_cast<unsigned>(_mm256_movemask_pd(mask)); }
  static Mask FromBits(unsigned bits) {
    const __m256i lane = _mm256_set_epi64x(8, 4, 2, 1);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(bits)), lane);
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane));
  }
  // table[v] for whole numbers v from 0 to 63.
  // Four scalar loads (a gather is slow on some processors).
  static V Lookup(const double* table, V v) {
    const __m128i index = _mm256_cvttpd_epi32(v);
    return _mm256_set_pd(table[_mm_extract_epi32(index, 3)], table[_mm_extract_epi32(index, 2)],
                         table[_mm_extract_epi32(index, 1)], table[_mm_cvtsi128_si32(index)]);
  }
  static V Uniforms(const std::uint64_t* raw) {
    // (raw >> 11) < 2^53 as a double, exactly: its high 21 and low 32 bits each through the exponent of
    // 2^52, then joined by an exact multiply and add.
    const __m256i high = _mm256_srli_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(raw)), 11);
    const __m256i exponent = _mm256_set1_epi64x(0x4330000000000000LL);
    const V twoTo52 = Set(0x1p52);
    const V low = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(
                                    _mm256_and_si256(high, _mm256_set1_epi64x(0xffffffffLL)), exponent)),
                                twoTo52);
    const V top =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(high, 32), exponent)), twoTo52);
    return Mul(Add(Mul(top, Set(0x1p32)), low), Set(0x1p-53));
  }
  static unsigned ZeroUniforms(const std::uint64_t* raw) {
    const __m256i high = _mm256_srli_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(raw)), 11);
    return Bits(_mm256_castsi256_pd(_mm256_cmpeq_epi64(high, _mm256_setzero_si256())));
  }
  static V Sin(V a) { return _ZGVdN4v_sin(a); }
  static V Cos(V a) { return _ZGVdN4v_cos(a); }
  static V Log(V a) { return _ZGVdN4v_log(a); }
  static V Atan(V a) { return _ZGVdN4v_atan(a); }
  static V Exp(V a) { return _ZGVdN4v_exp(a); }
  // base[index] for whole numbers index from 0 to 2^31 - 1.
  static V Gather(const double* base, V index) {
    return _mm256_i32gather_pd(base, _mm256_cvttpd_epi32(index), 8);
  }
};

}  // namespace emc::models
