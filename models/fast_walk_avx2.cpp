// The four-lane fast walks. This file alone (with fast_walk_avx512.cpp) is compiled for its instruction
// set, AVX2, still with -ffp-contract=off: no multiply and add is fused, so every formula rounds as
// written.
// GCC 12's own gather intrinsics start their vector from an undefined one and then warn of it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cstdint>

#include "models/fast_walk_kernel.h"
#include "models/fast_walk_widths.h"
#include "models/lanes_avx2.h"

namespace emc::models {

void FastEngineOutputs(const std::array<std::uint64_t, kMaxFastLanes>& seeds,
                       const std::array<std::span<std::uint64_t>, kMaxFastLanes>& outputs) {
  for (int lane = 0; lane < kMaxFastLanes; ++lane) {
    LaneEngine engine;
    engine.Seed(seeds[lane]);
    for (std::uint64_t& out : outputs[lane]) out = engine.NextRaw();
  }
}

LaneZeros BulkLanesAvx2(const BulkModel& model, double tilt, const LaneChunks& chunks,
                        const LaneEnds<FastElectron>& electrons) {
  return BulkLanes<Avx2>(model, tilt, chunks, electrons);
}

LaneZeros FilmLanesAvx2(const FilmModel& model, const RunConditions& conditions, const LaneChunks& chunks,
                        const LaneEnds<FastFilmEnd>& electrons) {
  return FilmLanes<Avx2>(model, conditions, chunks, electrons);
}

void FilmExitsAvx2(const FilmModel& model, const RunConditions& conditions, std::span<const FastFilmEnd> ends,
                   FilmExitLists& lists) {
  FilmExits<Avx2>(model, conditions, ends, lists);
}

}  // namespace emc::models
