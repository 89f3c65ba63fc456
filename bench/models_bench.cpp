// Cost of one bulk step and one film event as built, side by side with the arithmetic that neither can
// avoid: the uniforms and the transcendental functions of the written formulas, evaluated on the
// arguments that real trajectories give them (recorded first), so the library's argument-dependent
// paths are those of a real run. bench/model_ratio.sh prints the ratios from one run.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "models/bulk_model.h"
#include "models/film_model.h"
#include "models/physics.h"
#include "models/random.h"

namespace {

using emc::models::Uniforms;

const emc::models::Material kCopper{"CU", 29, 63.55, 8.96};
const emc::models::RunConditions kFilm{20, 0, 1000};

void BM_BulkStep(benchmark::State& state) {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  Uniforms uniforms(1);
  emc::models::ElectronState electron = emc::models::StartElectron(0);
  int n = 1;
  for (auto _ : state) {
    const emc::models::StepResult r = emc::models::takeStep(model, electron, n, uniforms);
    benchmark::DoNotOptimize(r);
    if (r.outcome == emc::models::StepOutcome::Backscattered || ++n > emc::models::kStepCount) {
      electron = emc::models::StartElectron(0);
      n = 1;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulkStep);

// The incoming cosines (cx, cz) of real steps or events.
struct Cosines {
  double cx;
  double cz;
};

std::vector<Cosines> BulkCosines() {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  Uniforms uniforms(2);
  std::vector<Cosines> recorded;
  while (recorded.size() < 4096) {
    emc::models::ElectronState electron = emc::models::StartElectron(0);
    for (int n = 1; n <= emc::models::kStepCount && recorded.size() < 4096; ++n) {
      recorded.push_back({electron.cx, electron.cz});
      if (emc::models::takeStep(model, electron, n, uniforms).outcome ==
          emc::models::StepOutcome::Backscattered)
        break;
    }
  }
  return recorded;
}

// Two uniforms, u^0.5, the two arctangents, cos a, cos b, and the sine and cosine of phi.
void BM_BulkStepArithmetic(benchmark::State& state) {
  const std::vector<Cosines> cosines = BulkCosines();
  Uniforms uniforms(1);
  std::size_t i = 0;
  for (auto _ : state) {
    const double u1 = uniforms.Next();
    const double u2 = uniforms.Next();
    double cx = cosines[i].cx;
    const double cz = cosines[i].cz;
    i = (i + 1) & 4095;
    const double root = std::pow(u1, 0.5);
    const double a = std::atan(-cx / cz);
    if (cx == 0.0) cx = 0.00011;
    const double b = std::atan(-cz / cx);
    const double phi = 6.28 * u2;
    benchmark::DoNotOptimize(root);
    benchmark::DoNotOptimize(std::cos(a));
    benchmark::DoNotOptimize(std::cos(b));
    benchmark::DoNotOptimize(std::sin(phi));
    benchmark::DoNotOptimize(std::cos(phi));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulkStepArithmetic);

// Counts scattering events: every segment after the entry line.
struct CountingView {
  std::int64_t segments = 0;
  void Segment(double, double, double, double) { ++segments; }
  bool stopRequested() { return false; }
  void ShowEnergy(double) {}
};

void BM_FilmEvent(benchmark::State& state) {
  const emc::models::FilmModel model = emc::models::BuildFilmModel(kCopper, kFilm);
  Uniforms uniforms(1);
  CountingView view;
  std::int64_t electrons = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(emc::models::FollowElectron(model, kFilm, uniforms, view));
    ++electrons;
  }
  state.SetItemsProcessed(view.segments - electrons);
}
BENCHMARK(BM_FilmEvent);

std::vector<Cosines> FilmCosines() {
  // Along a trajectory the next direction is the rotated one (up to rounding of (x' - x) / s): chains of
  // screened-Rutherford deflections give the spread of incoming cosines of real events.
  const emc::models::FilmModel model = emc::models::BuildFilmModel(kCopper, kFilm);
  Uniforms uniforms(3);
  std::vector<Cosines> recorded;
  while (recorded.size() < 4096) {
    emc::models::Direction d{0.0, 0.0, 1.0};
    for (int event = 0; event < 40 && recorded.size() < 4096; ++event) {
      recorded.push_back({d.cx, d.cz});
      const emc::models::Deflection t = emc::models::ScreenedRutherford(model.alpha, uniforms.Next());
      d = emc::models::rotateDirection(d.cx, d.cy, d.cz, t.sinTheta, t.cosTheta,
                                       emc::models::azimuth(uniforms.Next()),
                                       emc::models::kFilmZeroCosineGuard);
    }
  }
  return recorded;
}

// Three uniforms, the flight's log, (1 - cos^2)^0.5, the two arctangents, cos a, cos b, the sine and
// cosine of phi, and the energy-loss log.
void BM_FilmEventArithmetic(benchmark::State& state) {
  const std::vector<Cosines> cosines = FilmCosines();
  const emc::models::FilmModel model = emc::models::BuildFilmModel(kCopper, kFilm);
  Uniforms uniforms(1);
  std::size_t i = 0;
  double energy = 20;
  for (auto _ : state) {
    const double s = -model.meanFreePath0 * std::log(uniforms.Next());
    const double u = uniforms.Next();
    const double cosTheta = 1 - 2 * model.alpha * u / ((model.alpha + 1) - u);
    const double sinTheta = std::pow(1 - cosTheta * cosTheta, 0.5);
    const double phi = 6.28 * uniforms.Next();
    double cx = cosines[i].cx;
    const double cz = cosines[i].cz;
    i = (i + 1) & 4095;
    const double a = std::atan(-cx / cz);
    if (cx == 0.0) cx = 1.1e-6;
    const double b = std::atan(-cz / cx);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(sinTheta);
    benchmark::DoNotOptimize(std::cos(a));
    benchmark::DoNotOptimize(std::cos(b));
    benchmark::DoNotOptimize(std::sin(phi));
    benchmark::DoNotOptimize(std::cos(phi));
    benchmark::DoNotOptimize(std::log(1.166 * energy / model.meanIonisationPotential));
    energy = energy > 10.5 ? energy - 0.01 : 20;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilmEventArithmetic);

}  // namespace
