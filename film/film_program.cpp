#include "film/film_program.h"

#include "common/display_profile.h"
#include "common/options_menu.h"
#include "common/print_screen.h"
#include "common/records.h"
#include "common/setup_dialogue.h"
#include "common/simulation.h"
#include "film/film_run_screen.h"
#include "models/film_model.h"
#include "models/random.h"

namespace emc::film {
namespace {

class FilmSim {
 public:
  explicit FilmSim(platform::Machine& machine) : machine_(machine) {}

  void Run() {
    common::ShowBuildStamp(machine_, common::ProgramKind::Film);
    machine_.keyboard.ArmF10Trap();
    profile_.mode = 0;
    while (Simulate()) {
    }
  }

 private:
  // The live view handed to the model: draws each flight, polls the options menu at the model's
  // poll points and writes the energy readout.
  struct LiveView {
    FilmSim& sim;
    void segment(double fromX, double fromY, double toX, double toY) {
      DrawSegment(sim.machine_.display, sim.profile_, fromX, fromY, toX, toY);
    }
    bool stopRequested() { return sim.Poll(); }
    void showEnergy(double keV) { ShowEnergy(sim.machine_.display, keV); }
  };

  bool Simulate() {
    common::OpenTextScreen(machine_.display);
    histogram_.fill(0);
    uniforms_.Reseed(common::ClockSeed(machine_.clock));
    common::ShowIntro(machine_.display, common::ProgramKind::Film);
    material_ = common::EnterMaterial(machine_.display, machine_.keyboard);
    conditions_ = common::EnterConditions(machine_.display, machine_.keyboard, common::ProgramKind::Film);
    model_ = BuildFilmModel(material_, conditions_, tally_);
    machine_.display.ClearScreen();
    common::OpenRunDisplay(machine_, profile_, kViewX1, kViewY1, kViewX2, kViewY2);
    DrawRunScreen(machine_.display, profile_, material_, conditions_, model_);
    RunElectrons();
    DrawResultsScreen(machine_.display, profile_, model_, histogram_);
    return common::EndMenu(machine_, [this] { PrintScreen(); });
  }

  bool Poll() { return common::OptionsMenu(machine_, print_) == 1; }

  void RunElectrons() {
    LiveView view{*this};
    for (;;) {
      if (Poll()) return;
      const ElectronResult result = FollowElectron(model_, conditions_, uniforms_, view);
      if (result.outcome == FilmOutcome::stop) return;
      CountOutcome(result, model_, conditions_, tally_, histogram_);
      ShowCounters(machine_.display, tally_);
    }
  }

  void PrintScreen() { common::PrintScreen(machine_); }

  platform::Machine& machine_;
  common::DisplayProfile profile_{};
  common::Material material_;
  common::RunConditions conditions_;
  FilmModel model_;
  RunTally tally_;
  RadiusHistogram histogram_{};
  common::Uniforms uniforms_;
  const common::PrintScreenAction print_ = [this] { PrintScreen(); };
};

}  // namespace

void RunFilmSim(platform::Machine& machine) {
  FilmSim(machine).Run();
}

}  // namespace emc::film
