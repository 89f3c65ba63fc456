// The bare models of the live runs, inline, with nothing drawn: electrons per second of bulksim's
// walk (copper, 20 keV, tilt 0, the plot points as the screen gets them) and of filmsim's (500 A of
// gold at 100 keV), each for a fixed number of electrons from seed 1. Built natively (emc_model_speed)
// and for the browser (build/web-cmake/model_speed.js), it gives the speed of WebAssembly against
// native for the models themselves, the limit of the page's speed; bench/web_speed.mjs runs both.
//
// usage: emc_model_speed [BULK_ELECTRONS [FILM_ELECTRONS]]   (default 200000 and 2000000)
// prints: "bulk ELECTRONS SECONDS BACKSCATTERED" and "film ELECTRONS SECONDS TRANSMITTED"; the counts
// show that both builds followed the same electrons.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bulk/bulk_run_screen.h"
#include "models/film_model.h"
#include "models/random.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Draws nothing and never stops.
struct NoView {
  void Segment(double, double, double, double) {}
  bool stopRequested() { return false; }
  void ShowEnergy(double) {}
};

}  // namespace

int main(int argc, char** argv) {
  const long bulkElectrons = argc > 1 ? std::atol(argv[1]) : 200000;
  const long filmElectrons = argc > 2 ? std::atol(argv[2]) : 2000000;
  if (bulkElectrons <= 0 || filmElectrons <= 0) {
    std::fprintf(stderr, "usage: emc_model_speed [BULK_ELECTRONS [FILM_ELECTRONS]]\n");
    return 2;
  }

  const emc::models::BulkModel bulk = emc::models::BuildBulkModel({"CU", 29, 63.55, 8.96}, 20);
  emc::models::Uniforms uniforms(1);
  std::int64_t backscattered = 0;
  Clock::time_point start = Clock::now();
  for (long i = 0; i < bulkElectrons; ++i) {
    emc::bulk::PlotElectron(bulk, 0.0, uniforms, [&backscattered](const emc::bulk::PlotStep& step) {
      backscattered += step.left ? 1 : 0;
      return true;
    });
  }
  std::printf("bulk %ld %.6f %lld\n", bulkElectrons, SecondsSince(start),
              static_cast<long long>(backscattered));

  const emc::models::RunConditions conditions{100, 0, 500};
  const emc::models::FilmModel film = emc::models::BuildFilmModel({"AU", 79, 197.0, 19.3}, conditions);
  uniforms.Reseed(1);
  std::int64_t transmitted = 0;
  NoView view;
  start = Clock::now();
  for (long i = 0; i < filmElectrons; ++i) {
    const emc::models::ElectronResult result = emc::models::FollowElectron(film, conditions, uniforms, view);
    transmitted += result.outcome == emc::models::FilmOutcome::Transmitted ? 1 : 0;
  }
  std::printf("film %ld %.6f %lld\n", filmElectrons, SecondsSince(start),
              static_cast<long long>(transmitted));
  return 0;
}
