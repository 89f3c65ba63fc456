// The choice of the fast walk's width (see fast_walk.h). Built for every x86-64: the walks themselves
// sit in fast_walk_avx2.cpp and fast_walk_avx512.cpp, built for their instruction sets.
#include "models/fast_walk.h"

#include <cstdlib>

#ifdef EMC_HAVE_FAST_WALK
#include "models/fast_walk_widths.h"
#endif

namespace emc::models {

int FastLanesAvailable() {
#if defined(__x86_64__) && defined(EMC_HAVE_FAST_WALK)
  // The compiler's processor check also asks the system whether it saves the vector registers.
  static const int lanes = [] {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return 0;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl"))
      return 8;
    return 4;
  }();
  return lanes;
#else
  return 0;
#endif
}

#ifndef EMC_HAVE_FAST_WALK
void FastEngineOutputs(const std::array<std::uint64_t, kMaxFastLanes>&,
                       const std::array<std::span<std::uint64_t>, kMaxFastLanes>&) {
  std::abort();  // FastWalkAvailable() is false: never called
}
#endif

LaneZeros FastWalkChunks([[maybe_unused]] int lanes, [[maybe_unused]] const BulkModel& model,
                         [[maybe_unused]] double tilt, [[maybe_unused]] const LaneChunks& chunks,
                         [[maybe_unused]] const LaneEnds<FastElectron>& electrons) {
#ifdef EMC_HAVE_FAST_WALK
  if (lanes == 8 && FastLanesAvailable() >= 8) return BulkLanesAvx512(model, tilt, chunks, electrons);
  if (lanes == 4 && FastLanesAvailable() >= 4) return BulkLanesAvx2(model, tilt, chunks, electrons);
#endif
  std::abort();  // a width this processor lacks: the callers ask FastLanesAvailable() first
}

LaneZeros FastWalkChunks([[maybe_unused]] int lanes, [[maybe_unused]] const FilmModel& model,
                         [[maybe_unused]] const RunConditions& conditions,
                         [[maybe_unused]] const LaneChunks& chunks,
                         [[maybe_unused]] const LaneEnds<FastFilmEnd>& electrons) {
#ifdef EMC_HAVE_FAST_WALK
  if (lanes == 8 && FastLanesAvailable() >= 8) return FilmLanesAvx512(model, conditions, chunks, electrons);
  if (lanes == 4 && FastLanesAvailable() >= 4) return FilmLanesAvx2(model, conditions, chunks, electrons);
#endif
  std::abort();  // a width this processor lacks: the callers ask FastLanesAvailable() first
}

void FastFilmExits([[maybe_unused]] int lanes, [[maybe_unused]] const FilmModel& model,
                   [[maybe_unused]] const RunConditions& conditions,
                   [[maybe_unused]] std::span<const FastFilmEnd> ends,
                   [[maybe_unused]] FilmExitLists& lists) {
#ifdef EMC_HAVE_FAST_WALK
  if (lanes == 8 && FastLanesAvailable() >= 8) return FilmExitsAvx512(model, conditions, ends, lists);
  if (lanes == 4 && FastLanesAvailable() >= 4) return FilmExitsAvx2(model, conditions, ends, lists);
#endif
  std::abort();  // a width this processor lacks: the callers ask FastLanesAvailable() first
}

}  // namespace emc::models
