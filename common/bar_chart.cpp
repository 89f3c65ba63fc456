/*
 * Draws the chart in fixed world units: a frame with its scales, then outlined bars one at a time.
 * Neither function sets the world window, so the caller must have done so, and must scale its bars
 * to the frame's 150 units.
 */
#include "common/bar_chart.h"

#include <cstdint>
#include <string>

#include "common/graphics_text.h"
#include "common/number_format.h"

namespace emc::common {
namespace {

// The tick formula below and the bar tops computed in DrawResultsScreen repeat this value as a
// literal 153, so they must change together.
constexpr double kBase = 153;
constexpr std::uint16_t kDotted = 0xAAAA;

}  // namespace

void DrawChartFrame(platform::Display& display, const DisplayProfile& profile, double peakCount,
                    std::string_view horizontalCaption) {
  const int foreground = display.Geometry().defaultForeground;
  display.Line(0, 1, 0, kBase, foreground);
  display.Line(0, kBase, 250, kBase, foreground, kDotted);
  for (int i = 0; i <= 10; ++i) {
    const int y = 153 - 15 * i;
    display.Line(-4, y, 0, y, foreground);
    DrawTextAt(display, profile, -10, static_cast<std::int16_t>(y), profile.traceColour,
               StripBlanks(NumberText(i)));
  }
  // Tick numbers are multiplied by this factor: a peak of 250 gives 25, so tick 4 means 100
  // electrons.
  DrawTextUp(display, profile, -25, 113, profile.traceColour, "COUNT *" + NumberText(peakCount / 10.0));
  for (int i = 0; i <= 10; ++i) {
    display.Line(25 * i, kBase, 25 * i, 158, foreground);
    DrawTextAt(display, profile, static_cast<std::int16_t>(25 * i), 165, profile.traceColour,
               StripBlanks(NumberText(i)));
  }
  DrawTextAt(display, profile, 125, 177, profile.traceColour, horizontalCaption);
}

// The bottom edge is left to the frame's base line.
void DrawChartBar(platform::Display& display, const DisplayProfile& profile, double left, double right,
                  double top) {
  display.Line(left, kBase, left, top, profile.scaleColour);
  display.Line(left, top, right, top, profile.scaleColour);
  display.Line(right, top, right, kBase, profile.scaleColour);
}

}  // namespace emc::common
