// The four-lane research walk. This file alone (with research_fast_walk_avx512.cpp) is compiled for
// its instruction set, AVX2, still with -ffp-contract=off: no multiply and add is fused, so every
// formula rounds as written.
// GCC 12's own gather intrinsics start their vector from an undefined one and then warn of it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "models/lanes_avx2.h"
#include "models/research_fast_walk_kernel.h"
#include "models/research_fast_walk_widths.h"

namespace emc::models {

LaneZeros ResearchLanesAvx2(const ResearchModel& model, const LaneChunks& chunks,
                            const LaneEnds<ResearchElectron>& electrons, const LaneDoses& doses) {
  return ResearchLanes<Avx2>(model, chunks, electrons, doses);
}

}  // namespace emc::models
