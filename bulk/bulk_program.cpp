#include "bulk/bulk_program.h"

#include <array>
#include <string>

#include "bulk/bulk_run_screen.h"
#include "bulk/hard_copy.h"
#include "common/display_profile.h"
#include "common/model_feed.h"
#include "common/number_format.h"
#include "common/options_menu.h"
#include "common/print_screen.h"
#include "common/setup_dialogue.h"
#include "common/simulation.h"
#include "models/bulk_model.h"
#include "models/random.h"
#include "models/records.h"

namespace emc::bulk {
namespace {

// The state of the program: the profile lives for the whole run of the program, everything else is
// rebuilt by every simulation.
class BulkSim {
 public:
  explicit BulkSim(platform::Machine& machine) : machine_(machine) {}

  void Run() {
    common::ShowBuildStamp(machine_, models::Program::Bulk);
    machine_.keyboard.ArmF10Trap();
    profile_.mode = 0;
    while (Simulate()) {
    }
  }

 private:
  // One simulation; true when the user asks for another.
  bool Simulate() {
    StartSimulation();
    BuildModel();
    common::OpenRunDisplay(machine_, profile_, kViewX1, kViewY1, kViewX2, kViewY2);
    tally_ = {};
    DrawRunScreen(machine_.display, profile_, material_, conditions_, model_);
    RunElectrons();
    DrawResultsScreen(machine_.display, profile_, material_, conditions_, tally_, histogram_);
    return common::EndMenu(machine_, [this] { PrintScreen(); });
  }

  void StartSimulation() {
    common::OpenTextScreen(machine_.display);
    histogram_.fill(0);
    model_.stepEnergy.fill(0.0);
    uniforms_.Reseed(common::ClockSeed(machine_.clock));
    common::ShowIntro(machine_.display, models::Program::Bulk);
    material_ = common::EnterMaterial(machine_.display, machine_.keyboard);
    conditions_ = common::EnterConditions(machine_.display, machine_.keyboard, models::Program::Bulk);
  }

  // The model set-up line: 27 progress dots after "CALCULATING RANGE", the range, a pause.
  void BuildModel() {
    platform::Display& display = machine_.display;
    model_ = models::BuildBulkModel(material_, conditions_.beamEnergy, [&display] { display.Print("."); });
    display.Print(common::PictureNumber("####.####", model_.rangeMicrons) + " Microns\n");
    machine_.clock.Pause(2);
    display.ClearScreen();
  }

  // Electron after electron until the options menu stops the run. The model may run on a thread of
  // its own, ahead of the screen; the screen's side (ShowStep) is the same either way. Kept out of line,
  // so that the loop lies outside the scope of the program's own objects: in the browser build
  // (Emscripten's exceptions) a call made where something waits to be destroyed goes through a
  // JavaScript trampoline, and the loop makes one per event.
  [[gnu::noinline]] void RunElectrons() {
    readouts_ = EnergyReadouts(model_);
    const double tilt = conditions_.tilt;
#if EMC_MODEL_THREAD
    if (common::UseModelThread(machine_.modelThread)) {
      // The model thread works on copies of its own, on cache lines the screen never writes, and
      // sends only the plot points. The screen counts the steps itself: an electron ends with a step
      // that left, the one drawn to the row above the surface (every step that stays inside is drawn
      // to row 20 or deeper), or with step 50.
      struct FedPoint {
        double x;
        double y;
      };
      common::ModelFeed<FedPoint> feed([walk = common::AheadState<models::BulkModel>{model_, uniforms_},
                                        tilt](common::ModelFeed<FedPoint>::Sink& sink) mutable {
        const auto push = [&sink](const PlotStep& step) { return sink.Push(FedPoint{step.x, step.y}); };
        while (PlotElectron(walk.model, tilt, walk.uniforms, push)) {
        }
      });
      for (std::int32_t n = 1;; ++n) {
        const FedPoint point = feed.Next();
        const bool left = point.y == kLeftRow;
        if (!ShowStep(PlotStep{point.x, point.y, n, left})) return;
        if (left || n == models::kStepCount) n = 0;
      }
    }
#endif
    const auto show = [this](const PlotStep& step) { return ShowStep(step); };
    while (PlotElectron(model_, tilt, uniforms_, show)) {
    }
  }

  // One step on the screen: the entry point before an electron's first step, the segment, then for an
  // electron still inside the options menu and the energy readout; an electron that has ended is
  // counted. False when the options menu stops the run (the electron in flight counts nowhere).
  //
  // An electron that leaves in its first step is never polled, so a run in which every electron does
  // (a tiny beam energy with a long range) would never test the keyboard again: ESC, F10 and closing
  // the window would do nothing. After kUnpolledElectrons such electrons in a row the options menu is
  // polled once, after the last of them has been counted. In an ordinary run far fewer electrons in a
  // row leave in their first step, so its polls are those of the description.
  bool ShowStep(const PlotStep& step) {
    platform::Display& display = machine_.display;
    if (step.n == 1) {
      lastX_ = models::BulkModel::kEntryX;
      lastY_ = models::BulkModel::kEntryY;
      display.Point(lastX_, lastY_, profile_.traceColour);
    }
    display.Line(lastX_, lastY_, step.x, step.y, profile_.traceColour);
    if (step.left) {
      ++tally_.backscattered;
      ++histogram_[models::ExitEnergyBin(model_.stepEnergy[step.n])];
    } else {
      lastX_ = step.x;
      lastY_ = step.y;
      unpolledElectrons_ = 0;
      if (common::OptionsMenu(machine_, print_) == 1) return false;
      display.PrintAt(23, 20, readouts_[step.n]);
      if (step.n < models::kStepCount) return true;
    }
    ++tally_.total;
    counters_.Show(display, tally_);
    if (step.left && step.n == 1 && ++unpolledElectrons_ == kUnpolledElectrons) {
      unpolledElectrons_ = 0;
      if (common::OptionsMenu(machine_, print_) == 1) return false;
    }
    return true;
  }

  static constexpr int kUnpolledElectrons = 100;

  void PrintScreen() {
    bulk::PrintScreen(machine_, profile_);
  }

  platform::Machine& machine_;
  common::DisplayProfile profile_{};
  models::Material material_;
  models::RunConditions conditions_;
  models::BulkModel model_;
  models::BulkTally tally_;
  models::EnergyHistogram histogram_{};
  models::Uniforms uniforms_;
  std::array<std::string, 51> readouts_;
  RunCounters counters_;                       // the counters' texts, kept from one electron to the next
  double lastX_ = models::BulkModel::kEntryX;  // the drawing position of the electron on the screen
  double lastY_ = models::BulkModel::kEntryY;
  int unpolledElectrons_ = 0;  // electrons in a row that left in their first step, since the last poll
  const common::PrintScreenAction print_ = [this] { PrintScreen(); };
};

}  // namespace

void RunBulkSim(platform::Machine& machine) {
  BulkSim(machine).Run();
}

}  // namespace emc::bulk
