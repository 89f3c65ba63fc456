// The fast film walk's exit figures electron by electron, for tests that check them one by one:
// FastFilmExits' lists read back in the electrons' order.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "models/fast_walk.h"

namespace emc::testing {

struct ElectronExit {
  double energy = 0.0;    // of a transmitted or backscattered electron, else 0
  double angleDeg = 0.0;  // of a transmitted electron, else 0
  int radiusBin = 0;      // 1..100 for a transmitted electron, else 0
};

struct ElectronExits {
  std::vector<ElectronExit> exits;  // one per end
  std::size_t transmitted = 0;      // the counts FastFilmExits gave
  std::size_t backscattered = 0;
  std::size_t discarded = 0;
};

inline ElectronExits ExitsOneByOne(int lanes, const models::FilmModel& model,
                                   const models::RunConditions& conditions,
                                   std::span<const models::FastFilmEnd> ends) {
  const std::size_t room = ends.size() + models::kMaxFastLanes;
  std::vector<double> energy(room), angle(room), bin(room), back(room);
  models::FilmExitLists lists{energy, angle, bin, back};
  models::FastFilmExits(lanes, model, conditions, ends, lists);
  ElectronExits out{{}, lists.transmitted, lists.backscattered, lists.discarded};
  std::size_t t = 0;
  std::size_t b = 0;
  for (const models::FastFilmEnd& end : ends) {
    ElectronExit x;
    if (end.outcome == models::FilmOutcome::Transmitted) {
      x = {energy[t], angle[t], static_cast<int>(bin[t])};
      ++t;
    } else if (end.outcome == models::FilmOutcome::Backscattered) {
      x.energy = back[b++];
    }
    out.exits.push_back(x);
  }
  return out;
}

}  // namespace emc::testing
