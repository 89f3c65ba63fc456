// The eight-lane step operations (see step_cost.h); built for AVX-512 like the walk it measures, with
// the four-lane vector functions on each half as that walk calls them.
// GCC 12 starts some of its AVX-512 vectors from _mm512_undefined_pd() and then warns of it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include "step_cost.h"

namespace emc::bench {
namespace {

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): glibc's names
extern "C" __m256d _ZGVdN4v_sin(__m256d x);
extern "C" __m256d _ZGVdN4v_cos(__m256d x);
extern "C" __m256d _ZGVdN4v_log(__m256d x);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

using V = __m512d;
constexpr std::size_t kLanes = 8;

V Set(double v) {
  return _mm512_set1_pd(v);
}
V Add(V a, V b) {
  return _mm512_add_pd(a, b);
}
V Div(V a, V b) {
  return _mm512_div_pd(a, b);
}
V Sqrt(V a) {
  return _mm512_sqrt_pd(a);
}
template <__m256d (*Function)(__m256d)>
V ByHalves(V a) {
  const __m256d low = Function(_mm512_castpd512_pd256(a));
  const __m256d high = Function(_mm512_extractf64x4_pd(a, 1));
  return _mm512_insertf64x4(_mm512_castpd256_pd512(low), high, 1);
}

V Arithmetic(V x, int divisions, int roots) {
  V sum = Set(0.0);
  for (int k = 0; k < divisions; ++k) sum = Add(sum, Div(Add(x, Set(k + 1.0)), Add(x, Set(2.0 * k + 3.0))));
  for (int k = 0; k < roots; ++k) sum = Add(sum, Sqrt(Add(x, Set(k + 1.0))));
  return sum;
}

template <int Logs, int Divisions>
double StepOperations(std::size_t steps) {
  V x = _mm512_set_pd(0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1);
  const V advance = Set(1e-9);
  V total = Set(0.0);
  for (std::size_t n = 0; n < steps; n += kLanes) {
    x = Add(x, advance);
    V sum = Add(ByHalves<_ZGVdN4v_sin>(x), ByHalves<_ZGVdN4v_cos>(x));
    for (int k = 0; k < Logs; ++k) sum = Add(sum, ByHalves<_ZGVdN4v_log>(Add(x, Set(k + 1.0))));
    total = Add(total, Add(sum, Arithmetic(x, Divisions, 3)));
  }
  return _mm512_reduce_add_pd(total);
}

}  // namespace

double BulkStepOperations8(std::size_t steps) {
  return StepOperations<0, 7>(steps);
}
double FilmStepOperations8(std::size_t steps) {
  return StepOperations<2, 11>(steps);
}

}  // namespace emc::bench
