// Eight doubles of AVX-512F/DQ/VL as the lockstep walks use them (models/fast_walk_kernel.h and
// models/research_fast_walk_kernel.h): one type for every walk, included only by the files compiled for
// AVX-512 (fast_walk_avx512.cpp, research_fast_walk_avx512.cpp).
#pragma once

#include <cstdint>
#include <limits>

#include <immintrin.h>

#include "models/fast_walk_kernel.h"
#include "models/libmvec.h"

namespace emc::models {

template <__m256d (*Function)(__m256d)>
__m512d ByHalves(__m512d a) {
  const __m256d low = Function(_mm512_castpd512_pd256(a));
  const __m256d high = Function(_mm512_extractf64x4_pd(a, 1));
  return _mm512_insertf64x4(_mm512_castpd256_pd512(low), high, 1);
}

// Eight doubles of AVX-512; a mask is a bit per lane.
struct Avx512 {
  static constexpr int kLanes = 8;
  using V = __m512d;
  using Mask = __mmask8;

  static V Set(double v) { return _mm512_set1_pd(v); }
  static V Zero() { return _mm512_setzero_pd(); }
  template <class F>
  EMC_FAST_INLINE static V Make(F f) {
    const double a = f(0);
    const double b = f(1);
    const double c = f(2);
    const double d = f(3);
    const double e = f(4);
    const double g = f(5);
    const double h = f(6);
    const double i = f(7);
    return _mm512_set_pd(i, h, g, e, d, c, b, a);
  }
  static void Store(double* p, V v) { _mm512_store_pd(p, v); }
  static V LoadUnaligned(const double* p) { return _mm512_loadu_pd(p); }
  static void StoreUnaligned(double* p, V v) { _mm512_storeu_pd(p, v); }
  // The lanes of `mask` in their order at p[0..], then zeros: eight doubles written, unaligned. (The
  // compress is done in a register: compressing straight to memory is slow on some processors.)
  static void StoreCompressed(double* p, Mask mask, V v) {
    _mm512_storeu_pd(p, _mm512_maskz_compress_pd(mask, v));
  }
  static V Add(V a, V b) { return _mm512_add_pd(a, b); }
  static V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
  static V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static V Div(V a, V b) { return _mm512_div_pd(a, b); }
  static V Sqrt(V a) { return _mm512_sqrt_pd(a); }
  static V Neg(V a) { return _mm512_xor_pd(a, Set(-0.0)); }
  static V Max(V a, V b) { return _mm512_max_pd(a, b); }  // vmaxpd: a > b ? a : b
  static V Abs(V a) { return _mm512_abs_pd(a); }
  static V Trunc(V a) { return _mm512_roundscale_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  static V RoundNearest(V a) {
    return _mm512_roundscale_pd(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  static Mask Equal(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static Mask Less(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static Mask LessEqual(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  // Lanes whose value is neither infinite nor NaN.
  static Mask Finite(V a) {
    return _mm512_cmp_pd_mask(_mm512_abs_pd(a), Set(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
  }
  static Mask And(Mask a, Mask b) { return static_cast<Mask>(a & b); }
  static Mask Or(Mask a, Mask b) { return static_cast<Mask>(a | b); }
  static Mask AndNot(Mask a, Mask b) { return static_cast<Mask>(a & ~b); }
  static Mask Not(Mask a) { return static_cast<Mask>(~a); }
  static V Select(Mask mask, V yes, V no) { return _mm512_mask_blend_pd(mask, no, yes); }
  static unsigned Bits(Mask mask) { return mask; }
  static Mask FromBits(unsigned bits) { return static_cast<Mask>(bits); }
  // table[v] for whole numbers v from 0 to 63: four two-register permutes (the low four bits of v) and
  // a choice among them by the next two bits, all in registers (a gather is slow on some processors).
  static V Lookup(const double* table, V v) {
    const __m512i index = _mm512_cvttpd_epi64(v);
    const V t01 = _mm512_permutex2var_pd(_mm512_load_pd(table), index, _mm512_load_pd(table + 8));
    const V t23 = _mm512_permutex2var_pd(_mm512_load_pd(table + 16), index, _mm512_load_pd(table + 24));
    const V t45 = _mm512_permutex2var_pd(_mm512_load_pd(table + 32), index, _mm512_load_pd(table + 40));
    const V t67 = _mm512_permutex2var_pd(_mm512_load_pd(table + 48), index, _mm512_load_pd(table + 56));
    const __mmask8 bit4 = _mm512_test_epi64_mask(index, _mm512_set1_epi64(16));
    const __mmask8 bit5 = _mm512_test_epi64_mask(index, _mm512_set1_epi64(32));
    return _mm512_mask_blend_pd(bit5, _mm512_mask_blend_pd(bit4, t01, t23),
                                _mm512_mask_blend_pd(bit4, t45, t67));
  }
  static V Uniforms(const std::uint64_t* raw) {
    const __m512i high = _mm512_srli_epi64(_mm512_load_si512(raw), 11);
    return Mul(_mm512_cvtepu64_pd(high), Set(0x1p-53));  // exact: (raw >> 11) < 2^53
  }
  static unsigned ZeroUniforms(const std::uint64_t* raw) {
    return _mm512_cmpeq_epi64_mask(_mm512_srli_epi64(_mm512_load_si512(raw), 11), _mm512_setzero_si512());
  }
  static V Sin(V a) { return ByHalves<_ZGVdN4v_sin>(a); }
  static V Cos(V a) { return ByHalves<_ZGVdN4v_cos>(a); }
  static V Log(V a) { return ByHalves<_ZGVdN4v_log>(a); }
  static V Atan(V a) { return ByHalves<_ZGVdN4v_atan>(a); }
  static V Exp(V a) { return ByHalves<_ZGVdN4v_exp>(a); }
  // base[index] for whole numbers index from 0 to 2^31 - 1.
  static V Gather(const double* base, V index) {
    return _mm512_i32gather_pd(_mm512_cvttpd_epi32(index), base, 8);
  }
};

}  // namespace emc::models
