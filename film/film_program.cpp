#include "film/film_program.h"

#include <array>
#include <cstdint>

#include "common/display_profile.h"
#include "common/model_feed.h"
#include "common/options_menu.h"
#include "common/print_screen.h"
#include "common/setup_dialogue.h"
#include "common/simulation.h"
#include "film/film_run_screen.h"
#include "models/film_model.h"
#include "models/random.h"
#include "models/records.h"

namespace emc::film {
namespace {

class FilmSim {
 public:
  explicit FilmSim(platform::Machine& machine) : machine_(machine) {}

  void Run() {
    common::ShowBuildStamp(machine_, models::Program::Film);
    machine_.keyboard.ArmF10Trap();
    profile_.mode = 0;
    while (Simulate()) {
    }
  }

 private:
  bool Simulate() {
    common::OpenTextScreen(machine_.display);
    histogram_.fill(0);
    uniforms_.Reseed(common::ClockSeed(machine_.clock));
    common::ShowIntro(machine_.display, models::Program::Film);
    material_ = common::EnterMaterial(machine_.display, machine_.keyboard);
    conditions_ = common::EnterConditions(machine_.display, machine_.keyboard, models::Program::Film);
    model_ = models::BuildFilmModel(material_, conditions_, tally_);
    machine_.display.ClearScreen();
    common::OpenRunDisplay(machine_, profile_, kViewX1, kViewY1, kViewX2, kViewY2);
    DrawRunScreen(machine_.display, profile_, material_, conditions_, model_);
    RunElectrons();
    DrawResultsScreen(machine_.display, profile_, model_, histogram_);
    return common::EndMenu(machine_, [this] { PrintScreen(); });
  }

  bool Poll() { return common::OptionsMenu(machine_, print_) == 1; }

  // What the model hands the screen, in the order the screen shows it. The model's view calls come
  // as segment, energy readout and poll; since each segment and readout is followed by a poll, a poll
  // travels with the call before it (segmentPoll, energyPoll). An electron's end comes as two events
  // that carry its whole result: the last inside point and the flight end's x (exitPoints), then the
  // rest of the flight end, the flight length and the energy with the outcome (end).
  struct Event {
    enum class Kind : std::uint8_t { Segment, Energy, Poll, SegmentPoll, EnergyPoll, ExitPoints, End };
    std::array<double, 4> v{};
    Kind kind = Kind::Poll;
    models::FilmOutcome outcome = models::FilmOutcome::Stop;
  };

  // The view handed to the model: every call becomes an event for `show`, which returns false to stop
  // the run (then the model's next poll says stop and the electron counts nowhere).
  template <class Show>
  class EventView {
   public:
    explicit EventView(Show& show) : show_(show) {}
    void Segment(double fromX, double fromY, double toX, double toY) {
      Hold(Event{{fromX, fromY, toX, toY}, Event::Kind::Segment});
    }
    void ShowEnergy(double keV) { Hold(Event{{keV, 0.0, 0.0, 0.0}, Event::Kind::Energy}); }
    bool stopRequested() {
      if (holding_) {
        holding_ = false;
        held_.kind = held_.kind == Event::Kind::Segment ? Event::Kind::SegmentPoll : Event::Kind::EnergyPoll;
        Send(held_);
      } else {
        Send(Event{{}, Event::Kind::Poll});
      }
      return stopped_;
    }
    // The end of an electron that was not stopped.
    void End(const models::ElectronResult& r) {
      static_assert(sizeof(models::ElectronResult) == 8 + 8 * sizeof(double),
                    "the two end events carry every field");
      Flush();
      const models::Point3& a = r.lastInside;
      const models::Point3& b = r.flightEnd;
      Send(Event{{a.x, a.y, a.z, b.x}, Event::Kind::ExitPoints});
      Send(Event{{b.y, b.z, r.flightLength, r.energy}, Event::Kind::End, r.outcome});
    }
    bool Stopped() const { return stopped_; }

