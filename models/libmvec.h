// glibc's AVX2 vector functions (libmvec), four doubles at a time; the eight-lane walks call them on each
// half of their vectors, so that both widths take the same bits from them. Declared here for the files
// compiled for AVX2 or AVX-512 (libmvec ships no header of its own for them).
#pragma once

#include <immintrin.h>

namespace emc::models {

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): glibc's names
extern "C" __m256d _ZGVdN4v_sin(__m256d x);
extern "C" __m256d _ZGVdN4v_cos(__m256d x);
extern "C" __m256d _ZGVdN4v_log(__m256d x);
extern "C" __m256d _ZGVdN4v_atan(__m256d x);
extern "C" __m256d _ZGVdN4v_exp(__m256d x);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

}  // namespace emc::models
