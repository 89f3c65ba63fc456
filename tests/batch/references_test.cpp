// The empirical references against values worked out by hand (and checked with a pocket calculator
// script) from the published formulas.
#include "batch/references.h"

#include <cmath>

#include <gtest/gtest.h>

namespace emc::batch {
namespace {

TEST(References, ReuterFitAtCarbonCopperAndGold) {
  EXPECT_NEAR(ReuterBackscatter(6), 0.06408328, 1e-12);
  EXPECT_NEAR(ReuterBackscatter(29), 0.30241687, 1e-12);
  EXPECT_NEAR(ReuterBackscatter(79), 0.48699637, 1e-12);
}

TEST(References, HungerKuechlerFitDependsOnEnergy) {
  EXPECT_NEAR(HungerKuechlerBackscatter(6, 10), 0.068692063, 1e-8);
  EXPECT_NEAR(HungerKuechlerBackscatter(29, 20), 0.301937319, 1e-8);
  EXPECT_NEAR(HungerKuechlerBackscatter(79, 30), 0.490698585, 1e-8);
  // m > 0 from Z = 45 up: the coefficient rises with E there, and falls below.
  EXPECT_GT(HungerKuechlerBackscatter(79, 30), HungerKuechlerBackscatter(79, 10));
  EXPECT_LT(HungerKuechlerBackscatter(6, 30), HungerKuechlerBackscatter(6, 10));
}

TEST(References, TiltFitAtTheAngleTheModelApplies) {
  EXPECT_DOUBLE_EQ(AppliedTiltRadians(57.4), 1.0);
  EXPECT_NEAR(TiltedBackscatter(29, AppliedTiltRadians(0)), 0.313979431, 1e-8);
  EXPECT_NEAR(TiltedBackscatter(29, AppliedTiltRadians(60)), 0.506885845, 1e-8);
  EXPECT_NEAR(TiltedBackscatter(79, AppliedTiltRadians(45)), 0.581511334, 1e-8);
  // At grazing incidence every electron comes back.
  EXPECT_NEAR(TiltedBackscatter(29, std::acos(-1.0) / 2), 1.0, 1e-12);
}

TEST(References, MeanBackscatteredEnergy) {
  EXPECT_DOUBLE_EQ(MeanBackscatterEnergyFraction(0), 0.595);
  EXPECT_NEAR(MeanBackscatterEnergyFraction(0.3), 0.680258439, 1e-8);
  EXPECT_NEAR(MeanBackscatterEnergyFraction(0.5), 0.772823893, 1e-8);
}

TEST(References, KanayaOkayamaRangeInMicrometres) {
  EXPECT_NEAR(KanayaOkayamaRange(29, 63.55, 8.96, 20), 1.46004049, 1e-7);
  EXPECT_NEAR(KanayaOkayamaRange(79, 197, 19.3, 30), 1.69675841, 1e-7);
}

TEST(References, BeamBroadeningDiameterInAngstrom) {
  // Gold, 100 keV, 1000 Angstrom: 7.21e5 (79 / 1e5) (19.3 / 197)^0.5 (1e-5 cm)^1.5 = 5.638e-6 cm.
  EXPECT_NEAR(BeamBroadeningAngstrom(79, 197, 19.3, 100, 1000), 563.777705, 1e-5);
  // b grows as t^1.5.
  EXPECT_NEAR(
      BeamBroadeningAngstrom(79, 197, 19.3, 100, 4000) / BeamBroadeningAngstrom(79, 197, 19.3, 100, 1000),
      8.0, 1e-12);
}

}  // namespace
}  // namespace emc::batch
