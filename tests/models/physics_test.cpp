// The shared physics: ionisation potential, stopping powers, azimuth and the direction update.
#include "models/physics.h"

#include <cmath>

#include <gtest/gtest.h>

namespace emc::models {
namespace {

TEST(Physics, MeanIonisationPotentialOfTheWorkedElements) {
  struct Case {
    int z;
    double keV;
  };
  constexpr Case kCases[] = {{6, 0.10018}, {13, 0.16281}, {29, 0.31389}, {79, 0.79654}};
  for (const Case& c : kCases) EXPECT_NEAR(meanIonisationPotential(c.z), c.keV, 0.000005) << "Z " << c.z;
}

TEST(Physics, StoppingPowersByHand) {
  // Copper at 20 keV: 78500 * 29 * ln(1.166 * 20 / J) / (20 * 63.55).
  const double j = meanIonisationPotential(29);
  EXPECT_NEAR(stoppingPower(20, 29, 63.55, j), 78500.0 * 29 * std::log(74.292) / 1271.0, 0.05);
  EXPECT_NEAR(stoppingPower(20, 29, 63.55, j), 7716.12, 0.01);
  // Below J / 1.166 the Bethe form turns negative.
  EXPECT_LT(stoppingPower(0.2, 29, 63.55, j), 0.0);
  // 62400 * 29 / (63.55 * sqrt(J * 1)).
  EXPECT_NEAR(lowEnergyStoppingPower(1, 29, 63.55, j), 50825.0, 1.0);
}

TEST(Physics, BetheFormFromSixPointThreeFourJUpward) {
  const double j = 0.5;
  EXPECT_TRUE(BetheFormApplies(6.34 * j, j));
  EXPECT_FALSE(BetheFormApplies(std::nextafter(6.34 * j, 0.0), j));
  EXPECT_FALSE(BetheFormApplies(0.0, j));
}

TEST(Physics, AzimuthIsSixPointTwoEightTimesU) {
  EXPECT_EQ(azimuth(0.5), 3.14);
  EXPECT_EQ(azimuth(1.0), 6.28);
}

// Direction updates worked by hand, with the cosines of the auxiliary angles written out.
struct RotationCase {
  const char* name;
  double cx, cy, cz;
  double cosA;  // cos(arctan(-cx / cz)), by hand
  double cxUsed;
  double cosB;  // cos(arctan(-cz / cxUsed)), by hand
};

class RotateDirectionTest : public ::testing::TestWithParam<RotationCase> {};

TEST_P(RotateDirectionTest, MatchesTheWrittenFormulas) {
  const RotationCase& c = GetParam();
  const double sinTheta = 0.6;
  const double cosTheta = 0.8;
  const double phi = 1.0;
  const double sp = std::sin(phi);
  const double cp = std::cos(phi);
  const Direction d = rotateDirection(c.cx, c.cy, c.cz, sinTheta, cosTheta, phi, kBulkZeroCosineGuard);
  const double ex = sinTheta * c.cosA * cp + cosTheta * c.cxUsed + c.cosB * c.cy * sinTheta * sp;
  const double ey = sp * sinTheta * (c.cosA * c.cz - c.cosB * c.cxUsed) + cosTheta * c.cy;
  const double ez = c.cosB * sinTheta * cp + cosTheta * c.cz - c.cy * sinTheta * c.cosA * sp;
  EXPECT_NEAR(d.cx, ex, 1e-15);
  EXPECT_NEAR(d.cy, ey, 1e-15);
  EXPECT_NEAR(d.cz, ez, 1e-15);
  EXPECT_TRUE(std::isfinite(d.cx) && std::isfinite(d.cy) && std::isfinite(d.cz));
}

// 0.00011 / sqrt(1 + 0.00011^2), the cosine of arctan(-1 / 0.00011).
constexpr double kGuardCosB = 0.000109999999334500;

INSTANTIATE_TEST_SUITE_P(
    HandChecked, RotateDirectionTest,
    ::testing::Values(
        // Along the beam at tilt 0: a = 0 (cx is 0 when a is taken), then cx becomes 0.00011.
        RotationCase{"beam", 0.0, 0.0, 1.0, 1.0, 0.00011, kGuardCosB},
        // In the x-z plane at 45 degrees with opposite signs: tan a = 1, tan b = 1.
        RotationCase{"diagonal", 0.6, 0.0, -0.6, 0.70710678118654752, 0.6, 0.70710678118654752},
        // cz exactly 0: a takes its limit -pi/2 (cos a = 0 to double precision), b = 0.
        RotationCase{"czZero", 0.6, 0.8, 0.0, 0.0, 0.6, 1.0},
        // cx and cz both 0: a is 0 along cx = 0, cx becomes the guard, b = arctan(0) = 0.
        RotationCase{"czAndCxZero", 0.0, 1.0, 0.0, 1.0, 0.00011, 1.0}),
    [](const ::testing::TestParamInfo<RotationCase>& param) { return std::string(param.param.name); });

TEST(Physics, NoDeflectionKeepsTheGuardedCosines) {
  const Direction d = rotateDirection(0.0, 0.3, 0.9, 0.0, 1.0, 2.0, kFilmZeroCosineGuard);
  EXPECT_EQ(d.cx, 1.1e-6);
  EXPECT_EQ(d.cy, 0.3);
  EXPECT_EQ(d.cz, 0.9);
}

TEST(Physics, AuxiliaryAnglesAtZeroCosines) {
  // The sign of a zero cz does not matter; cos a is never negative.
  for (double cz : {0.0, -0.0}) {
    for (double cx : {0.5, -0.5}) {
      const AuxiliaryAngles angles = AuxiliaryAnglesOf(cx, cz, kBulkZeroCosineGuard);
      EXPECT_NEAR(angles.cosA, 0.0, 1e-16);
      EXPECT_GE(angles.cosA, 0.0);
      EXPECT_EQ(angles.cosB, 1.0);
      EXPECT_EQ(angles.cx, cx);
    }
  }
  const AuxiliaryAngles both = AuxiliaryAnglesOf(0.0, 0.0, kFilmZeroCosineGuard);
  EXPECT_EQ(both.cosA, 1.0);
  EXPECT_EQ(both.cosB, 1.0);
  EXPECT_EQ(both.cx, 1.1e-6);
}

}  // namespace
}  // namespace emc::models
