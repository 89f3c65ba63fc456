/*
 * Lays out the run screen once, refreshes its numbers in place while electrons are followed, and
 * at the end turns the exit-radius counts into a bar chart. The free counter and energy functions
 * write the starting values; RunPanel writes the same cells during the run with texts it keeps
 * between calls. Text goes by row and column, lines and bars by world coordinates, so the window
 * in force matters: the run screen needs the film view's, and the results screen sets the chart's
 * own. The results screen also overwrites the histogram, so the counts must not be needed
 * afterwards.
 */
#include "film/film_run_screen.h"

#include <string>

#include "common/bar_chart.h"
#include "common/graphics_text.h"
#include "common/number_format.h"
#include "common/status_line.h"
#include "core/rounding.h"

namespace emc::film {
namespace {

using common::PrintAt;

// Alternate bits set: the line style that tells the two film surfaces from the solid beam axis.
constexpr std::uint16_t kDotted = 0xAAAA;

}  // namespace

void ShowCounters(platform::Display& display, const models::RunTally& tally) {
  // Taken by subtraction, so the three outcome rows add up to the total: 200 electrons with 50
  // backscattered and 120 transmitted leave 30 missing, shown as 15%.
  const std::int64_t missing = tally.total - tally.backscattered - tally.transmitted;
  PrintAt(display, 19, 18, common::PlainNumber(tally.total));
  PrintAt(display, 20, 18, common::PlainNumber(tally.backscattered));
  PrintAt(display, 21, 18, common::PlainNumber(tally.transmitted));
  PrintAt(display, 22, 18, common::PlainNumber(missing));
  // With no electrons yet the shares would be 0 / 0, so their cells are left as they are.
  if (tally.total > 0) {
    const auto total = static_cast<double>(tally.total);
    PrintAt(display, 20, 37,
            common::PictureNumber("####.##_%", 100.0 * static_cast<double>(tally.backscattered) / total));
    PrintAt(display, 21, 37,
            common::PictureNumber("####.##_%", 100.0 * static_cast<double>(tally.transmitted) / total));
    PrintAt(display, 22, 37,
            common::PictureNumber("####.##_%", 100.0 * static_cast<double>(missing) / total));
  }
}

void ShowEnergy(platform::Display& display, double energy) {
  PrintAt(display, 23, 20, common::PictureNumber("######.####", energy));
}

// Each number has its own field, since a field remembers the text it made last; keep every index
// tied to the same number and row.
void RunPanel::ShowCounters(platform::Display& display, const models::RunTally& tally) {
  const std::int64_t missing = tally.total - tally.backscattered - tally.transmitted;
  PrintAt(display, 19, 18, counts_[0].Text(tally.total));
  PrintAt(display, 20, 18, counts_[1].Text(tally.backscattered));
  PrintAt(display, 21, 18, counts_[2].Text(tally.transmitted));
  PrintAt(display, 22, 18, counts_[3].Text(missing));
  if (tally.total > 0) {
    const auto total = static_cast<double>(tally.total);
    PrintAt(display, 20, 37, shares_[0].Text(100.0 * static_cast<double>(tally.backscattered) / total));
    PrintAt(display, 21, 37, shares_[1].Text(100.0 * static_cast<double>(tally.transmitted) / total));
    PrintAt(display, 22, 37, shares_[2].Text(100.0 * static_cast<double>(missing) / total));
  }
}

void RunPanel::ShowEnergy(platform::Display& display, double energy) {
  PrintAt(display, 23, 20, energy_.Text(energy));
}

void DrawRunScreen(platform::Display& display, const common::DisplayProfile& profile,
                   const models::Material& material, const models::RunConditions& conditions,
                   const models::FilmModel& model) {
  PrintAt(display, 19, 50, "Element            : " + material.symbol);
  PrintAt(display, 20, 50, "Beam energy Kev    :" + common::PlainNumber(conditions.beamEnergy));
  PrintAt(display, 21, 50, "Film thickness Ang :" + common::PlainNumber(conditions.thickness));
  PrintAt(display, 19, 1, "Total electrons :");
  PrintAt(display, 20, 1, "  Backscattered :");
  PrintAt(display, 21, 1, "    Transmitted :");
  PrintAt(display, 22, 1, "         M.I.A. :");
  // An empty tally prints four zeros and no percentages.
  ShowCounters(display, models::RunTally{});
  PrintAt(display, 23, 1, "    Current Kev :");
  ShowEnergy(display, conditions.beamEnergy);
  common::ShowStatusLine(display, "  push ESC for options");

  const int foreground = display.Geometry().defaultForeground;
  const double bottom = model.bottomY;
  display.Line(models::FilmModel::kEntryX, 15, models::FilmModel::kEntryX, bottom + 10, foreground);
  display.Line(1, models::FilmModel::kEntryY, 250, models::FilmModel::kEntryY, foreground, kDotted);
  display.Line(1, bottom, 250, bottom, foreground, kDotted);
  const auto labelY = static_cast<std::int16_t>(model.bottomY + 10);
  // The ruler runs both ways from x = 125, with a long labelled tick every 12 units and a short
  // one halfway. For i = 1 the right side gets ticks at 131 and 137, the left at 119 and 113; i =
  // 10 ends at 245 and 5, still inside the view.
  for (int i = 1; i <= 10; ++i) {
    const std::string label = common::StripBlanks(common::NumberText(i));
    display.Line(119 + 12 * i, bottom, 119 + 12 * i, bottom + 3, foreground);
    display.Line(125 + 12 * i, bottom, 125 + 12 * i, bottom + 5, foreground);
    common::DrawTextAt(display, profile, static_cast<std::int16_t>(125 + 12 * i), labelY, profile.scaleColour,
                       label);
    display.Line(131 - 12 * i, bottom, 131 - 12 * i, bottom + 3, foreground);
    display.Line(125 - 12 * i, bottom, 125 - 12 * i, bottom + 5, foreground);
    common::DrawTextAt(display, profile, static_cast<std::int16_t>(125 - 12 * i), labelY, profile.scaleColour,
                       label);
  }
  // One labelled division is 12 world units, so the caption gives its length in whole Angstroms: a
  // view scale of 2.5 gives 30, and label 3 then means a radius of 90.
  common::DrawTextAt(display, profile, 125, static_cast<std::int16_t>(model.bottomY + 20),
                     profile.scaleColour,
                     "RADIUS *" + common::NumberText(core::IntegerPart(12 * model.viewScale)) + " ANGSTROMS");
}

void DrawResultsScreen(platform::Display& display, const common::DisplayProfile& profile,
                       const models::FilmModel& model, models::RadiusHistogram& histogram) {
  display.ClearScreen();
  display.SetWorldWindow(kChartX1, kChartY1, kChartX2, kChartY2);
  display.ClearScreen();
  const std::int64_t peak = models::PeakCount(histogram);
  // Must leave before the scaling below, which divides by the peak.
  if (peak == 0) {
    display.Locate(10, 10);
    display.Print("NO ELECTRONS WERE TRANSMITTED INSIDE OF A" +
                  common::PlainNumber(core::IntegerPart(100 * model.viewScale)) + "ANGSTROM RADIUS\n");
    return;
  }
  // Taken while the histogram still holds counts; the loop below replaces them with bar heights.
  const int bar90 = models::Bar90(histogram);
  const double barWidth = models::BarWidth(model.viewScale);
  display.Locate(22, 4);
  display.Print(common::PlainNumber(barWidth) + "ANGSTROM BARS");
  display.Locate(23, 4);
  display.Print("90% BEAM RADIUS" + common::PlainNumber(models::BeamRadius90(model.viewScale, bar90)) +
                "ANGSTROMS");
  // The fullest bin becomes 150 units high and the others follow in proportion, fraction dropped:
  // with a peak of 40, a count of 13 gives 48.75 and so 48. A count below 1/150 of the peak ends
  // as 0.
  for (int i = 1; i <= 50; ++i) {
    histogram[i] = static_cast<std::int64_t>(
        core::IntegerPart(150.0 * static_cast<double>(histogram[i]) / static_cast<double>(peak)));
  }

  // The frame gets the peak as a count, not as a height.
  common::DrawChartFrame(display, profile, static_cast<double>(peak),
                         "ANGSTROMS *" + common::NumberText(core::IntegerPart(5 * barWidth)));
  // Bar i covers x from 5(i - 1) to 5i, so the last ends at 250. Since y grows downwards, the
  // height is taken from the base at 153: a height of 48 puts the top at 105, the tallest bar at
  // 3.
  for (int i = 1; i <= 50; ++i) {
    const int x = 5 * i;
    common::DrawChartBar(display, profile, x - 5, x, static_cast<double>(153 - histogram[i]));
  }
}

}  // namespace emc::film
