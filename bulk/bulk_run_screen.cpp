/*
 * Draws the text and graphics of the run screen and the results screen on one display.
 * DrawRunScreen expects the specimen window to be set already and fills the counter panel with
 * zeros, which RunCounters::Show can then overprint in place. DrawResultsScreen sets its own chart
 * window, prints the figures, and then turns the same histogram into bars, so the counts are gone
 * when it returns.
 */
#include "bulk/bulk_run_screen.h"

#include <cmath>

#include "common/bar_chart.h"
#include "common/graphics_text.h"
#include "common/number_format.h"
#include "common/status_line.h"
#include "core/rounding.h"

namespace emc::bulk {
namespace {

using common::PrintAt;

constexpr std::uint16_t kDotted = 0xAAAA;

}  // namespace

// The range limits are strict: a range of exactly 0.05 takes the "0.1" bar, while exactly 0.5 or
// 5.0 keeps the 1-micrometre bar. With a range of 0.2 and a plotScale of 1499, the length starts
// at 1500 and is cut to 150 units.
ScaleBar ChooseScaleBar(const models::BulkModel& model) {
  ScaleBar bar;
  // Formed in 32 bits: 1 + plotScale can exceed the 16-bit range before it is divided down.
  bar.length = 1 + static_cast<std::int32_t>(model.plotScale);
  bar.unitText = "1";
  if (model.rangeMicrons < 0.05) {
    bar.length = core::RoundToInt32(bar.length / 100.0);
    bar.unitText = ".01";
  } else if (model.rangeMicrons < 0.5) {
    bar.length = core::RoundToInt32(bar.length / 10.0);
    bar.unitText = "0.1";
  } else if (model.rangeMicrons > 5.0) {
    bar.length = 10 * bar.length;
    bar.unitText = "10";
    bar.pluralText = "s";
  }
  return bar;
}

// Absorbed is derived as total minus backscattered, so the two shares add up to the whole: 200
// electrons with 50 backscattered show 150 absorbed, 25% and 75%. With a total of 0 the percentage
// columns are left untouched, which also avoids dividing by zero.
void ShowCounters(platform::Display& display, const models::BulkTally& tally) {
  const std::int64_t absorbed = tally.total - tally.backscattered;
  PrintAt(display, 20, 18, common::PlainNumber(tally.total));
  PrintAt(display, 21, 18, common::PlainNumber(tally.backscattered));
  PrintAt(display, 22, 18, common::PlainNumber(absorbed));
  if (tally.total > 0) {
    const auto total = static_cast<double>(tally.total);
    PrintAt(display, 21, 37,
            common::PictureNumber("####.##_%", 100.0 * static_cast<double>(tally.backscattered) / total));
    PrintAt(display, 22, 37,
            common::PictureNumber("####.##_%", 100.0 * static_cast<double>(absorbed) / total));
  }
}

// Rows and columns must match those in ShowCounters, because these texts land on top of the ones
// it printed. Each field object remembers one quantity, so an index must stay with its row.
void RunCounters::Show(platform::Display& display, const models::BulkTally& tally) {
  const std::int64_t absorbed = tally.total - tally.backscattered;
  PrintAt(display, 20, 18, counts_[0].Text(tally.total));
  PrintAt(display, 21, 18, counts_[1].Text(tally.backscattered));
  PrintAt(display, 22, 18, counts_[2].Text(absorbed));
  if (tally.total > 0) {
    const auto total = static_cast<double>(tally.total);
    PrintAt(display, 21, 37, shares_[0].Text(100.0 * static_cast<double>(tally.backscattered) / total));
    PrintAt(display, 22, 37, shares_[1].Text(100.0 * static_cast<double>(absorbed) / total));
  }
}

// Indexed directly by step number from 1, so element 0 stays an empty string.
std::array<std::string, 51> EnergyReadouts(const models::BulkModel& model) {
  std::array<std::string, 51> texts;
  for (int n = 1; n <= models::kStepCount; ++n)
    texts[n] = common::PictureNumber("###.#####", model.stepEnergy[n]);
  return texts;
}

void DrawRunScreen(platform::Display& display, const common::DisplayProfile& profile,
                   const models::Material& material, const models::RunConditions& conditions,
                   const models::BulkModel& model) {
  PrintAt(display, 21, 50, "Element            : " + material.symbol);
  PrintAt(display, 22, 50, "Beam energy Kev    :" + common::PlainNumber(conditions.beamEnergy));
  PrintAt(display, 23, 50, "Tilt angle degrees :" + common::PictureNumber("###.##", conditions.tilt));
  PrintAt(display, 20, 1, "Total electrons :");
  PrintAt(display, 21, 1, "  Backscattered :");
  PrintAt(display, 22, 1, "       Absorbed :");
  ShowCounters(display, models::BulkTally{});
  PrintAt(display, 23, 1, "    Current Kev :");
  common::ShowStatusLine(display, "  push ESC for options");

  // Cuts the range to four decimals instead of rounding: 0.12347 becomes 1234 and then 0.1234.
  const double shownRange = core::IntegerPart(10000.0 * model.rangeMicrons) / 10000.0;
  common::DrawTextAt(display, profile, 200, 150, profile.scaleColour,
                     "Range=" + common::NumberText(shownRange) + " Microns");

  const ScaleBar bar = ChooseScaleBar(model);
  // Eleven ticks split the bar into tenths, whichever unit ChooseScaleBar picked.
  for (int i = 0; i <= 10; ++i) {
    const double y = 20.0 + i * static_cast<double>(bar.length) / 10.0;
    display.Line(248, y, 250, y, profile.scaleColour);
  }
  display.Line(250, 20, 250, 20.0 + bar.length, profile.traceColour);
  display.Line(250, 20.0 + bar.length, 245, 20.0 + bar.length, profile.traceColour);
  common::DrawTextUp(display, profile, 242, 70, profile.scaleColour,
                     bar.unitText + " Micron" + bar.pluralText);

  const int foreground = display.Geometry().defaultForeground;
  display.Line(1, models::BulkModel::kEntryY, 250, models::BulkModel::kEntryY, foreground, kDotted);
  // Dividing by 57.4 turns degrees into approximate radians. A tilt of 0 gives a vertical beam; 45
  // starts it about 18.9 units to the right of the entry point.
  display.Line(models::BulkModel::kEntryX + 19.0 * std::tan(conditions.tilt / 57.4), 1,
               models::BulkModel::kEntryX, models::BulkModel::kEntryY, profile.traceColour);
}

void DrawResultsScreen(platform::Display& display, const common::DisplayProfile& profile,
                       const models::Material& material, const models::RunConditions& conditions,
                       const models::BulkTally& tally, models::EnergyHistogram& histogram) {
  display.SetWorldWindow(kChartX1, kChartY1, kChartX2, kChartY2);
  display.ClearScreen();
  display.Print("TOTAL NUMBER OF ELECTRONS" + common::PlainNumber(tally.total) + "IN " + material.symbol +
                "      DENSITY WAS" + common::PictureNumber("####.###", material.density) + "\n");
  if (tally.total > 0) {
    const double coefficient = static_cast<double>(tally.backscattered) / static_cast<double>(tally.total);
    display.Print("  BACKSCATTER COEFFICIENT" + common::PictureNumber("##.#######", coefficient) + "\n");
  } else {
    display.Print("  TOTAL ELECTRONS ARE 0\n");
  }

  const int topBin = models::TopBin(conditions.beamEnergy);
  for (int i = 1; i <= topBin; ++i) {
    // Twenty bins fill a column from row 4, and each further column starts 15 characters to the
    // right: bin 20 is at row 23, column 1, and bin 21 at row 4, column 16.
    display.Locate(4 + (i - 1) % 20, 1 + 15 * ((i - 1) / 20));
    display.Print((i < 10 ? " " : "") + common::PlainNumber(i) + common::PlainNumber(histogram[i]));
  }
  display.Locate(2, 40);
  if (const std::optional<double> average = models::AveragedEnergy(histogram, topBin)) {
    display.Print("AVERAGED ENERGY" + common::PictureNumber("###.#####", *average));
  } else {
    display.Print("NO ELECTRONS WERE BACKSCATTERED");
  }

  // The peak has to be read while the bins still hold counts, since ToBarHeights overwrites them.
  // A peak of 0 leaves the screen with text only, as DrawChartFrame needs a value above 0.
  const std::int64_t peak = models::PeakCount(histogram, topBin);
  if (peak == 0) return;
  models::ToBarHeights(histogram, topBin);

  // The caption gives the factor for the 0 to 10 ticks: a topBin of 20 gives 2, so tick 10 stands
  // for bin 20.
  common::DrawChartFrame(display, profile, static_cast<double>(peak),
                         "Kev * " + common::StripBlanks(common::NumberText(topBin / 10.0)));
  const double width = models::ChartBarWidth(topBin);
  for (int i = 1; i <= topBin; ++i) {
    const double x = width * i;
    // World y grows downward here, so a height is subtracted from the base line at 153: a height
    // of 75 puts the top at 78.
    common::DrawChartBar(display, profile, x - width, x,
                         core::RoundToInt16(153.0 - static_cast<double>(histogram[i])));
  }
}

}  // namespace emc::bulk
