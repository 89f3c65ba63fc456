#include "bulk/bulk_program.h"

#include <array>
#include <string>

#include "bulk/bulk_run_screen.h"
#include "bulk/hard_copy.h"
#include "common/display_profile.h"
#include "common/number_format.h"
#include "common/options_menu.h"
#include "common/print_screen.h"
#include "common/records.h"
#include "common/setup_dialogue.h"
#include "common/simulation.h"
#include "models/bulk_model.h"
#include "models/random.h"

namespace emc::bulk {
namespace {

// The state of the program: the profile lives for the whole run of the program, everything else is
// rebuilt by every simulation.
class BulkSim {
 public:
  explicit BulkSim(platform::Machine& machine) : machine_(machine) {}

  void Run() {
    common::ShowBuildStamp(machine_, common::ProgramKind::Bulk);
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
    common::ShowIntro(machine_.display, common::ProgramKind::Bulk);
    material_ = common::EnterMaterial(machine_.display, machine_.keyboard);
    conditions_ = common::EnterConditions(machine_.display, machine_.keyboard, common::ProgramKind::Bulk);
  }

  // The model set-up line: 27 progress dots after "CALCULATING RANGE", the range, a pause.
  void BuildModel() {
    platform::Display& display = machine_.display;
    model_ = BuildBulkModel(material_, conditions_.beamEnergy, [&display] { display.Print("."); });
    display.Print(common::PictureNumber("####.####", model_.rangeMicrons) + " Microns\n");
    machine_.clock.Pause(2);
    display.ClearScreen();
  }

  void RunElectrons() {
    platform::Display& display = machine_.display;
    const std::array<std::string, 51> readouts = EnergyReadouts(model_);
    const common::PrintScreenAction print = [this] { PrintScreen(); };
    const auto afterStep = [&](int n) {
      if (common::OptionsMenu(machine_, print) == 1) return true;
      display.Locate(23, 20);
      display.Print(readouts[n]);
      return false;
    };
    for (;;) {
      int exitStep = 0;
      const ElectronEnd end =
          DrawElectron(display, profile_, model_, conditions_.tilt, uniforms_, exitStep, afterStep);
      if (end == ElectronEnd::stopped) return;
      if (end == ElectronEnd::backscattered) {
        ++tally_.backscattered;
        ++histogram_[ExitEnergyBin(model_.stepEnergy[exitStep])];
      }
      ++tally_.total;
      ShowCounters(display, tally_);
    }
  }

  void PrintScreen() { bulk::PrintScreen(machine_, profile_); }

  platform::Machine& machine_;
  common::DisplayProfile profile_{};
  common::Material material_;
  common::RunConditions conditions_;
  BulkModel model_;
  BulkTally tally_;
  EnergyHistogram histogram_{};
  common::Uniforms uniforms_;
};

}  // namespace

void RunBulkSim(platform::Machine& machine) {
  BulkSim(machine).Run();
}

}  // namespace emc::bulk
