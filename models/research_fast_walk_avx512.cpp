// The eight-lane research walk. This file alone (with research_fast_walk_avx2.cpp) is compiled for its
// instruction set, AVX-512F, DQ and VL, still with -ffp-contract=off: no multiply and add is fused, so
// every formula rounds as written.
// GCC 12's own AVX-512 intrinsics start some vectors from _mm512_undefined_pd() and then warn of it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "models/lanes_avx512.h"
#include "models/research_fast_walk_kernel.h"
#include "models/research_fast_walk_widths.h"

namespace emc::models {

LaneZeros ResearchLanesAvx512(const ResearchModel& model, const LaneChunks& chunks,
                              const LaneEnds<ResearchElectron>& electrons, const LaneDoses& doses) {
  return ResearchLanes<Avx512>(model, chunks, electrons, doses);
}

}  // namespace emc::models
