// The bulk model: set-up against the worked values, the walk, and the energy-histogram rules.
#include "models/bulk_model.h"

#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "models/physics.h"
#include "support/screen_test.h"

namespace emc::models {
namespace {

// Tests a walk of electrons through a solid in three stages: the table that BuildBulkModel sets
// up, the steps taken through it, and the histogram that collects the exits. The stages meet in
// stepEnergy, which set-up fills, which is indexed by the step on which an electron leaves, and
// whose value picks the histogram bin. Walks draw from a Uniforms seeded in the test, so each
// repeats exactly and many checks can demand equality instead of a tolerance. The summaries at the
// end run the whole chain and compare its text with golden files.
Material Copper() {
  return {"CU", 29, 63.55, 8.96};
}
Material Gold() {
  return {"AU", 79, 197.0, 19.3};
}
Material Aluminium() {
  return {"AL", 13, 26.98, 2.7};
}

struct WorkedCase {
  const char* name;
  Material material;
  double beamEnergy;
  // rangeTolerance is half a unit in the last digit given for the range: 0.00005 for 1.6769, but
  // 0.0005 for 15.370.
  double j, k, rangeMicrons, rangeTolerance, plotScale;  // j, k 0 where no value is given
};

class BulkWorkedValues : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(BulkWorkedValues, SetUpMatches) {
  const WorkedCase& c = GetParam();
  int calls = 0;
  const BulkModel model = BuildBulkModel(c.material, c.beamEnergy, [&] { ++calls; });
  // The callback count is the same for all five cases, so it may not depend on the material or the
  // beam energy.
  EXPECT_EQ(calls, 27);
  if (c.j > 0) {
    EXPECT_NEAR(model.meanIonisationPotential, c.j, 0.000005);
  }
  if (c.k > 0) {
    EXPECT_NEAR(model.deflectionConstant, c.k, 0.00005);
  }
  EXPECT_NEAR(model.rangeMicrons, c.rangeMicrons, c.rangeTolerance);
  // The scale is a whole number, 120 over the range, rounded: for copper at 20 keV, 120 / 1.6769 =
  // 71.56 gives 72. That is why it is compared exactly.
  EXPECT_EQ(model.plotScale, c.plotScale);
  EXPECT_EQ(model.massStep, model.massRange / 50);
  EXPECT_EQ(model.stepMicrons, model.rangeMicrons / 50);
  // Steps count from 1, so entry 0 is only filler. Entry 1 keeps the beam energy without
  // averaging, and entry 51 is the zero that closes the table.
  EXPECT_EQ(model.stepEnergy[0], 0.0);
  EXPECT_EQ(model.stepEnergy[1], c.beamEnergy);
  EXPECT_EQ(model.stepEnergy[51], 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Description, BulkWorkedValues,
    ::testing::Values(WorkedCase{"Copper20", Copper(), 20, 0.31389, 2.7134, 1.6769, 0.00005, 72},
                      WorkedCase{"Gold20", Gold(), 20, 0.79654, 4.9505, 1.1910, 0.00005, 101},
                      WorkedCase{"Gold5", Gold(), 5, 0.79654, 0, 0.13755, 0.000005, 872},
                      WorkedCase{"Aluminium40", Aluminium(), 40, 0, 0, 15.370, 0.0005, 8},
                      WorkedCase{"Gold1", Gold(), 1, 0.79654, 0, 0.0123, 0.00005, 9754}),
    [](const ::testing::TestParamInfo<WorkedCase>& param) { return std::string(param.param.name); });

TEST(BulkModel, CopperStepEnergies) {
  const BulkModel model = BuildBulkModel(Copper(), 20);
  EXPECT_NEAR(model.massRange, 1.5025e-3, 0.00005e-3);
  EXPECT_NEAR(model.stepEnergy[2], 19.650, 0.0005);
  EXPECT_NEAR(model.stepEnergy[50], 0.899, 0.0005);
}

// The un-averaged energies at the start of steps 1..51, by the same integration step.
std::array<double, 52> IntegratedEnergies(const Material& m, double e0, const BulkModel& model) {
  // 52 entries let the index equal the step number, with entry 0 left at zero.
  std::array<double, 52> e{};
  e[1] = e0;
  for (int i = 2; i <= 51; ++i) {
    e[i] = IntegratedStepEnergy(e[i - 1], model.massStep, m.atomicNumber, m.atomicWeight,
                                model.meanIonisationPotential);
  }
  return e;
}

TEST(BulkModel, AveragingRunsInAscendingOrder) {
  const BulkModel model = BuildBulkModel(Copper(), 20);
  const std::array<double, 52> e = IntegratedEnergies(Copper(), 20, model);
  // The integration leaves about 0.25 keV at step 51, which the table replaces by 0.
  EXPECT_NEAR(e[51], 0.25, 0.01);
  // Each entry needs the raw energy of the step after it. Averaging in place from the top down
  // would mix in an entry already averaged, and these exact comparisons would fail.
  for (int i = 2; i <= 49; ++i) EXPECT_EQ(model.stepEnergy[i], (e[i] + e[i + 1]) / 2) << i;
  // The partner here is the zeroed entry 51, so step 50 gets half its own energy: 0.899 keV in the
  // table means about 1.8 keV before averaging.
  EXPECT_EQ(model.stepEnergy[50], e[50] / 2);
}

TEST(BulkModel, GoldAtFiveKeVUsesTheClosedFormThroughout) {
  const BulkModel model = BuildBulkModel(Gold(), 5);
  const double j = model.meanIonisationPotential;
  // Guards the premise of the test: 6.34 * 0.79654 is about 5.05, just above the 5 keV start, so
  // the walk down the table begins on the closed-form side.
  ASSERT_GT(6.34 * j, 5.0);
  double p = 5.0;
  for (int i = 2; i <= 51; ++i) {
    const double x = std::pow(p, 1.5) - 93500.0 * 79 * model.massStep / (197.0 * std::sqrt(j));
    // The cut-off also keeps pow away from a negative base, which with a fractional exponent would
    // give NaN once a step costs more energy than is left.
    const double expected = x > 1e-9 ? std::pow(x, 0.6667) : 0.0;
    const double got = IntegratedStepEnergy(p, model.massStep, 79, 197.0, j);
    EXPECT_EQ(got, expected) << i;
    p = got;
  }
}

TEST(BulkModel, RungeKuttaAtAnExactlyZeroArgumentTakesTheClosedForm) {
  // A mass step that makes k1 / 2 exactly P would evaluate the Bethe form at 0 (ln 0 / 0).
  const int z = 29;
  const double a = 63.55;
  const double j = meanIonisationPotential(z);
  const double p = 10.0;
  const double sp = stoppingPower(p, z, a, j);
  // In exact arithmetic this step already makes step * sp / 2 equal p, but rounding can miss it.
  // The loop moves to neighbouring doubles until the product hits p, and gives up after 64 tries.
  double step = 2 * p / sp;
  for (int tries = 0; tries < 64 && step * sp / 2 != p; ++tries) {
    step = std::nextafter(step, step * sp / 2 < p ? 1.0 : 0.0);
  }
  ASSERT_EQ(step * sp / 2, p);
  const double got = IntegratedStepEnergy(p, step, z, a, j);
  EXPECT_TRUE(std::isfinite(got));
  const double x = std::pow(p, 1.5) - 93500.0 * z * step / (a * std::sqrt(j));
  EXPECT_EQ(got, x > 1e-9 ? std::pow(x, 0.6667) : 0.0);
}

TEST(BulkModel, PlotScaleHeldAtTheSixteenBitLimit) {
  const BulkModel model = BuildBulkModel(Gold(), 0.1);
  // Below this range 120 / range exceeds 32767.5 and would round to 32768, one more than a signed
  // 16-bit number holds.
  EXPECT_LT(model.rangeMicrons, 120 / 32767.5);
  EXPECT_EQ(model.plotScale, 32767.0);
}

TEST(BulkModel, StartAlongTheTiltedBeam) {
  const ElectronState flat = StartElectron(0);
  EXPECT_EQ(flat.cx, 0.0);
  EXPECT_EQ(flat.cy, 0.0);
  EXPECT_EQ(flat.cz, 1.0);
  // The divisor is 57.4, not 180 / pi: tilt 90 leaves cz at about 0.00285.
  const ElectronState edge = StartElectron(90);
  EXPECT_NEAR(edge.cy, 0.999996, 0.0000005);
  EXPECT_NEAR(edge.cz, 0.00285, 0.000005);
  // 90 / 57.4 is 1.56794 radians, about 0.00285 short of a right angle, so even the flattest beam
  // still points slightly into the solid.
  EXPECT_EQ(edge.cz, std::cos(90 / 57.4));
}

TEST(BulkModel, TwoUniformsPerStep) {
  const BulkModel model = BuildBulkModel(Copper(), 20);
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    Uniforms uniforms(seed);
    const std::optional<int> left = FollowElectron(model, 30, uniforms);
    // An empty result means the electron used up all its steps without leaving.
    const int steps = left.value_or(kStepCount);
    Uniforms replay(seed);
    for (int i = 0; i < 2 * steps; ++i) replay.Next();
    // Equal next draws show that both streams stand at the same place. An electron leaving on step
    // 3 must have used six numbers, so the leaving step draws its pair too and the start draws
    // none.
    EXPECT_EQ(replay.Next(), uniforms.Next()) << "seed " << seed;
  }
}

TEST(BulkModel, BackscatteredOnTheFirstStepLeavesWithTheBeamEnergy) {
  const BulkModel model = BuildBulkModel(Copper(), 20);
  Uniforms uniforms(3);
  int found = 0;
  for (int i = 0; i < 10000 && found == 0; ++i) {
    // An empty optional never equals 1, so electrons that stay inside are passed over. Tilt 90
    // sends the beam almost along the surface, where leaving on the first step is likely.
    if (FollowElectron(model, 90, uniforms) == 1) ++found;
  }
  ASSERT_EQ(found, 1);
  EXPECT_EQ(model.stepEnergy[1], 20.0);
  EXPECT_EQ(ExitEnergyBin(model.stepEnergy[1]), 20);
}

TEST(BulkModel, PlotPointsFollowTheWrittenScale) {
  const BulkModel model = BuildBulkModel(Copper(), 20);
  Uniforms uniforms(11);
  ElectronState state = StartElectron(20);
  for (int n = 1; n <= kStepCount; ++n) {
    const ElectronState before = state;
    const StepResult r = takeStep(model, state, n, uniforms);
    if (r.outcome == StepOutcome::Backscattered) {
      EXPECT_LT(r.plotY, 20.0);
      EXPECT_EQ(state.z, before.z);  // the state of a leaving electron is not kept
      break;
    }
    EXPECT_EQ(r.plotX, 125 - model.plotScale * state.y);
    EXPECT_EQ(r.plotY, 20 + model.plotScale * state.z);
    // Row 20 is the surface and still counts as inside; only a plot row above it, with a smaller
    // number, ends the walk.
    EXPECT_GE(r.plotY, 20.0);
  }
}

// Backscatter count over `electrons` walks from one seed.
int Backscattered(const BulkModel& model, double tilt, int electrons, std::uint64_t seed) {
  Uniforms uniforms(seed);
  int count = 0;
  // All electrons share one stream, so the number of steps one takes decides where the next begins
  // drawing.
  for (int i = 0; i < electrons; ++i) count += FollowElectron(model, tilt, uniforms).has_value() ? 1 : 0;
  return count;
}

TEST(BulkModel, PlotScaleZeroDecidesOnDepth) {
  // Copper at a density that stretches the range to 240 um or more: every plot row would be 20.
  Material thin = Copper();
  // The range goes as one over the density, so this stretches copper's 1.6769 um to about 241 um.
  // Then 120 / 241 = 0.498 rounds to a scale of 0.
  thin.density = 8.96 * 1.6769 / 241;
  const BulkModel stretched = BuildBulkModel(thin, 20);
  ASSERT_GE(stretched.rangeMicrons, 240.0);
  ASSERT_EQ(stretched.plotScale, 0.0);
  // The cosines do not depend on the density, so the same seed backscatters the same electrons,
  // but for the rare step whose plot row rounds to the surface at density 8.96.
  const BulkModel dense = BuildBulkModel(Copper(), 20);
  const int a = Backscattered(stretched, 0, 4000, 5);
  const int b = Backscattered(dense, 0, 4000, 5);
  // Without this floor, two counts of zero would pass the comparison below. Zero is what the
  // stretched model would give if it still judged by the plot row.
  EXPECT_GT(a, 800);
  EXPECT_NEAR(a, b, 4);
}

TEST(BulkModel, ZeroStepEnergyGivesAFinitePoint) {
  // A table entry that the integration ran down to 0 makes t = K (1 / u^0.5 - 1) / 0 infinite: the
  // deflection takes its limit (theta = pi).
  BulkModel model = BuildBulkModel(Copper(), 20);
  // Entry 1 keeps 20 keV, so the first step is ordinary and the zero energies act from step 2 on.
  for (int n = 2; n <= 50; ++n) model.stepEnergy[n] = 0.0;
  Uniforms uniforms(1);
  for (int e = 0; e < 200; ++e) {
    ElectronState state = StartElectron(45);
    for (int n = 1; n <= kStepCount; ++n) {
      const StepResult r = takeStep(model, state, n, uniforms);
      ASSERT_TRUE(std::isfinite(r.plotX) && std::isfinite(r.plotY));
      // The cosines are carried into the next step, so a NaN here would spoil the rest of the
      // walk.
      ASSERT_TRUE(std::isfinite(state.cx) && std::isfinite(state.cy) && std::isfinite(state.cz));
      if (r.outcome == StepOutcome::Backscattered) break;
    }
  }
}

TEST(BulkModel, ExtremeInputsStayFinite) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  for (double e0 : {kTiny, 1e-300, 1e-6, 0.5, 40.0}) {
    for (std::int16_t z : {std::int16_t{1}, std::int16_t{32767}}) {
      for (double a : {1.0, 1e300, kMax}) {
        for (double rho : {kTiny, 1.0, kMax}) {
          const BulkModel model = BuildBulkModel({"X", z, a, rho}, e0);
          for (double e : model.stepEnergy) ASSERT_TRUE(std::isfinite(e));
          ASSERT_TRUE(std::isfinite(model.rangeMicrons));
          Uniforms uniforms(2);
          for (int i = 0; i < 20; ++i) {
            // Tilts run from 0 to 85.5 degrees in steps of 4.5.
            ElectronState state = StartElectron(i * 4.5);
            for (int n = 1; n <= kStepCount; ++n) {
              const StepResult r = takeStep(model, state, n, uniforms);
              ASSERT_TRUE(std::isfinite(r.plotX) && std::isfinite(r.plotY)) << e0 << " " << z << " " << a;
              if (r.outcome == StepOutcome::Backscattered) {
                // The bin serves as an array index in the histogram, so a negative one would write
                // outside it.
                ASSERT_GE(ExitEnergyBin(model.stepEnergy[n]), 0);
                break;
              }
            }
          }
        }
      }
    }
  }
}

TEST(EnergyHistogram, ExitEnergyBinsRoundHalvesToEven) {
  struct Case {
    double keV;
    int bin;
  };
  // Rounding halves up would put 2.5 in bin 3. With 19.65 in bin 20, copper electrons leaving on
  // step 2 of a 20 keV run share the bin of those leaving on step 1.
  constexpr Case kCases[] = {{0.49, 0}, {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {19.65, 20}, {40.0, 40}};
  for (const Case& c : kCases) EXPECT_EQ(ExitEnergyBin(c.keV), c.bin) << c.keV;
  // TopBin must round as ExitEnergyBin does, or electrons leaving with the full beam energy could
  // fall outside the shown bins.
  EXPECT_EQ(TopBin(0.5), 0);
  EXPECT_EQ(TopBin(2.5), 2);
  EXPECT_EQ(TopBin(3.5), 4);
  EXPECT_EQ(TopBin(40), 40);
}

TEST(EnergyHistogram, AveragedEnergyOverTheShownBins) {
  EnergyHistogram h{};
  EXPECT_FALSE(AveragedEnergy(h, 20).has_value());
  h[0] = 7;  // below 0.5 keV: counted, never averaged
  EXPECT_FALSE(AveragedEnergy(h, 20).has_value());
  h[10] = 3;
  h[20] = 1;
  // Weighted by count: (3 * 10 + 1 * 20) / 4 = 12.5. The 7 in bin 0 add to neither sum.
  EXPECT_EQ(AveragedEnergy(h, 20).value(), 12.5);
  EXPECT_EQ(AveragedEnergy(h, 15).value(), 10.0);  // bins above topBin are not shown
}

TEST(EnergyHistogram, BarHeightsAndWidths) {
  EnergyHistogram h{};
  h[3] = 37;
  h[4] = 10;
  h[5] = 0;
  // The peak has to be read before ToBarHeights, which overwrites the counts with heights.
  EXPECT_EQ(PeakCount(h, 20), 37);
  ToBarHeights(h, 20);
  EXPECT_EQ(h[3], 150);
  EXPECT_EQ(h[4], 40);  // integer part of 150 * 10 / 37 = 40.54
  EXPECT_EQ(h[5], 0);
  EXPECT_EQ(BarHeight(1, 151), 0.0);  // fewer than peak / 150 electrons
  // The bars share a width of 250: 250 / 25 = 10, and 250 / 40 = 6.25 is not rounded.
  EXPECT_EQ(ChartBarWidth(25), 10.0);
  EXPECT_EQ(ChartBarWidth(40), 6.25);
  EXPECT_EQ(ChartBarWidth(20), 12.5);
}

// A fixed-seed run written as text: tallies and histogram, so any change to an electron shows.
std::string Summary(const Material& m, double e0, double tilt, int electrons, std::uint64_t seed) {
  const BulkModel model = BuildBulkModel(m, e0);
  Uniforms uniforms(seed);
  BulkTally tally;
  EnergyHistogram h{};
  for (int i = 0; i < electrons; ++i) {
    const std::optional<int> left = FollowElectron(model, tilt, uniforms);
    ++tally.total;
    if (left) {
      ++tally.backscattered;
      ++h[ExitEnergyBin(model.stepEnergy[*left])];
    }
  }
  std::ostringstream out;
  out << m.symbol << " E0 " << e0 << " tilt " << tilt << " seed " << seed << "\n";
  out << "total " << tally.total << " backscattered " << tally.backscattered << "\n";
  for (int i = 0; i <= 51; ++i) {
    if (h[i] != 0) out << "bin " << i << " " << h[i] << "\n";
  }
  // 17 significant digits tell any two doubles apart, so the smallest change in the average shows.
  // Set this late, it leaves the energies and tilt in the heading short.
  out.precision(17);
  out << "averaged " << AveragedEnergy(h, TopBin(e0)).value_or(0.0) << "\n";
  return out.str();
}

TEST(BulkModel, FixedSeedGoldenSummaries) {
  // The seed and electron count are part of the golden text, as is the order of the random draws
  // through the tallies, so changing any of them calls for a new golden file.
  EXPECT_TRUE(testing::MatchesGolden("models/bulk_cu_20kev_tilt0", Summary(Copper(), 20, 0, 5000, 20240101)));
  EXPECT_TRUE(testing::MatchesGolden("models/bulk_au_10kev_tilt45", Summary(Gold(), 10, 45, 5000, 7)));
}

}  // namespace
}  // namespace emc::models
