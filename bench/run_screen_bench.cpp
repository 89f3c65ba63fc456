// The drawing side of filmsim's live run without the model: what the program's thread does for each
// electron (its segments, the energy readout after every flight inside, the counters after every
// electron), replayed from electrons followed once beforehand. Items are electrons; the segments and
// the texts are also timed alone.
#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

#include "film/film_run_screen.h"
#include "models/film_model.h"
#include "models/random.h"
#include "models/records.h"
#include "platform/display.h"

namespace {

using emc::film::RunPanel;
using emc::platform::Display;

// One electron's calls to the screen, in order.
struct Call {
  enum class Kind { Segment, Energy } kind;
  double v[4];
};
struct Electron {
  std::vector<Call> calls;
  emc::models::ElectronResult result;
};

struct Recorder {
  std::vector<Call>* calls;
  void Segment(double fromX, double fromY, double toX, double toY) {
    calls->push_back({Call::Kind::Segment, {fromX, fromY, toX, toY}});
  }
  void ShowEnergy(double keV) { calls->push_back({Call::Kind::Energy, {keV, 0, 0, 0}}); }
  bool stopRequested() { return false; }
};

// Gold 500 Angstrom thick at 100 keV, filmsim's demonstration run.
struct Run {
  emc::models::Material material{"AU", 79, 196.97, 19.32};
  emc::models::RunConditions conditions{100, 0, 500};
  emc::models::FilmModel model = emc::models::BuildFilmModel(material, conditions);
  std::vector<Electron> electrons;

  Run() {
    emc::models::Uniforms uniforms(36000);
    electrons.resize(2000);
    for (Electron& electron : electrons) {
      Recorder recorder{&electron.calls};
      electron.result = emc::models::FollowElectron(model, conditions, uniforms, recorder);
    }
  }
};

const Run& TheRun() {
  static const Run run;
  return run;
}

Display RunDisplay() {
  Display display(emc::platform::AdapterKind::Vga);
  display.OpenMode(12);
  display.SetWorldWindow(emc::film::kViewX1, emc::film::kViewY1, emc::film::kViewX2, emc::film::kViewY2);
  return display;
}

template <bool kSegments, bool kTexts>
void BM_FilmRunScreen(benchmark::State& state) {
  const Run& run = TheRun();
  Display display = RunDisplay();
  RunPanel panel;
  emc::models::RunTally tally;
  emc::models::RadiusHistogram histogram{};
  for (auto _ : state) {
    for (const Electron& electron : run.electrons) {
      for (const Call& call : electron.calls) {
        if (call.kind == Call::Kind::Segment) {
          if (kSegments) display.Line(call.v[0], call.v[1], call.v[2], call.v[3], 14);
        } else if (kTexts) {
          panel.ShowEnergy(display, call.v[0]);
        }
      }
      emc::models::CountOutcome(electron.result, run.model, run.conditions, tally, histogram);
      if (kTexts) panel.ShowCounters(display, tally);
    }
    benchmark::DoNotOptimize(display.Work());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(run.electrons.size()));
}
BENCHMARK(BM_FilmRunScreen<true, true>)->Name("BM_FilmRunScreen/All");
BENCHMARK(BM_FilmRunScreen<true, false>)->Name("BM_FilmRunScreen/Segments");
BENCHMARK(BM_FilmRunScreen<false, true>)->Name("BM_FilmRunScreen/Texts");

}  // namespace