   private:
    void Hold(const Event& event) {
      Flush();
      held_ = event;
      holding_ = true;
    }
    void Flush() {
      if (holding_) Send(held_);
      holding_ = false;
    }
    void Send(const Event& event) {
      if (!stopped_ && !show_(event)) stopped_ = true;
    }
    Show& show_;
    Event held_;
    bool holding_ = false;
    bool stopped_ = false;
  };

  // Electron after electron, each after a poll, as events for `show`, until it returns false.
  template <class Show>
  static void FollowElectrons(const models::FilmModel& model, const models::RunConditions& conditions,
                              models::Uniforms& uniforms, Show& show) {
    EventView<Show> view(show);
    for (;;) {
      if (view.stopRequested()) return;
      const models::ElectronResult result = models::FollowElectron(model, conditions, uniforms, view);
      if (result.outcome == models::FilmOutcome::Stop) return;
      view.End(result);
      if (view.Stopped()) return;
    }
  }

  // One event on the screen. False when the options menu stops the run.
  bool Show(const Event& event) {
    platform::Display& display = machine_.display;
    const std::array<double, 4>& v = event.v;
    switch (event.kind) {
      case Event::Kind::Segment:
      case Event::Kind::SegmentPoll:
        DrawSegment(display, profile_, v[0], v[1], v[2], v[3]);
        return event.kind == Event::Kind::Segment || !Poll();
      case Event::Kind::Energy:
      case Event::Kind::EnergyPoll:
        panel_.ShowEnergy(display, v[0]);
        return event.kind == Event::Kind::Energy || !Poll();
      case Event::Kind::Poll:
        return !Poll();
      case Event::Kind::ExitPoints:
        exit_.lastInside = models::Point3{v[0], v[1], v[2]};
        exit_.flightEnd.x = v[3];
        return true;
      case Event::Kind::End:
        exit_.outcome = event.outcome;
        exit_.flightEnd.y = v[0];
        exit_.flightEnd.z = v[1];
        exit_.flightLength = v[2];
        exit_.energy = v[3];
        models::CountOutcome(exit_, model_, conditions_, tally_, histogram_);
        panel_.ShowCounters(display, tally_);
        return true;
    }
    return true;
  }

  // Electron after electron until the options menu stops the run. The model may run on a thread of
  // its own, ahead of the screen; the screen's side (Show) is the same either way. Kept out of line,
  // so that the loop lies outside the scope of the program's own objects: in the browser build
  // (Emscripten's exceptions) a call made where something waits to be destroyed goes through a
  // JavaScript trampoline, and the loop makes one per event.
  [[gnu::noinline]] void RunElectrons() {
#if EMC_MODEL_THREAD
    if (common::UseModelThread(machine_.modelThread)) {
      // The model thread works on copies of its own, on cache lines the screen never writes.
      common::ModelFeed<Event> feed([walk = common::AheadState<models::FilmModel>{model_, uniforms_},
                                     conditions = conditions_](common::ModelFeed<Event>::Sink& sink) mutable {
        auto push = [&sink](const Event& event) { return sink.Push(event); };
        FollowElectrons(walk.model, conditions, walk.uniforms, push);
      });
      while (Show(feed.Next())) {
      }
      return;
    }
#endif
    auto show = [this](const Event& event) { return Show(event); };
    FollowElectrons(model_, conditions_, uniforms_, show);
  }

  void PrintScreen() {
    common::PrintScreen(machine_);
  }

  platform::Machine& machine_;
  common::DisplayProfile profile_{};
  models::Material material_;
  models::RunConditions conditions_;
  models::FilmModel model_;
  models::RunTally tally_;
  models::RadiusHistogram histogram_{};
  models::Uniforms uniforms_;
  const common::PrintScreenAction print_ = [this] { PrintScreen(); };
  RunPanel panel_;               // the counters and energy texts, kept from one electron to the next
  models::ElectronResult exit_;  // the electron ending on the screen, put together from its end events
};

}  // namespace

void RunFilmSim(platform::Machine& machine) {
  FilmSim(machine).Run();
}

}  // namespace emc::film
