// The bar chart frame both results screens draw: axes, the count scale and the horizontal scale.
//
// World units of the chart: the base line is y = 153, the tallest bar reaches y = 3 (150 units), the
// horizontal axis runs from x = 0 to x = 250 in ten divisions of 25 units.
#pragma once

#include <string_view>

#include "common/display_profile.h"
#include "platform/display.h"

namespace emc::common {

// The vertical axis (solid) and the dotted base line in the default foreground colour, the count
// ticks labelled 0 to 10 with the caption "COUNT *" and peakCount / 10 reading upward, and the
// horizontal ticks labelled 0 to 10 with `horizontalCaption` under them. `peakCount` is above 0.
void DrawChartFrame(platform::Display& display, const DisplayProfile& profile, double peakCount,
                    std::string_view horizontalCaption);

// One bar as an outline in scaleColour standing on the base line from x = left to x = right, its top
// at y = top.
void DrawChartBar(platform::Display& display, const DisplayProfile& profile, double left, double right,
                  double top);

}  // namespace emc::common
