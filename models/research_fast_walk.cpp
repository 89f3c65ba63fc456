// The choice of the research walk's width (see research_fast_walk.h). Built for every x86-64: the walks
// themselves sit in research_fast_walk_avx2.cpp and research_fast_walk_avx512.cpp.
#include "models/research_fast_walk.h"

#include <cstdlib>

#ifdef EMC_HAVE_FAST_WALK
#include "models/research_fast_walk_widths.h"
#endif

namespace emc::models {

bool ResearchLanesWalk(const ResearchModel& model) {
  const ElasticTable* first = nullptr;
  for (const Stretch& s : model.stretches) {
    if (s.elements.size() > static_cast<std::size_t>(kMostLaneElements)) return false;
    for (const ScatteringElement& e : s.elements) {
      const ElasticTable& t = *e.table;
      // Level curves on one energy grid, with the interpolation's logarithms taken.
      if (t.curves.empty() || t.curves.size() != t.energyKev.size() || t.energyKev.size() < 2 ||
          t.lnEnergyStep.size() + 1 != t.energyKev.size() || t.lnTotalStep.size() + 1 != t.energyKev.size()) {
        return false;
      }
      if (first == nullptr) first = &t;
      if (t.energyKev != first->energyKev) return false;
    }
  }
  return first != nullptr;
}

LaneZeros ResearchWalkChunks([[maybe_unused]] int lanes, [[maybe_unused]] const ResearchModel& model,
                             [[maybe_unused]] const LaneChunks& chunks,
                             [[maybe_unused]] const LaneEnds<ResearchElectron>& electrons,
                             [[maybe_unused]] const LaneDoses& doses) {
#ifdef EMC_HAVE_FAST_WALK
  if (lanes == 8 && FastLanesAvailable() >= 8) return ResearchLanesAvx512(model, chunks, electrons, doses);
  if (lanes == 4 && FastLanesAvailable() >= 4) return ResearchLanesAvx2(model, chunks, electrons, doses);
#endif
  std::abort();  // a width this processor lacks: the callers ask FastLanesAvailable() first
}

}  // namespace emc::models
