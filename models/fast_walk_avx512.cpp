// The eight-lane fast walks. This file alone (with fast_walk_avx2.cpp) is compiled for its instruction
// set, AVX-512F, DQ and VL, still with -ffp-contract=off: no multiply and add is fused, so every formula
// rounds as written.
// GCC 12's own AVX-512 intrinsics start some vectors from _mm512_undefined_pd() and then warn of it
// (as maybe uninitialized, or as uninitialized in a function whose vectors all come as arguments).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <cstdint>

#include "models/fast_walk_kernel.h"
#include "models/fast_walk_widths.h"
#include "models/lanes_avx512.h"

namespace emc::models {

LaneZeros BulkLanesAvx512(const BulkModel& model, double tilt, const LaneChunks& chunks,
                          const LaneEnds<FastElectron>& electrons) {
  return BulkLanes<Avx512>(model, tilt, chunks, electrons);
}

LaneZeros FilmLanesAvx512(const FilmModel& model, const RunConditions& conditions, const LaneChunks& chunks,
                          const LaneEnds<FastFilmEnd>& electrons) {
  return FilmLanes<Avx512>(model, conditions, chunks, electrons);
}

void FilmExitsAvx512(const FilmModel& model, const RunConditions& conditions,
                     std::span<const FastFilmEnd> ends, FilmExitLists& lists) {
  FilmExits<Avx512>(model, conditions, ends, lists);
}

}  // namespace emc::models
