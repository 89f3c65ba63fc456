// The research model's materials and energy loss: the material forms, the element data, the loss laws.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "models/compound.h"
#include "models/element_data.h"
#include "models/energy_loss.h"

namespace emc::models {
namespace {

TEST(ElementData, EveryElementOnceInOrderWithAWeight) {
  for (int z = 1; z <= kLastElement; ++z) {
    const ElementData& e = ElementOf(z);
    EXPECT_EQ(e.atomicNumber, z);
    EXPECT_GT(e.atomicWeight, z) << e.symbol;  // every nucleus but hydrogen has neutrons; H is 1.008
    if (z > 1) {
      EXPECT_GT(e.atomicWeight, ElementOf(z - 1).atomicWeight - 1.5) << e.symbol;
    }
    ASSERT_TRUE(FindSymbol(e.symbol)) << e.symbol;
    EXPECT_EQ(FindSymbol(e.symbol)->atomicNumber, z);
  }
  EXPECT_FALSE(FindSymbol("CU"));
  EXPECT_EQ(FindSymbolAnyCase("cU")->atomicNumber, 29);
  EXPECT_EQ(ElementOf(79).atomicWeight, 196.97);
  EXPECT_EQ(ElementOf(29).densityGcm3, 8.96);
}

TEST(Materials, FormsAndMassFractions) {
  struct Case {
    const char* text;
    std::vector<std::pair<int, double>> fractions;  // Z, mass fraction
  };
  const double si = 28.085 / (28.085 + 2 * 15.999);
  const double caOh2 = 40.078 + 2 * (15.999 + 1.008);
  const Case cases[] = {
      {"CU", {{29, 1.0}}},
      {"au", {{79, 1.0}}},
      {"Fe2", {{26, 1.0}}},
      {"Fe1.0", {{26, 1.0}}},
      {"SiO2", {{8, 1 - si}, {14, si}}},
      {"OSi0.5", {{8, 2 * 15.999 / (2 * 15.999 + 28.085)}, {14, 28.085 / (2 * 15.999 + 28.085)}}},
      {"Fe0.7Cr0.2Ni0.1", {{24, 0.2}, {26, 0.7}, {28, 0.1}}},
      {"Ca(OH)2", {{1, 2 * 1.008 / caOh2}, {8, 2 * 15.999 / caOh2}, {20, 40.078 / caOh2}}},
      {"CH3COOH",
       {{1, 4 * 1.008 / (2 * 12.011 + 4 * 1.008 + 2 * 15.999)},
        {6, 2 * 12.011 / (2 * 12.011 + 4 * 1.008 + 2 * 15.999)},
        {8, 2 * 15.999 / (2 * 12.011 + 4 * 1.008 + 2 * 15.999)}}},
      // Decimal counts that do not add up to 1 are atoms.
      {"Si0.5Ge0.25",
       {{14, 0.5 * 28.085 / (0.5 * 28.085 + 0.25 * 72.630)},
        {32, 0.25 * 72.630 / (0.5 * 28.085 + 0.25 * 72.630)}}},
  };
  for (const Case& c : cases) {
    const MaterialParse p = ParseMaterial(c.text, 2.0);
    ASSERT_TRUE(p.compound) << c.text << ": " << p.error;
    ASSERT_EQ(p.compound->constituents.size(), c.fractions.size()) << c.text;
    for (std::size_t i = 0; i < c.fractions.size(); ++i) {
      EXPECT_EQ(p.compound->constituents[i].atomicNumber, c.fractions[i].first) << c.text;
      EXPECT_NEAR(p.compound->constituents[i].massFraction, c.fractions[i].second, 1e-12) << c.text;
    }
  }
}

TEST(Materials, OneElementInAnyFormIsTheElementExactly) {
  const Compound fe = *ParseMaterial("Fe", std::nullopt).compound;
  for (const char* text : {"FE", "fe", "Fe3", "Fe0.5Fe0.5", "(Fe)2", "Fe1.0"}) {
    const MaterialParse p = ParseMaterial(text, std::nullopt);
    ASSERT_TRUE(p.compound) << text << ": " << p.error;
    ASSERT_EQ(p.compound->constituents.size(), 1u) << text;
    EXPECT_EQ(p.compound->constituents[0].massFraction, 1.0) << text;
    EXPECT_EQ(p.compound->densityGcm3, 7.874) << text;
    EXPECT_EQ(p.compound->AtomsPerNm3(0), fe.AtomsPerNm3(0)) << text;
    EXPECT_EQ(stoppingPower(7.5, *p.compound), stoppingPower(7.5, fe)) << text;
  }
  // 7.874 g/cm^3 of iron: 84.9 atoms per nm^3.
  EXPECT_NEAR(fe.AtomsPerNm3(0), 7.874 * 6.02214076e23 / 55.845 * 1e-21, 1e-12);
}

TEST(Materials, BadTextsAndDensitiesSayWhy) {
  struct Case {
    const char* text;
    std::optional<double> density;
    const char* says;
  };
  const Case cases[] = {
      {"", 1.0, "empty"},
      {"Xx2", 1.0, "unknown element symbol 'Xx'"},
      {"Sx2", 1.0, "unknown element symbol 'Sx'"},
      {"SiO0", 1.0, "counts are above 0"},
      {"Si(O2", 1.0, "not closed"},
      {"Si)O", 1.0, "unexpected ')'"},
      {"()2", 1.0, "empty group"},
      {"Si-O", 1.0, "unexpected '-'"},
      {"2Si", 1.0, "unexpected '2'"},
      {"SiO.", 1.0, "lone '.'"},
      {"SiO2", std::nullopt, "needs a density"},
      {"He", std::nullopt, "no density is known"},
      {"Cu", 0.0, "above 0"},
      {"Cu", -1.0, "above 0"},
      {"Cu", std::nan(""), "above 0"},
      {"((((((((((Si))))))))))", 1.0, "nested"},
      {"Si999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999",
       1.0, "above 0"},
  };
  for (const Case& c : cases) {
    const MaterialParse p = ParseMaterial(c.text, c.density);
    EXPECT_FALSE(p.compound) << c.text;
    EXPECT_NE(p.error.find(c.says), std::string::npos) << c.text << ": " << p.error;
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << c.text;
  }
  // A given density serves an element without one.
  EXPECT_TRUE(ParseMaterial("He", 0.125).compound);
}

TEST(EnergyLoss, JoyLuoByHand) {
  // 78500 Z / (A E) ln(1.166 (E + k J) / J), J = (9.76 Z + 58.5 Z^-0.19) eV, k = 0.731 + 0.0688 log10 Z,
  // worked out separately in double precision.
  struct Case {
    int z;
    double a;
    double energyKev;
    double expected;
  };
  constexpr Case kCases[] = {
      {29, 63.546, 20.0, 7739.837180742366},
      {79, 196.97, 1.0, 28448.433837358803},
      {6, 12.011, 0.1, 286940.1764600556},
  };
  for (const Case& c : kCases) {
    EXPECT_NEAR(JoyLuoStoppingPower(c.energyKev, c.z, c.a), c.expected, c.expected * 1e-13) << c.z;
  }
  // Positive where the plain Bethe law has long turned negative (below J / 1.166 = 0.68 keV for gold).
  for (double e = 0.05; e < 1.0; e += 0.05) EXPECT_GT(JoyLuoStoppingPower(e, 79, 196.97), 0.0) << e;
}

TEST(EnergyLoss, RelativisticBetheByHand) {
  // Copper at 100 keV, the collision stopping power of Rohrlich and Carlson worked out separately; NIST's
  // ESTAR gives 2.70 MeV cm^2/g there.
  EXPECT_NEAR(RelativisticStoppingPower(100.0, 29, 63.546), 2715.8986730131533, 2715.9 * 1e-13);
}

TEST(EnergyLoss, TheWalksLawIsJoyLuoLowAndRelativisticBetheHigh) {
  for (const int z : {6, 29, 79}) {
    const double a = ElementOf(z).atomicWeight;
    // Below a few keV the relativistic factors are 1 to within 1 %: the law is Joy-Luo's.
    for (const double e : {0.05, 0.2, 1.0, 3.0}) {
      EXPECT_NEAR(ElementStoppingPower(e, z, a) / JoyLuoStoppingPower(e, z, a), 1.0, 0.01) << z << " " << e;
    }
    // From 50 keV up k J / E is negligible: the law is the relativistic Bethe form.
    for (const double e : {50.0, 100.0, 300.0}) {
      EXPECT_NEAR(ElementStoppingPower(e, z, a) / RelativisticStoppingPower(e, z, a), 1.0, 0.005)
          << z << " " << e;
    }
    // Falling smoothly above its peak: no step anywhere from 1 to 300 keV.
    double previous = ElementStoppingPower(1.0, z, a);
    for (double e = 1.01; e < 300; e *= 1.01) {
      const double s = ElementStoppingPower(e, z, a);
      EXPECT_LT(s, previous) << z << " " << e;
      EXPECT_GT(s, previous * 0.985) << z << " " << e;
      previous = s;
    }
  }
}

TEST(EnergyLoss, BraggAdditivity) {
  const Compound sio2 = *ParseMaterial("SiO2", 2.2).compound;
  const double si = sio2.constituents[1].massFraction;
  for (const double e : {0.3, 5.0, 80.0}) {
    const double expected =
        (1 - si) * ElementStoppingPower(e, 8, 15.999) + si * ElementStoppingPower(e, 14, 28.085);
    EXPECT_NEAR(stoppingPower(e, sio2), expected, expected * 1e-14) << e;
  }
}

}  // namespace
}  // namespace emc::models
