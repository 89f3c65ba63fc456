// The four-lane step operations (see step_cost.h); built for AVX2 like the walk it measures.
#include <immintrin.h>

#include "step_cost.h"

namespace emc::bench {
namespace {

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): glibc's names
extern "C" __m256d _ZGVdN4v_sin(__m256d x);
extern "C" __m256d _ZGVdN4v_cos(__m256d x);
extern "C" __m256d _ZGVdN4v_log(__m256d x);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

using V = __m256d;
constexpr std::size_t kLanes = 4;

V Set(double v) {
  return _mm256_set1_pd(v);
}
V Add(V a, V b) {
  return _mm256_add_pd(a, b);
}
V Div(V a, V b) {
  return _mm256_div_pd(a, b);
}
V Sqrt(V a) {
  return _mm256_sqrt_pd(a);
}

// `divisions` quotients and `roots` square roots of x, each from x alone.
V Arithmetic(V x, int divisions, int roots) {
  V sum = Set(0.0);
  for (int k = 0; k < divisions; ++k) sum = Add(sum, Div(Add(x, Set(k + 1.0)), Add(x, Set(2.0 * k + 3.0))));
  for (int k = 0; k < roots; ++k) sum = Add(sum, Sqrt(Add(x, Set(k + 1.0))));
  return sum;
}

template <int Logs, int Divisions>
double StepOperations(std::size_t steps) {
  V x = _mm256_set_pd(0.4, 0.3, 0.2, 0.1);
  const V advance = Set(1e-9);
  V total = Set(0.0);
  for (std::size_t n = 0; n < steps; n += kLanes) {
    x = Add(x, advance);  // a new argument each round; the operations of a round depend on it alone
    V sum = Add(_ZGVdN4v_sin(x), _ZGVdN4v_cos(x));
    for (int k = 0; k < Logs; ++k) sum = Add(sum, _ZGVdN4v_log(Add(x, Set(k + 1.0))));
    total = Add(total, Add(sum, Arithmetic(x, Divisions, 3)));
  }
  alignas(32) double lanes[kLanes];
  _mm256_store_pd(lanes, total);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

double BulkStepOperations4(std::size_t steps) {
  return StepOperations<0, 7>(steps);
}
double FilmStepOperations4(std::size_t steps) {
  return StepOperations<2, 11>(steps);
}

}  // namespace emc::bench
