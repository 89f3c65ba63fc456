// The research walk: elastic tables and their sampling, the rotation, the stack, and the electrons.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "models/analytic_elastic.h"
#include "models/research_model.h"

namespace emc::models {
namespace {

Compound Material(const char* text, std::optional<double> density = std::nullopt) {
  const MaterialParse p = ParseMaterial(text, density);
  EXPECT_TRUE(p.compound) << text << ": " << p.error;
  return *p.compound;
}

ResearchModel Stack(std::vector<Layer> layers, double energyKev, double tiltDeg = 0.0, double fwhmNm = 0.0) {
  ResearchConditions c;
  c.energyKev = energyKev;
  c.tiltDeg = tiltDeg;
  c.beamFwhmNm = fwhmNm;
  return BuildResearchModel(std::move(layers), c, ElasticModel::Browning, ElasticTableOf);
}

// Follows `count` electrons from `seed` and keeps their ends and every point of their paths.
struct PathWatch {
  std::vector<double> points;
  DepthDose* dose = nullptr;
  void Point(double x, double y, double z) { points.insert(points.end(), {x, y, z}); }
  void Deposit(int layer, double depth, double kev) {
    if (dose != nullptr) dose->Deposit(layer, depth, kev);
  }
};
struct Walked {
  std::vector<ResearchElectron> ends;
  std::vector<double> points;
};
Walked Walk(const ResearchModel& model, int count, std::uint64_t seed, DepthDose* dose = nullptr) {
  Uniforms uniforms(seed);
  PathWatch watch;
  watch.dose = dose;
  Walked run;
  for (int i = 0; i < count; ++i) run.ends.push_back(FollowResearchElectron(model, uniforms, watch));
  run.points = std::move(watch.points);
  return run;
}

void ExpectSameElectrons(const Walked& a, const Walked& b) {
  ASSERT_EQ(a.ends.size(), b.ends.size());
  for (std::size_t i = 0; i < a.ends.size(); ++i) {
    const ResearchElectron& p = a.ends[i];
    const ResearchElectron& q = b.ends[i];
    ASSERT_EQ(p.outcome, q.outcome) << i;
    ASSERT_EQ(p.energyKev, q.energyKev) << i;
    ASSERT_EQ(p.x, q.x) << i;
    ASSERT_EQ(p.y, q.y) << i;
    ASSERT_EQ(p.z, q.z) << i;
    ASSERT_EQ(p.cx, q.cx) << i;
    ASSERT_EQ(p.cy, q.cy) << i;
    ASSERT_EQ(p.cz, q.cz) << i;
    ASSERT_EQ(p.events, q.events) << i;
  }
}

TEST(ElasticTables, GridAndInterpolation) {
  for (const ElasticTable& t : {BrowningTable(29), ScreenedRutherfordTable(79)}) {
    ASSERT_EQ(t.energyKev.size(), static_cast<std::size_t>(kAnalyticEnergies));
    EXPECT_EQ(t.energyKev.front(), 0.05);
    EXPECT_EQ(t.energyKev.back(), 300.0);
    const std::size_t q = static_cast<std::size_t>(t.quantiles);
    for (std::size_t e = 0; e + 1 < t.energyKev.size(); ++e) {
      // On the grid the table's own values; halfway in ln E the geometric mean (log-log).
      EXPECT_DOUBLE_EQ(TotalCrossSectionNm2(t, t.energyKev[e]), t.totalNm2[e]);
      const double middle = std::sqrt(t.energyKev[e] * t.energyKev[e + 1]);
      EXPECT_NEAR(TotalCrossSectionNm2(t, middle), std::sqrt(t.totalNm2[e] * t.totalNm2[e + 1]),
                  1e-12 * t.totalNm2[e]);
      // Quantile j is sampled at u = j / (q - 1); the cumulative distribution rises.
      EXPECT_EQ(t.mu[e * q], 0.0);
      EXPECT_EQ(t.mu[e * q + q - 1], 1.0);
      for (const std::size_t j : {std::size_t{1}, q / 2, q - 2}) {
        EXPECT_NEAR(SampleMu(t, t.energyKev[e], static_cast<double>(j) / static_cast<double>(q - 1)),
                    t.mu[e * q + j], 1e-15);
        EXPECT_LT(t.mu[e * q + j], t.mu[e * q + j + 1]);
      }
    }
    // Outside the grid the end values hold.
    EXPECT_EQ(TotalCrossSectionNm2(t, 0.01), t.totalNm2.front());
    EXPECT_EQ(TotalCrossSectionNm2(t, 1000.0), t.totalNm2.back());
    EXPECT_EQ(SampleMu(t, 1000.0, 0.5), SampleMu(t, 300.0, 0.5));
  }
}

TEST(ElasticTables, TheFormulasAtOnePoint) {
  // Browning, copper at 0.05 keV (a grid energy): 3e-18 Z^1.7 / (E + 0.005 Z^1.7 E^0.5 + 7e-4 Z^2 / E^0.5).
  const double z17 = std::pow(29.0, 1.7);
  const double e = 0.05;
  EXPECT_NEAR(BrowningTable(29).totalNm2[0],
              3e-18 * z17 / (e + 0.005 * z17 * std::sqrt(e) + 0.0007 * 841 / std::sqrt(e)) * 1e14, 1e-15);
  // Screened Rutherford at 300 keV: the median of mu is alpha / (1 + alpha) ... / (1 + alpha - 0.5).
  const ElasticTable sr = ScreenedRutherfordTable(79);
  const double alpha = 3.4e-3 * std::pow(79.0, 0.67) / 300;
  EXPECT_NEAR(SampleMu(sr, 300, 0.5), alpha * 0.5 / (1 + alpha - 0.5), 1e-15);
  // Browning's large-angle share: gold at 1 keV scatters beyond 90 degrees (mu > 1/2) with probability
  // p (1 - F_R(1/2)) + (1 - p) / 2, F_R the screened Rutherford part with alpha = 7e-3 / E.
  const ElasticTable b = BrowningTable(79);
  const double r = 300 * std::pow(1.0, 1 - 79.0 / 2000) / 79 + 79.0 * 79 * 79 / 3e5;
  const double p = r / (1 + r);
  const double a = 7e-3;
  const double beyond = p * (1 - (1 + a) * 0.5 / (a + 0.5)) + (1 - p) * 0.5;
  int n = 0;
  for (int i = 0; i < 100000; ++i) n += SampleMu(b, 1.0, (i + 0.5) / 100000) > 0.5 ? 1 : 0;
  // 1 keV lies between two grid energies: the quantiles there are interpolated in ln E.
  EXPECT_NEAR(n / 100000.0, beyond, 0.002);
}

TEST(ElasticTables, TheTransportCrossSectionOfTheSampling) {
  // The mean of mu over u (sampled on a fine grid) against the screened Rutherford form's exact
  // alpha ((1 + alpha) ln(1 + 1 / alpha) - 1): the forward peak of carbon at 30 and 300 keV, the steepest
  // the tables meet, decided by the last slice up to mu = 1.
  // (A straight last slice would be 0.3 % and 6.5 % off.)
  const ElasticTable carbon = ScreenedRutherfordTable(6);
  struct Case {
    double energyKev;
    double tolerance;
  };
  for (const Case c : {Case{30.0, 0.002}, Case{300.0, 0.01}}) {
    const double alpha = 3.4e-3 * std::pow(6.0, 0.67) / c.energyKev;
    const double exact = alpha * ((1 + alpha) * std::log(1 + 1 / alpha) - 1);
    constexpr int kSteps = 4000000;
    double sum = 0.0;
    for (int i = 0; i < kSteps; ++i) sum += SampleMu(carbon, c.energyKev, (i + 0.5) / kSteps);
    EXPECT_NEAR(sum / kSteps / exact, 1.0, c.tolerance) << c.energyKev;
  }
}

TEST(Rotation, KeepsTheAngleAndTheLength) {
  struct Case {
    double cx, cy, cz;
  };
  const double r = 1 / std::sqrt(3.0);
  constexpr double kTheta[] = {1e-6, 0.3, 1.5, 3.1};
  const Case cases[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {r, -r, r}, {0.6, 0.0, -0.8}, {1e-11, 0, 1}};
  for (const Case& c : cases) {
    for (const double theta : kTheta) {
      for (const double phi : {0.0, 1.0, 4.0}) {
        double x = c.cx;
        double y = c.cy;
        double z = c.cz;
        RotateUnitDirection(x, y, z, std::cos(theta), std::sin(theta), phi);
        EXPECT_NEAR(x * x + y * y + z * z, 1.0, 1e-15);
        EXPECT_NEAR(x * c.cx + y * c.cy + z * c.cz, std::cos(theta), 1e-9) << c.cx << " " << theta;
      }
    }
  }
}

TEST(ResearchWalk, DirectionsStayUnitVectors) {
  const Walked run = Walk(Stack({{Material("Au"), kSubstrate}}, 20, 30, 10), 300, 5);
  for (const ResearchElectron& e : run.ends) {
    EXPECT_NEAR(std::sqrt(e.cx * e.cx + e.cy * e.cy + e.cz * e.cz), 1.0, 1e-12);
    EXPECT_GT(e.events, 0);
  }
}

TEST(ResearchWalk, ALayerSplitInTwoGivesTheSameElectrons) {
  // A substrate under a layer of itself, and a film cut in two.
  ExpectSameElectrons(Walk(Stack({{Material("Cu"), 100.0}, {Material("CU"), kSubstrate}}, 15, 20), 500, 9),
                      Walk(Stack({{Material("Cu"), kSubstrate}}, 15, 20), 500, 9));
  const Walked split = Walk(Stack({{Material("Au"), 20.0}, {Material("Au"), 30.0}}, 100), 500, 3);
  ExpectSameElectrons(split, Walk(Stack({{Material("Au"), 50.0}}, 100), 500, 3));
  int transmitted = 0;
  for (const ResearchElectron& e : split.ends)
    transmitted += e.outcome == ResearchOutcome::Transmitted ? 1 : 0;
  EXPECT_GT(transmitted, 400);
  // A different density is another material.
  const Walked denser = Walk(Stack({{Material("Au", 19.0), 20.0}, {Material("Au"), 30.0}}, 100), 500, 3);
  EXPECT_NE(denser.ends[0].x, split.ends[0].x);
}

TEST(ResearchWalk, ACompoundOfOneElementIsTheElement) {
  const Walked element = Walk(Stack({{Material("Fe"), kSubstrate}}, 10), 300, 4);
  for (const char* text : {"Fe2", "Fe1.0", "(Fe)3"}) {
    ExpectSameElectrons(Walk(Stack({{Material(text), kSubstrate}}, 10), 300, 4), element);
  }
}

TEST(ResearchWalk, EnergyIsConserved) {
  // What the electrons carried out plus what they left in the specimen is what the beam brought in
  // (each deposit rounded to 2^-20 keV).
  for (const double thickness : {30.0, kSubstrate}) {
    const ResearchModel model = Stack({{Material("SiO2", 2.2), 20.0}, {Material("Au"), thickness}}, 20, 30);
    DepthDose dose = model.EmptyDose();
    const Walked run = Walk(model, 200, 11, &dose);
    double out = 0.0;
    for (const ResearchElectron& e : run.ends) {
      if (e.outcome != ResearchOutcome::Absorbed) out += e.energyKev;
    }
    double deposited = 0.0;
    for (std::size_t i = 0; i < dose.units.size(); ++i) deposited += dose.Kev(i);
    EXPECT_NEAR(deposited + out, 200 * 20.0, 1e-3) << thickness;
    EXPECT_GT(deposited, 0.0);
  }
}

TEST(ResearchWalk, PathsStayInsideAndEndOnTheSurfaceTheyLeave) {
  const ResearchModel model = Stack({{Material("Cu"), 200.0}}, 10, 60);
  const Walked run = Walk(model, 200, 2);
  for (std::size_t i = 2; i < run.points.size(); i += 3) {
    EXPECT_GE(run.points[i], 0.0);
    EXPECT_LE(run.points[i], 200.0);
  }
  for (const ResearchElectron& e : run.ends) {
    if (e.outcome == ResearchOutcome::Backscattered) {
      EXPECT_EQ(e.z, 0.0);
      EXPECT_LT(e.cz, 0.0);
    } else if (e.outcome == ResearchOutcome::Transmitted) {
      EXPECT_EQ(e.z, 200.0);
      EXPECT_GT(e.cz, 0.0);
    } else {
      EXPECT_EQ(e.energyKev, kDefaultCutoffKev);
    }
    EXPECT_LE(e.energyKev, 10.0);
    EXPECT_GE(e.deepestNm, e.z);
  }
}

TEST(ResearchWalk, BeamSpotHasItsWidth) {
  // FWHM 100 nm: sigma 42.47 nm across the beam; on a 60-degree tilt twice that along x.
  const Walked run = Walk(Stack({{Material("C"), kSubstrate}}, 5, 60, 100), 4000, 8);
  double sxx = 0.0;
  double syy = 0.0;
  for (const ResearchElectron& e : run.ends) {
    sxx += e.entryX * e.entryX;
    syy += e.entryY * e.entryY;
  }
  const double sigma = 100 / (2 * std::sqrt(2 * std::log(2.0)));
  // The sample variance of 4000 normal values: relative standard error (2 / 4000)^0.5 = 2.2 %; 4 sigma.
  EXPECT_NEAR(std::sqrt(syy / 4000) / sigma, 1.0, 0.045);
  EXPECT_NEAR(std::sqrt(sxx / 4000) / sigma, 2.0, 0.09);
}

TEST(ResearchWalk, BackscatterAgainstFixedSeedReferences) {
  // 200000 electrons at 20 keV, seed 1 (emcsim sample): copper 0.3080 +- 0.0010 with Browning's cross
  // sections, copper 0.2985 +- 0.0010 and gold 0.4812 +- 0.0011 with the Mott tables (sampled by the
  // curve through their levels). 4000 electrons of another seed must lie within 4 combined standard
  // errors of them.
  struct Case {
    const char* element;
    ElasticModel elastic;
    double eta;
    double error;
  };
  const Case cases[] = {{"Cu", ElasticModel::Browning, 0.30795, 0.00103},
                        {"Cu", ElasticModel::Mott, 0.29851, 0.00102},
                        {"Au", ElasticModel::Mott, 0.48122, 0.00112}};
  for (const Case& c : cases) {
    ResearchConditions conditions;
    conditions.energyKev = 20;
    const ResearchModel model =
        BuildResearchModel({{Material(c.element), kSubstrate}}, conditions, c.elastic, ElasticTableOf);
    const Walked run = Walk(model, 4000, 77);
    int backscattered = 0;
    for (const ResearchElectron& e : run.ends)
      backscattered += e.outcome == ResearchOutcome::Backscattered ? 1 : 0;
    const double eta = backscattered / 4000.0;
    EXPECT_NEAR(eta, c.eta, 4 * std::sqrt(c.eta * (1 - c.eta) / 4000 + c.error * c.error)) << c.element;
  }
}

TEST(ResearchWalk, GoldOnCarbonLiesBetweenCarbonAndGold) {
  const auto eta = [](std::vector<Layer> layers) {
    const Walked run = Walk(Stack(std::move(layers), 10), 3000, 21);
    int n = 0;
    for (const ResearchElectron& e : run.ends) n += e.outcome == ResearchOutcome::Backscattered ? 1 : 0;
    return n / 3000.0;
  };
  const double carbon = eta({{Material("C"), kSubstrate}});
  const double gold = eta({{Material("Au"), kSubstrate}});
  const double thin = eta({{Material("Au"), 5.0}, {Material("C"), kSubstrate}});
  const double thick = eta({{Material("Au"), 100.0}, {Material("C"), kSubstrate}});
  // Standard errors below 0.01 each: the steps are many of them.
  EXPECT_GT(thin, carbon + 0.05);
  EXPECT_LT(thin, thick - 0.05);
  EXPECT_NEAR(thick, gold, 0.04);
}

}  // namespace
}  // namespace emc::models
