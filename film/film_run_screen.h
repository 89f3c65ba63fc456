// The drawing of filmsim's screens, shared by the live program and emcsim's pictures.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/display_profile.h"
#include "common/number_format.h"
#include "models/film_model.h"
#include "models/records.h"
#include "platform/display.h"

namespace emc::film {

// World window of the film view (screen form) and of the results chart.
inline constexpr double kViewX1 = 1, kViewY1 = 15, kViewX2 = 250, kViewY2 = 200;
inline constexpr double kChartX1 = -30, kChartY1 = -2, kChartX2 = 255, kChartY2 = 222;

// Draws the run screen (text panel with zero counts and the energy readout at E0, beam axis, both
// surfaces, the radius ruler and its caption) on a display opened in the run's mode with the film
// view's window.
void DrawRunScreen(platform::Display& display, const common::DisplayProfile& profile,
                   const models::Material& material, const models::RunConditions& conditions,
                   const models::FilmModel& model);

// The counters panel: rows 19 to 22 at columns 18 and 37 (percentages only once total is above 0).
void ShowCounters(platform::Display& display, const models::RunTally& tally);

// The energy readout at row 23, column 20 ("######.####").
void ShowEnergy(platform::Display& display, double energy);

// The counters panel and the energy readout of a running program: the same texts as ShowCounters and
// ShowEnergy, printed the same way, but each number's text made again only when what it shows changes
// (one count of three and the shares' second decimal move per electron).
class RunPanel {
 public:
  void ShowCounters(platform::Display& display, const models::RunTally& tally);
  void ShowEnergy(platform::Display& display, double energy);

 private:
  std::array<common::CountField, 4> counts_{};
  std::array<common::PictureField, 3> shares_{common::PictureField("####.##_%"),
                                              common::PictureField("####.##_%"),
                                              common::PictureField("####.##_%")};
  common::PictureField energy_{"######.####"};
};

// Draws one segment of a path in traceColour (world units of the film view).
inline void DrawSegment(platform::Display& display, const common::DisplayProfile& profile, double fromX,
                        double fromY, double toX, double toY) {
  display.Line(fromX, fromY, toX, toY, profile.traceColour);
}

// The results screen: the no-transmission line, or the bar-width and 90% lines and the radius chart.
// Turns the counts of bins 1..50 into bar heights (the histogram's last use).
void DrawResultsScreen(platform::Display& display, const common::DisplayProfile& profile,
                       const models::FilmModel& model, models::RadiusHistogram& histogram);

}  // namespace emc::film
