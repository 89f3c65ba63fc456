// The display profile: the graphics mode chosen for the runs and the values that follow from it.
#pragma once

#include <cstdint>

namespace emc::common {

// One per program run; filled by SelectDisplayMode and kept from one simulation to the next.
struct DisplayProfile {
  std::int16_t mode = 0;         // 0 until chosen; then 2, 3, 8, 9, 10, 11 or 12 (3 = the 720 x 348 screen)
  std::int16_t traceColour = 0;  // electron paths, beam, specimen outline, chart axis labels
  std::int16_t scaleColour = 0;  // distance-scale marks and labels, histogram bars
  std::int16_t maxX = 0;         // largest pixel column
  std::int16_t maxY = 0;         // largest pixel row
};

}  // namespace emc::common
