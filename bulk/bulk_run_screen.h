// The drawing of bulksim's screens, shared by the live program and emcsim's pictures.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "common/display_profile.h"
#include "common/number_format.h"
#include "models/bulk_model.h"
#include "models/random.h"
#include "models/records.h"
#include "platform/display.h"

namespace emc::bulk {

// World window of the specimen view (screen form) and of the results chart.
inline constexpr double kViewX1 = 1, kViewY1 = 1, kViewX2 = 250, kViewY2 = 200;
inline constexpr double kChartX1 = -250, kChartY1 = -50, kChartX2 = 300, kChartY2 = 200;

// The distance scale at the right edge of the specimen view.
struct ScaleBar {
  std::int32_t length = 0;  // world units
  std::string unitText;     // "1", ".01", "0.1" or "10"
  std::string pluralText;   // "s" for the 10-micrometre bar, else empty
};

// The scale bar for a model: the 1-micrometre bar (1 + plotScale units), a hundredth of it below a
// range of 0.05 um, a tenth below 0.5 um, ten times it above 5 um.
ScaleBar ChooseScaleBar(const models::BulkModel& model);

// Draws the run screen (text panel with zero counts, range label, scale bar, surface and beam) on a
// display already opened in the run's mode with the specimen view's window.
void DrawRunScreen(platform::Display& display, const common::DisplayProfile& profile,
                   const models::Material& material, const models::RunConditions& conditions,
                   const models::BulkModel& model);

// The counters panel: rows 20 to 22 at columns 18 and 37 (percentages only once total is above 0).
void ShowCounters(platform::Display& display, const models::BulkTally& tally);

// The counters panel of a running program: the same texts as ShowCounters, printed the same way, but
// each number's text made again only when what it shows changes.
class RunCounters {
 public:
  void Show(platform::Display& display, const models::BulkTally& tally);

 private:
  std::array<common::CountField, 3> counts_{};
  std::array<common::PictureField, 2> shares_{common::PictureField("####.##_%"),
                                              common::PictureField("####.##_%")};
};

// The picture text of every step's energy, "###.#####", made once per run (the readout repeats them).
std::array<std::string, 51> EnergyReadouts(const models::BulkModel& model);

// How a drawn electron ended.
enum class ElectronEnd { Absorbed, Backscattered, Stopped };

// The row a leaving electron is drawn to: just above the surface.
inline constexpr double kLeftRow = models::BulkModel::kEntryY - 1.0;

// One step of an electron as the screen draws it: the plot point, held to 1..250 across and at most
// 150 deep for drawing only, or for a leaving electron the point on the row above the surface.
struct PlotStep {
  double x = models::BulkModel::kEntryX;
  double y = models::BulkModel::kEntryY;
  std::int32_t n = 0;  // the step, 1..50
  bool left = false;   // the electron was backscattered in this step
};

// Follows one electron from the entry point and hands every step to `sink`, which returns false to
// stop (the electron is then abandoned and PlotElectron returns false). The last step handed on is
// either one that left or step 50.
template <class Sink>
bool PlotElectron(const models::BulkModel& model, double tilt, models::Uniforms& uniforms, Sink&& sink) {
  models::ElectronState state = models::StartElectron(tilt);
  for (int n = 1; n <= models::kStepCount; ++n) {
    const models::StepResult step = models::takeStep(model, state, n, uniforms);
    const double x = std::clamp(step.plotX, 1.0, 250.0);
    if (step.outcome == models::StepOutcome::Backscattered) return sink(PlotStep{x, kLeftRow, n, true});
    if (!sink(PlotStep{x, std::min(step.plotY, 150.0), n, false})) return false;
  }
  return true;
}

// Follows one electron from the entry point, drawing every segment in traceColour right after its
// step (see PlotStep). `afterStep(n)` runs after every step n that leaves the electron inside (the
// live program polls the options menu and writes the energy readout there) and returns true to stop
// the run; the electron is then abandoned. For a backscattered electron `exitStep` is the step in
// which it left.
template <class AfterStep>
ElectronEnd DrawElectron(platform::Display& display, const common::DisplayProfile& profile,
                         const models::BulkModel& model, double tilt, models::Uniforms& uniforms,
                         int& exitStep, AfterStep&& afterStep) {
  double lastX = models::BulkModel::kEntryX;
  double lastY = models::BulkModel::kEntryY;
  display.Point(lastX, lastY, profile.traceColour);
  ElectronEnd end = ElectronEnd::Absorbed;
  PlotElectron(model, tilt, uniforms, [&](const PlotStep& step) {
    display.Line(lastX, lastY, step.x, step.y, profile.traceColour);
    if (step.left) {
      exitStep = step.n;
      end = ElectronEnd::Backscattered;
      return true;
    }
    lastX = step.x;
    lastY = step.y;
    if (!afterStep(step.n)) return true;
    end = ElectronEnd::Stopped;
    return false;
  });
  return end;
}

// The results screen: result lines, the table of counts, the averaged energy and the bar chart. Turns
// the counts of bins 1..topBin into bar heights (the histogram's last use).
void DrawResultsScreen(platform::Display& display, const common::DisplayProfile& profile,
                       const models::Material& material, const models::RunConditions& conditions,
                       const models::BulkTally& tally, models::EnergyHistogram& histogram);

}  // namespace emc::bulk
