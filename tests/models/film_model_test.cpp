// The film model: set-up against the worked values, the electron run with its drawing and polling,
// and the exit-radius histogram rules.
#include "models/film_model.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/screen_test.h"

namespace emc::models {
namespace {

Material Carbon() {
  return {"C", 6, 12.01, 2.34};
}
Material Copper() {
  return {"CU", 29, 63.55, 8.96};
}
Material Gold() {
  return {"AU", 79, 197.0, 19.3};
}

struct DrawnSegment {
  double fromX, fromY, toX, toY;
};

// Records what the electron run hands its view; stops at poll number `stopAt` (0: never).
struct RecordingView {
  std::vector<DrawnSegment> segments;
  std::vector<double> energies;
  int polls = 0;
  int stopAt = 0;
  void Segment(double fromX, double fromY, double toX, double toY) {
    segments.push_back({fromX, fromY, toX, toY});
  }
  bool stopRequested() { return ++polls == stopAt; }
  void ShowEnergy(double keV) { energies.push_back(keV); }
};

TEST(FilmModel, WorkedValues) {
  const FilmModel carbon = BuildFilmModel(Carbon(), {20, 0, 1000});
  EXPECT_NEAR(carbon.alpha, 5.6469e-4, 0.00005e-4);
  EXPECT_NEAR(carbon.meanFreePath0, 321.26, 0.005);
  EXPECT_NEAR(carbon.meanIonisationPotential, 0.10018, 0.000005);
  EXPECT_EQ(carbon.discardEnergy, 10.0);
  EXPECT_EQ(carbon.viewScale, 10.0);
  EXPECT_EQ(carbon.bottomY, 120);

  const FilmModel copper = BuildFilmModel(Copper(), {20, 0, 1000});
  EXPECT_NEAR(copper.alpha, 0.0016228, 0.00000005);
  EXPECT_NEAR(copper.crossSection, 2.1981e-17, 0.00005e-17);
  EXPECT_NEAR(copper.meanFreePath0, 58.780, 0.0005);
  EXPECT_EQ(copper.stoppingConstant, 8.96 * 78500 * 29 / 63.55);

  const FilmModel gold = BuildFilmModel(Gold(), {100, 0, 500});
  EXPECT_NEAR(gold.alpha, 6.3517e-4, 0.00005e-4);
  EXPECT_NEAR(gold.meanFreePath0, 112.41, 0.005);
  EXPECT_NEAR(gold.meanIonisationPotential, 0.79654, 0.000005);
  EXPECT_EQ(gold.discardEnergy, 25.0);
  EXPECT_EQ(gold.viewScale, 5.0);
  EXPECT_EQ(gold.bottomY, 120);
}

TEST(FilmModel, DiscardEnergyAboveAndBelowFiftyKeV) {
  struct Case {
    double e0, discard;
  };
  constexpr Case kCases[] = {{1, 0.5}, {40, 20}, {50, 25}, {50.5, 25}, {1000, 25}};
  for (const Case& c : kCases) EXPECT_EQ(BuildFilmModel(Gold(), {c.e0, 0, 100}).discardEnergy, c.discard);
}

TEST(FilmModel, ViewScaleAndExitRow) {
  struct Case {
    double t, viewScale;
    int bottomY;
  };
  constexpr Case kCases[] = {{2.5, 5, 20},     {2.6, 5, 21},    {100, 5, 40},   {500, 5, 120},
                             {777, 7.77, 120}, {1000, 10, 120}, {1e6, 1e4, 120}};
  for (const Case& c : kCases) {
    const FilmModel m = BuildFilmModel(Copper(), {20, 0, c.t});
    EXPECT_EQ(m.viewScale, c.viewScale) << c.t;
    EXPECT_EQ(m.bottomY, c.bottomY) << c.t;
  }
}

TEST(FilmModel, BuildSetsTheTallyToZero) {
  RunTally tally{5, 2, 1};
  BuildFilmModel(Copper(), {20, 0, 100}, tally);
  EXPECT_EQ(tally.total, 0);
  EXPECT_EQ(tally.backscattered, 0);
  EXPECT_EQ(tally.transmitted, 0);
}

TEST(FilmModel, FirstFlightLongerThanTheFilmCrossesStraight) {
  const RunConditions conditions{20, 0, 1};
  const FilmModel model = BuildFilmModel(Carbon(), conditions);
  Uniforms uniforms(1);
  RecordingView view;
  const ElectronResult r = FollowElectron(model, conditions, uniforms, view);
  ASSERT_EQ(r.outcome, FilmOutcome::Transmitted);
  ASSERT_EQ(view.segments.size(), 1u);
  const DrawnSegment& s = view.segments[0];
  EXPECT_EQ(s.fromX, 125.0);
  EXPECT_EQ(s.fromY, 20.0);
  EXPECT_EQ(s.toX, 125.0);
  EXPECT_EQ(s.toY, model.bottomY + 1.0);
  EXPECT_EQ(view.polls, 1);  // the poll after the outcome
  EXPECT_EQ(ExitRadius(r, conditions.thickness), 0.0);
  EXPECT_EQ(RadiusBin(ExitRadius(r, conditions.thickness), model.viewScale), 1);
  Uniforms replay(1);
  replay.Next();
  EXPECT_EQ(replay.Next(), uniforms.Next());  // one number for the entry flight
}

TEST(FilmModel, FirstFlightOfExactlyTheThicknessScatters) {
  // t equal to the entry flight of seed 9: the electron scatters on the exit surface.
  const FilmModel probe = BuildFilmModel(Copper(), {20, 0, 100});
  Uniforms first(9);
  const double s1 = -probe.meanFreePath0 * std::log(first.Next());
  const RunConditions conditions{20, 0, s1};
  const FilmModel model = BuildFilmModel(Copper(), conditions);
  ASSERT_EQ(model.meanFreePath0, probe.meanFreePath0);
  Uniforms uniforms(9);
  RecordingView view;
  FollowElectron(model, conditions, uniforms, view);
  ASSERT_GE(view.segments.size(), 2u);
  EXPECT_EQ(view.segments[0].toY, 20 + s1 / model.viewScale);  // the entry line's end, unrounded
  EXPECT_EQ(view.segments[1].fromY, core::NearestEven(s1 / model.viewScale + 20));
}

TEST(FilmModel, PlotRowsRoundAtBothSurfaces) {
  // viewScale 5: half a unit is 2.5 Angstrom; 19.5 rounds to the even 20, 40.5 to 40.
  EXPECT_EQ(detail::PlotRow(-2.5, 5), 20.0);
  EXPECT_EQ(detail::PlotRow(-2.6, 5), 19.0);
  EXPECT_EQ(detail::PlotRow(102.5, 5), 40.0);
  EXPECT_EQ(detail::PlotRow(107.5, 5), 42.0);
  EXPECT_EQ(detail::PlotColumn(-1e9, 5), 250.0);
  EXPECT_EQ(detail::PlotColumn(1e9, 5), 1.0);
  EXPECT_EQ(detail::PlotColumn(2.5, 5), 124.0);  // 124.5 to the even 124
}

// Runs `electrons` electrons and checks what every one drew against its outcome.
void CheckDrawingAgreesWithOutcomes(const Material& m, const RunConditions& c, int electrons) {
  const FilmModel model = BuildFilmModel(m, c);
  Uniforms uniforms(17);
  for (int i = 0; i < electrons; ++i) {
    RecordingView view;
    const ElectronResult r = FollowElectron(model, c, uniforms, view);
    ASSERT_FALSE(view.segments.empty());
    const DrawnSegment& last = view.segments.back();
    const std::size_t events = view.segments.size() - 1;
    for (std::size_t k = 1; k < view.segments.size(); ++k) {
      const DrawnSegment& s = view.segments[k];
      EXPECT_EQ(s.fromX, core::NearestEven(s.fromX));
      EXPECT_GE(s.toX, 1.0);
      EXPECT_LE(s.toX, 250.0);
      EXPECT_GE(s.fromY, 20.0);
      EXPECT_LE(s.fromY, model.bottomY);
    }
    switch (r.outcome) {
      case FilmOutcome::Backscattered:
        EXPECT_EQ(last.toY, 19.0);
        EXPECT_EQ(view.polls, static_cast<int>(2 * events));
        EXPECT_EQ(view.energies.size(), events - 1);
        break;
      case FilmOutcome::Transmitted:
        EXPECT_EQ(last.toY, model.bottomY + 1.0);
        EXPECT_EQ(view.polls, events == 0 ? 1 : static_cast<int>(2 * events));
        break;
      case FilmOutcome::Discarded:
        EXPECT_GE(last.toY, 20.0);
        EXPECT_LE(last.toY, model.bottomY);
        EXPECT_EQ(view.polls, static_cast<int>(2 * events));
        EXPECT_EQ(view.energies.size(), events - 1);
        break;
      case FilmOutcome::Stop:
        ADD_FAILURE() << "no stop was asked for";
        break;
    }
  }
}

TEST(FilmModel, DrawingAgreesWithOutcomes) {
  CheckDrawingAgreesWithOutcomes(Copper(), {20, 0, 1000}, 300);
  CheckDrawingAgreesWithOutcomes(Gold(), {100, 0, 500}, 300);
  CheckDrawingAgreesWithOutcomes(Carbon(), {5, 0, 200}, 300);
}

TEST(FilmModel, FilmOfAtMostTwoPointFiveAngstromLiesOnRowTwenty) {
  const RunConditions c{20, 0, 2.5};
  const FilmModel model = BuildFilmModel(Gold(), c);
  ASSERT_EQ(model.bottomY, 20);
  Uniforms uniforms(4);
  int scattered = 0;
  for (int i = 0; i < 20000; ++i) {
    RecordingView view;
    const ElectronResult r = FollowElectron(model, c, uniforms, view);
    if (view.segments.size() < 2) continue;
    ++scattered;
    for (std::size_t k = 1; k + 1 < view.segments.size(); ++k) EXPECT_EQ(view.segments[k].toY, 20.0);
    EXPECT_TRUE(r.outcome == FilmOutcome::Backscattered || r.outcome == FilmOutcome::Transmitted ||
                r.outcome == FilmOutcome::Discarded);
  }
  EXPECT_GT(scattered, 0);
}

TEST(FilmModel, OneNumberForTheEntryAndThreePerEvent) {
  const RunConditions c{20, 0, 1000};
  const FilmModel model = BuildFilmModel(Copper(), c);
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    Uniforms uniforms(seed);
    RecordingView view;
    FollowElectron(model, c, uniforms, view);
    const std::size_t draws = 1 + 3 * (view.segments.size() - 1);
    Uniforms replay(seed);
    for (std::size_t i = 0; i < draws; ++i) replay.Next();
    EXPECT_EQ(replay.Next(), uniforms.Next()) << "seed " << seed;
  }
}

TEST(FilmModel, StopAtEveryPollPointCountsNowhere) {
  const RunConditions c{20, 0, 1000};
  const FilmModel model = BuildFilmModel(Copper(), c);
  Uniforms probe(21);
  RecordingView full;
  const ElectronResult whole = FollowElectron(model, c, probe, full);
  ASSERT_NE(whole.outcome, FilmOutcome::Stop);
  for (int stopAt = 1; stopAt <= full.polls; ++stopAt) {
    Uniforms uniforms(21);
    RecordingView view;
    view.stopAt = stopAt;
    EXPECT_EQ(FollowElectron(model, c, uniforms, view).outcome, FilmOutcome::Stop) << stopAt;
    EXPECT_EQ(view.polls, stopAt);
    RunTally tally;
    RadiusHistogram h{};
    CountOutcome(FollowElectron(model, c, uniforms, view), model, c, tally, h);
  }
}

TEST(FilmModel, EnergyLossAndGain) {
  const FilmModel copper = BuildFilmModel(Copper(), {20, 0, 1000});
  const double after = EnergyAfterFlight(copper, 20, 100);
  EXPECT_NEAR(after, 20 - 1e-8 * 100 * copper.stoppingConstant * std::log(1.166 * 20 / 0.313893) / 20, 1e-7);
  EXPECT_LT(after, 20.0);
  // Where 1.166 E / J is below 1, dE/ds is negative and the electron gains energy.
  const FilmModel carbon = BuildFilmModel(Carbon(), {0.08, 0, 1000});
  EXPECT_GT(EnergyAfterFlight(carbon, 0.08, 10), 0.08);
}

TEST(FilmModel, ScreenedRutherfordNeverLeavesTheUnitCircle) {
  for (double alpha : {1e-12, 5.6469e-4, 0.3, 1e3, 1e300, std::numeric_limits<double>::max()}) {
    for (double u : {0x1p-53, 0.5, 1 - 0x1p-53}) {
      const Deflection d = ScreenedRutherford(alpha, u);
      EXPECT_TRUE(std::isfinite(d.sinTheta)) << alpha << " " << u;
      EXPECT_GE(d.sinTheta, 0.0);
      EXPECT_GE(d.cosTheta, -1.0 - 1e-12);
      EXPECT_LE(d.cosTheta, 1.0);
    }
  }
}

TEST(FilmModel, ZeroLengthFlightsKeepTheDeflectedDirection) {
  // A mean free path of the smallest double gives flights that round to 0 Angstrom. Such an electron
  // cannot lose energy, so it ends as at rest at its first flight of a whole mean free path; the
  // flights of 0 before that must keep everything finite.
  const RunConditions c{20, 0, 100};
  FilmModel model = BuildFilmModel(Copper(), c);
  model.meanFreePath0 = std::numeric_limits<double>::denorm_min();
  Uniforms uniforms(5);
  int zeroLength = 0;
  for (int electron = 0; electron < 200; ++electron) {
    RecordingView view;
    view.stopAt = 2000;
    const FilmOutcome outcome = FollowElectron(model, c, uniforms, view).outcome;
    EXPECT_TRUE(outcome == FilmOutcome::Discarded || outcome == FilmOutcome::Stop);
    for (const DrawnSegment& s : view.segments) {
      ASSERT_TRUE(std::isfinite(s.fromX) && std::isfinite(s.fromY) && std::isfinite(s.toX) &&
                  std::isfinite(s.toY));
      if (s.fromX == s.toX && s.fromY == s.toY) ++zeroLength;
    }
    for (double e : view.energies) ASSERT_TRUE(std::isfinite(e));
  }
  EXPECT_GT(zeroLength, 100);
}

// Counts the electron run's polls and flights inside; stops after `stopAfter` polls.
struct CountingView {
  std::uint64_t polls = 0;
  std::uint64_t flightsInside = 0;
  std::uint64_t stopAfter = 0;
  void Segment(double, double, double, double) {}
  bool stopRequested() { return ++polls > stopAfter; }
  void ShowEnergy(double) { ++flightsInside; }
};

struct EndlessCase {
  const char* name;
  Material material;
  RunConditions conditions;
};

class ElectronsThatCannotStop : public ::testing::TestWithParam<EndlessCase> {};

// Electrons that the energy law alone would follow for ever (or for longer than any run) come to an
// end inside the film, as discarded, long before the event bound.
TEST_P(ElectronsThatCannotStop, EndAsDiscardedWhenTheyComeToRest) {
  const EndlessCase& c = GetParam();
  const FilmModel model = BuildFilmModel(c.material, c.conditions);
  Uniforms uniforms(3);
  for (int electron = 0; electron < 20; ++electron) {
    CountingView view;
    view.stopAfter = 2 * kMaxScatteringEvents;
    const FilmOutcome outcome = FollowElectron(model, c.conditions, uniforms, view).outcome;
    EXPECT_EQ(outcome, FilmOutcome::Discarded);
    EXPECT_LT(view.flightsInside, 100000u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElectronsThatCannotStop,
    ::testing::Values(
        // Below J / 1.166 (0.269 keV for copper) the Bethe law gives a gain: the energy climbs.
        EndlessCase{"CopperBelowTheLossEnd", Copper(), {0.2, 0, 1e300}},
        // Above it but with a discard energy below it: the energy settles just above J / 1.166.
        EndlessCase{"CopperSettlingAboveTheLossEnd", Copper(), {0.4, 0, 1e300}},
        EndlessCase{"GoldAtOneKeV", Gold(), {1, 0, 1e300}},
        // A beam energy so far above any real one that a flight's loss is below a double's resolution.
        EndlessCase{"CopperAt1e30KeV", Copper(), {1e30, 0, 1e300}}),
    [](const ::testing::TestParamInfo<EndlessCase>& param) { return std::string(param.param.name); });

class ElectronsThatSlowTooSlowly : public ::testing::TestWithParam<EndlessCase> {};

// An electron that keeps losing energy, but too slowly to reach the discard energy in any run, ends
// as discarded at the event bound.
TEST_P(ElectronsThatSlowTooSlowly, EndAtTheEventBound) {
  const EndlessCase& c = GetParam();
  const FilmModel model = BuildFilmModel(c.material, c.conditions);
  Uniforms uniforms(3);
  CountingView view;
  view.stopAfter = 3 * kMaxScatteringEvents;
  EXPECT_EQ(FollowElectron(model, c.conditions, uniforms, view).outcome, FilmOutcome::Discarded);
  EXPECT_EQ(view.flightsInside, kMaxScatteringEvents - 1);  // the last event ends it
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElectronsThatSlowTooSlowly,
    ::testing::Values(EndlessCase{"CopperAt1e15KeV", Copper(), {1e15, 0, 1e300}},
                      // A mean free path far below the film: each flight loses 2e-11 of the energy.
                      EndlessCase{"AbsurdDensity", {"User", 1, 1, 1e300}, {1e10, 0, 1}}),
    [](const ::testing::TestParamInfo<EndlessCase>& param) { return std::string(param.param.name); });

// Checks that nothing drawn, shown or counted is not a number; stops an electron after many polls.
struct FiniteView {
  int polls = 0;
  bool finite = true;
  void Segment(double a, double b, double c, double d) {
    finite = finite && std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
  }
  bool stopRequested() { return ++polls > 20000; }
  void ShowEnergy(double keV) { finite = finite && std::isfinite(keV); }
};

TEST(FilmModel, ExtremeInputsNeverDrawOrCountANaN) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  for (double e0 : {kTiny, 1e-300, 1e-160, 0.001, 20.0, 1e160, kMax}) {
    for (double t : {kTiny, 2.5, 1e6, kMax}) {
      for (std::int16_t z : {std::int16_t{1}, std::int16_t{32767}}) {
        for (double a : {1.0, kMax}) {
          for (double rho : {kTiny, 1.0, kMax}) {
            const Material m{"X", z, a, rho};
            const RunConditions c{e0, 0, t};
            const FilmModel model = BuildFilmModel(m, c);
            ASSERT_TRUE(std::isfinite(model.meanFreePath0) && model.meanFreePath0 > 0);
            ASSERT_TRUE(std::isfinite(model.crossSection) && std::isfinite(model.alpha));
            Uniforms uniforms(8);
            RunTally tally;
            RadiusHistogram h{};
            for (int i = 0; i < 10; ++i) {
              FiniteView view;
              CountOutcome(FollowElectron(model, c, uniforms, view), model, c, tally, h);
              ASSERT_TRUE(view.finite) << e0 << " " << t << " " << z << " " << a << " " << rho;
            }
          }
        }
      }
    }
  }
}

TEST(RadiusHistogram, ExitRadiusToBin) {
  struct Case {
    double r, viewScale;
    int bin;
  };
  constexpr Case kCases[] = {{0, 5, 1},
                             {5, 5, 1},
                             {5.01, 5, 2},
                             {15, 5, 3},
                             {14.99, 5, 2},
                             {10, 10, 1},
                             {30, 10, 3},
                             {985, 5, 99},
                             {995, 5, 100},
                             {1e9, 5, 100},
                             {std::numeric_limits<double>::infinity(), 5, 100}};
  for (const Case& c : kCases) EXPECT_EQ(RadiusBin(c.r, c.viewScale), c.bin) << c.r;
}

TEST(RadiusHistogram, ExitRadiusWhereTheLastFlightCrossesTheSurface) {
  // From (3, 4, 90) to (9, 12, 110) over s = 10 * sqrt(5): the plane z = 100 is crossed halfway.
  ElectronResult r;
  r.outcome = FilmOutcome::Transmitted;
  r.lastInside = {3, 4, 90};
  r.flightEnd = {9, 12, 110};
  r.flightLength = std::sqrt(36.0 + 64 + 400);
  EXPECT_NEAR(ExitRadius(r, 100), 10.0, 1e-12);
  // A last inside point a little below t gives a negative distance back to the plane.
  r.lastInside = {0, 10, 101};
  r.flightEnd = {0, 10, 111};
  r.flightLength = 10;
  EXPECT_NEAR(ExitRadius(r, 100), 10.0, 1e-12);
}

TEST(RadiusHistogram, NinetyPercentBarAndWidths) {
  RadiusHistogram h{};
  EXPECT_EQ(Bar90(h), 0);
  h[1] = 1;
  EXPECT_EQ(Bar90(h), 1);
  EXPECT_EQ(BeamRadius90(5, Bar90(h)), 10.0);
  // Ten charted electrons: the first bar at which the running sum reaches 9.
  h = RadiusHistogram{};
  h[1] = 2;
  h[2] = 5;
  h[3] = 2;
  h[7] = 1;
  h[60] = 40;  // beyond the chart: neither in the sum nor in the 90% bar
  EXPECT_EQ(Bar90(h), 3);
  EXPECT_EQ(PeakCount(h), 5);
  EXPECT_EQ(BeamRadius90(5, 3), 30.0);
  EXPECT_EQ(BarWidth(5), 10.0);
  EXPECT_EQ(BarWidth(7.77), 15.0);
  EXPECT_EQ(BeamRadius90(7.77, 2), 30.0);
}

TEST(RadiusHistogram, CountOutcomeFollowsTheRunLoop) {
  const RunConditions c{20, 0, 100};
  const FilmModel model = BuildFilmModel(Copper(), c);
  RunTally tally;
  RadiusHistogram h{};
  ElectronResult r;
  r.outcome = FilmOutcome::Transmitted;
  r.flightEnd = {0, 0, 100};
  r.flightLength = 100;
  CountOutcome(r, model, c, tally, h);
  r.outcome = FilmOutcome::Backscattered;
  CountOutcome(r, model, c, tally, h);
  r.outcome = FilmOutcome::Discarded;
  CountOutcome(r, model, c, tally, h);
  r.outcome = FilmOutcome::Stop;
  CountOutcome(r, model, c, tally, h);
  EXPECT_EQ(tally.total, 3);
  EXPECT_EQ(tally.backscattered, 1);
  EXPECT_EQ(tally.transmitted, 1);
  EXPECT_EQ(h[1], 1);
}

std::string Summary(const Material& m, const RunConditions& c, int electrons, std::uint64_t seed) {
  RunTally tally;
  const FilmModel model = BuildFilmModel(m, c, tally);
  Uniforms uniforms(seed);
  RadiusHistogram h{};
  NoView view;
  for (int i = 0; i < electrons; ++i)
    CountOutcome(FollowElectron(model, c, uniforms, view), model, c, tally, h);
  std::ostringstream out;
  out << m.symbol << " E0 " << c.beamEnergy << " t " << c.thickness << " seed " << seed << "\n";
  out << "total " << tally.total << " backscattered " << tally.backscattered << " transmitted "
      << tally.transmitted << "\n";
  for (int i = 0; i <= 100; ++i) {
    if (h[i] != 0) out << "bin " << i << " " << h[i] << "\n";
  }
  out << "bar90 " << Bar90(h) << " beamRadius90 " << BeamRadius90(model.viewScale, Bar90(h)) << "\n";
  return out.str();
}

TEST(FilmModel, FixedSeedGoldenSummaries) {
  EXPECT_TRUE(
      testing::MatchesGolden("models/film_cu_20kev_1000a", Summary(Copper(), {20, 0, 1000}, 3000, 20240101)));
  EXPECT_TRUE(testing::MatchesGolden("models/film_au_100kev_500a", Summary(Gold(), {100, 0, 500}, 3000, 7)));
}

}  // namespace
}  // namespace emc::models
