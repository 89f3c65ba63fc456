// emcsim sample end to end: the electron log, thread counts, shards, the layer and material forms, the
// JSON it writes, the inputs it refuses, and the walk in lanes (--fast).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/process_support.h"
#include "batch/tracks_svg.h"
#include "models/fast_walk.h"
#include "platform/png.h"

namespace emc::batch {
namespace {

namespace fs = std::filesystem;
using testing::FreshFolder;
using testing::Process;
using testing::ReadText;
using testing::RunEmcsim;

// Quick runs: few electrons at 10 keV.
const std::string kQuick = "--energy 10 --electrons 3000 --seed 5 --no-timing";

// Splits at every comma and knows no quoting. An empty cell in the middle is kept, but one at the
// end of a line is lost: "a,,b" gives three cells, "a," gives one.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    std::string cell;
    while (std::getline(cellsIn, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// In SiO2::2.2 the empty middle field leaves the thickness out, which makes the layer a substrate,
// and 2.2 is its density.
TEST(Sample, ElectronLogDirectionsAreUnitVectors) {
  const fs::path dir = FreshFolder("sample-log");
  const std::string log = (dir / "log.csv").string();
  const Process p = RunEmcsim("sample --layer Au:40 --layer SiO2::2.2 --tilt 50 --beam-fwhm 20 " + kQuick +
                              " --electron-log " + log + " --electron-log-count 2000");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  const auto rows = CsvRows(ReadText(log));
  // 2000 of the 3000 electrons are asked for, plus the header line.
  ASSERT_EQ(rows.size(), 2001u);
  // Ties the column numbers used below to the header, so a moved column fails here and not as a
  // puzzling number.
  ASSERT_EQ(rows[0][6], "exitCx");
  // Backscattered, transmitted, absorbed. The middle count stays 0, since nothing passes through a
  // substrate, and the loop accepts no third outcome.
  int outcomes[3] = {0, 0, 0};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const double cx = std::stod(rows[i][6]);
    const double cy = std::stod(rows[i][7]);
    const double cz = std::stod(rows[i][8]);
    EXPECT_NEAR(std::sqrt(cx * cx + cy * cy + cz * cz), 1.0, 1e-12) << "row " << i;
    // Electrons are numbered from 0 and row 0 is the header, so row 1 holds electron 0.
    EXPECT_EQ(rows[i][0], std::to_string(i - 1));
    const std::string& outcome = rows[i][1];
    if (outcome == "backscattered") {
      ++outcomes[0];
      EXPECT_EQ(std::stod(rows[i][5]), 0.0);  // exitZ on the top surface
      // Depth grows into the sample, so an electron that leaves through the top moves towards
      // negative z.
      EXPECT_LT(cz, 0.0);
    } else {
      ASSERT_EQ(outcome, "absorbed");
      ++outcomes[2];
    }
  }
  // Makes sure that both branches of the loop have really been tested on a fair number of
  // electrons.
  EXPECT_GT(outcomes[0], 100);
  EXPECT_GT(outcomes[2], 100);
}

// Compares the whole text, so even a last digit that depended on which thread finished first would
// show. This needs --no-timing, as elapsed times differ from run to run.
TEST(Sample, TheSameResultForAnyThreadCount) {
  const std::string run = "sample --layer Cu:50 --layer C " + kQuick + " --format json --threads ";
  const Process one = RunEmcsim(run + "1");
  const Process many = RunEmcsim(run + "5");
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(one.out, many.out);
}

TEST(Sample, ShardsMergeIntoTheWholeRunByteForByte) {
  const fs::path dir = FreshFolder("sample-shards");
  const std::string run =
      "sample --layer Au:10,30 --layer C --energy 10,20 --electrons 5000 --seed 2 "
      "--no-timing --format json --bse-detector 20:70:2:20 --transmitted-detector 0:30";
  // Two thicknesses at two energies are four runs in one output, so the merge also has to match
  // each part to its own run.
  const Process whole = RunEmcsim(run);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  std::string files;
  // A range is the first chunk and a count. With 1024 electrons a chunk, 5000 electrons make five
  // chunks: 2:3 takes chunks 2 to 4 and 0:2 takes 0 and 1. The later range comes first, so the
  // merge cannot rely on the order of its files.
  for (const char* chunks : {"2:3", "0:2"}) {
    const Process shard = RunEmcsim(run + " --chunks " + chunks);
    ASSERT_EQ(shard.exitCode, 0) << shard.err;
    // The first digit of the range names the file, which gives shard-2.json and shard-0.json.
    const fs::path file = dir / (std::string("shard-") + chunks[0] + ".json");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // merge reads it.
    std::ofstream(file) << shard.out;
    files += " " + file.string();
  }
  const Process merged = RunEmcsim("merge" + files + " --no-timing");
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.out, whole.out);
  // Two shards of the same chunks, and a shard of another run, are refused.
  const Process twice = RunEmcsim("merge" + files + files + " --no-timing");
  EXPECT_EQ(twice.exitCode, 2);
  EXPECT_NE(twice.err.find("both hold"), std::string::npos) << twice.err;
  // The same command but for seed 3 in place of 2.
  const Process other = RunEmcsim(
      "sample --layer Au:10,30 --layer C --energy 10,20 --electrons 5000 --seed 3 "
      "--no-timing --format json --bse-detector 20:70:2:20 --transmitted-detector "
      "0:30 --chunks 2:3");
  std::ofstream(dir / "other.json") << other.out;
  // The chunks 0:2 and 2:3 would fit together, so the seed is the only ground for refusal.
  const Process mismatched = RunEmcsim("merge " + (dir / "shard-0.json").string() + " " +
                                       (dir / "other.json").string() + " --no-timing");
  EXPECT_EQ(mismatched.exitCode, 2);
  EXPECT_NE(mismatched.err.find("its seed is not the same"), std::string::npos) << mismatched.err;
  // A shard edited, or seeded by another scheme, is refused with one line.
  struct Edit {
    // The text to replace in the shard, what replaces it, and a part of the message expected in
    // return.
    const char* from;
    const char* to;
    const char* says;
  };
  // The third edit breaks a sum: chunks 2 to 4 hold 1024 + 1024 + 904 = 2952 electrons, so a shard
  // that claims 2900 contradicts its own range.
  constexpr Edit kEdits[] = {{"\"seedScheme\": \"splitmix64\"", "\"seedScheme\": \"plus\"", "another scheme"},
                             {"\"tilt\": 0.0", "\"tilt\": 95.0", "tilt is out of range"},
                             {"\"electrons\": 2952", "\"electrons\": 2900", "not those of its chunks"}};
  for (const Edit& e : kEdits) {
    // Each edit starts again from the untouched shard, so only one thing is wrong at a time.
    std::string text = ReadText(dir / "shard-2.json");
    const std::size_t at = text.find(e.from);
    // If the JSON's wording or spacing changes, the test stops here; replacing at npos would
    // throw.
    ASSERT_NE(at, std::string::npos) << e.from;
    text.replace(at, std::string(e.from).size(), e.to);
    std::ofstream(dir / "edited.json") << text;
    const Process edited =
        RunEmcsim("merge " + (dir / "shard-0.json").string() + " " + (dir / "edited.json").string());
    EXPECT_EQ(edited.exitCode, 2) << e.to;
    EXPECT_NE(edited.err.find(e.says), std::string::npos) << edited.err;
    // The first line break is also the last character, so the message is one line.
    EXPECT_EQ(edited.err.find('\n'), edited.err.size() - 1) << edited.err;
  }
}

TEST(Sample, ALayerOverItsOwnMaterialAndAOneElementCompoundChangeNoElectron) {
  const fs::path dir = FreshFolder("sample-same");
  // Runs one set of layers and returns its electron log as text. Everything else is fixed, the
  // seed included, so two logs can differ only through the layers.
  const auto log = [&](const std::string& layers, const std::string& name) {
    const std::string file = (dir / name).string();
    const Process p = RunEmcsim("sample " + layers + " " + kQuick + " --electron-log " + file);
    // An ASSERT returns without a value and cannot stand in a lambda that returns a string. A
    // failed run is still recorded, and the test goes on.
    EXPECT_EQ(p.exitCode, 0) << p.err;
    return ReadText(file);
  };
  const std::string bulk = log("--layer FE", "bulk.csv");
  // Without this, runs that all failed to write a log would compare equal as empty strings.
  ASSERT_FALSE(bulk.empty());
  // Crossing from iron into iron must not disturb the walk: one extra random number at the
  // boundary would change every later step of that electron.
  EXPECT_EQ(log("--layer Fe:120 --layer Fe", "split.csv"), bulk);
  // Fe2 is a compound of one element, so its share is 1 whatever the count.
  EXPECT_EQ(log("--layer Fe2", "formula.csv"), bulk);
  // A decimal amount is read as a mass fraction. The density is written out here, and it has to
  // act exactly as the one used for plain Fe.
  EXPECT_EQ(log("--layer Fe1.0::7.874", "fraction.csv"), bulk);
}

TEST(Sample, JsonHoldsTheFiguresTheLayersAndThePhysics) {
  // A single layer with a thickness is a free film, so electrons can leave through the bottom as
  // well.
  const Process p = RunEmcsim(
      "sample --layer Fe0.7Cr0.2Ni0.1:50:7.9 --energy 30 --electrons 2000 --seed 1 "
      "--no-timing --format json --cutoff 1");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  const nlohmann::json j = nlohmann::json::parse(p.out);
  const nlohmann::json& run = j.at("runs").at(0);
  double sum = 0.0;
  for (const char* key : {"backscatterCoefficient", "transmittedFraction", "absorbedFraction"}) {
    ASSERT_TRUE(run.contains(key)) << key;
    ASSERT_TRUE(run.contains(std::string(key) + "Error")) << key;
    sum += run.at(key).get<double>();
  }
  // Each electron ends in exactly one of the three ways, so the fractions add up to 1 but for
  // rounding.
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // 50 nm is thin for 30 keV electrons, so more than half must pass through.
  EXPECT_GT(run.at("transmittedFraction").get<double>(), 0.5);
  const nlohmann::json& layer = run.at("layers").at(0);
  EXPECT_EQ(layer.at("formula"), "Fe0.7Cr0.2Ni0.1");
  EXPECT_EQ(layer.at("massFractions").at("Cr"), 0.2);
  EXPECT_EQ(layer.at("density"), 7.9);
  EXPECT_EQ(layer.at("thicknessNm"), 50.0);
  // No --elastic was given, so this also shows that the default model is written to the output.
  EXPECT_EQ(run.at("physics").at("elastic"), "mott");
  EXPECT_EQ(run.at("physics").at("cutoff"), 1.0);
  EXPECT_TRUE(run.at("physics").contains("energyLoss"));
  EXPECT_EQ(run.at("depthDose").at(0).at("kevPerNmPerElectron").size(), 100u);
  EXPECT_EQ(run.at("distributions").at("backscatterEnergy").at("counts").size(), 100u);
}

TEST(Sample, BadInputsAreOneLineAndExitTwo) {
  struct Case {
    const char* arguments;
    // A fragment that singles out the reason, so the rest of the message can be reworded freely.
    const char* says;
  };
  // Several cases sit right on a limit. A cutoff of 10 equals the beam energy, a tilt of 90 is one
  // past the largest allowed, and 2048 electrons are two chunks numbered 0 and 1, so 2:1 starts
  // just past the end. Two substrates fail because nothing can lie below a layer without a
  // thickness.
  constexpr Case kCases[] = {
      {"--layer Xq2 --energy 10", "unknown element symbol 'Xq'"},
      {"--layer SiO2 --energy 10", "needs a density"},
      {"--layer SiO2::-1 --energy 10", "density must be above 0"},
      {"--layer SiO2::abc --energy 10", "must be a number"},
      {"--layer Cu:0 --energy 10", "thickness must be above 0"},
      {"--layer Cu:10:8:9 --energy 10", "MATERIAL[:THICKNESS_NM][:DENSITY]"},
      {"--layer Cu --layer Au --energy 10", "only the last layer may be a substrate"},
      {"--layer Cu:1,2 --layer Au:3,4 --energy 10", "only one --layer"},
      {"--layer Cu:5,5 --energy 10", "twice"},
      {"--layer Cu --energy 0", "--energy must be 0.1 to 300"},
      {"--layer Cu --energy 10 --tilt 90", "--tilt must be 0 to 89"},
      {"--layer Cu --energy 10 --cutoff 10", "--cutoff"},
      {"--layer Cu --energy 10 --cutoff 0.01", "--cutoff"},
      {"--layer Cu --energy 10 --beam-fwhm -1", "--beam-fwhm"},
      {"--layer Cu --energy 10 --bse-detector 60:20", "0 <= MIN < MAX <= 90"},
      {"--layer Cu --energy 10 --bse-detector 10:95", "0 <= MIN < MAX <= 90"},
      {"--layer Cu --energy 10 --bse-detector 10:20:5:1", "0 <= EMIN < EMAX"},
      {"--layer Cu --energy 10 --bse-detector 10", "MIN:MAX[:EMIN:EMAX]"},
      {"--layer Cu --energy 10 --transmitted-detector 0:10:1:2", "MIN:MAX (degrees)"},
      {"--layer Cu --energy 10 --elastic nope", "--elastic"},
      {"--layer Cu --energy 10 --format xml", "--format"},
      {"--layer Cu --energy 10 --electrons 2048 --chunks 2:1", "within the run's 2 chunks"},
      {"--layer Cu --energy 10 --precision 0.1 --chunks 0:1", "cannot be combined"},
      {"--layer Cu --energy 10 --tracks t.gif", "--tracks must name a .svg or .png file"},
      {"--layer Cu --energy 10 --chart c.gif", "--chart must name a .png, .svg or .pdf file"},
      {"--layer Cu --energy 10 --chart p.png --tracks p.png", "--chart must name a file of its own"},
      {"--layer Cu --energy 10 --track-count 5", "--track-count is for the --tracks picture"},
      {"--layer Cu --energy 10 --tracks t.svg --track-count 0", "--track-count must be 1 to 10^9"},
      {"--energy 10", "--layer"},
  };
  for (const Case& c : kCases) {
    const Process p = RunEmcsim(std::string("sample ") + c.arguments);
    EXPECT_EQ(p.exitCode, 2) << c.arguments;
    EXPECT_NE(p.err.find(c.says), std::string::npos) << c.arguments << ": " << p.err;
    // An empty message would pass this check as well, since npos equals 0 - 1; the search above
    // excludes it.
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << c.arguments << ": " << p.err;
    // Nothing may reach standard output, where a script reading results would take it for data.
    EXPECT_TRUE(p.out.empty()) << c.arguments;
  }
}

TEST(Sample, SweepsNameTheirFilesAndPlot) {
  const fs::path dir = FreshFolder("sample-sweep");
  const Process p = RunEmcsim(
      "sample --layer C:20,200 --energy 5 --tilt 0,40 --electrons 500 --seed 1 "
      "--no-timing --format csv --tracks " +
      (dir / "t.svg").string() + " --track-count 20 --plot " + (dir / "p.svg").string());
  ASSERT_EQ(p.exitCode, 0) << p.err;
  // Two thicknesses at two tilts are four runs, plus the header line.
  EXPECT_EQ(CsvRows(p.out).size(), 5u);
  for (const char* name :
       {"t-5kev-20nm.svg", "t-5kev-40deg-20nm.svg", "t-5kev-200nm.svg", "t-5kev-40deg-200nm.svg"}) {
    // The names carry energy, tilt and thickness, but a tilt of 0 is left out: the untilted 20 nm
    // run is t-5kev-20nm.svg.
    const std::string svg = ReadText(dir / name);
    EXPECT_NE(svg.find("<polyline class=\""), std::string::npos) << name;
  }
  // The plot sums up the whole sweep, so it is one file under the name given, without a tag.
  EXPECT_NE(ReadText(dir / "p.svg").find("<svg"), std::string::npos);
}

// --fast walks the Mott runs in lanes: the JSON says so, the figures are those of the exact walk (the
// same engines end nearly every electron alike), the same bytes for any thread count and for four lanes
// as for eight (but the figure of the width), a log from the lanes' electrons, and shards that merge
// into the whole run; a shard of the exact walk does not merge with one of the lanes. Browning's runs
// take the exact walk.
TEST(Sample, FastWalkInLanes) {
  if (!models::FastWalkAvailable()) GTEST_SKIP() << "this processor lacks AVX2 or FMA: no lanes here";
  const fs::path dir = FreshFolder("sample-fast");
  const std::string run =
      "sample --layer Au:20 --layer C --energy 10 --tilt 20 --electrons 5000 --seed 9 --no-timing "
      "--format json";
  const Process exact = RunEmcsim(run);
  // This run also writes a log, and its output must still equal that of the run without one.
  const Process fast = RunEmcsim(run + " --fast --threads 1 --electron-log " + (dir / "log.csv").string());
  const Process many = RunEmcsim(run + " --fast --threads 5");
  ::setenv("EMCSIM_FAST_LANES", "4", 1);
  // The child process inherits the variable. It is removed again right afterwards, so the later
  // runs use the processor's own width.
  const Process four = RunEmcsim(run + " --fast --threads 3");
  ::unsetenv("EMCSIM_FAST_LANES");
  ASSERT_EQ(fast.exitCode, 0) << fast.err;
  ASSERT_EQ(four.exitCode, 0) << four.err;
  EXPECT_EQ(fast.out, many.out);
  const auto first = [](const Process& p) { return nlohmann::json::parse(p.out)["runs"][0]; };
  nlohmann::json a = first(fast);
  nlohmann::json b = first(four);
  const nlohmann::json e = first(exact);
  EXPECT_EQ(a["mode"], "fast");
  // Asked in this process after the variable has been removed, so it gives the width that the run
  // without the variable had.
  EXPECT_EQ(a["lanes"], models::FastLanesAvailable());
  EXPECT_EQ(b["lanes"], 4);
  EXPECT_EQ(e["mode"], "exact");
  EXPECT_FALSE(e.contains("lanes"));
  // The width is the one figure that may differ; with it gone, the rest has to agree as text.
  a.erase("lanes");
  b.erase("lanes");
  EXPECT_EQ(a.dump(), b.dump());
  for (const char* figure : {"backscatterCoefficient", "absorbedFraction"}) {
    // 0.002 of 5000 electrons is 10 electrons, which leaves room for the few that end differently
    // in lanes.
    EXPECT_NEAR(a[figure].get<double>(), e[figure].get<double>(), 0.002) << figure;
  }
  // A header and all 5000 electrons, so no lane dropped one when it was refilled or ran out.
  EXPECT_EQ(CsvRows(ReadText(dir / "log.csv")).size(), 5001u);
  // Shards of the lanes merge into their whole run; with an exact shard they are refused.
  const Process shard0 = RunEmcsim(run + " --fast --chunks 0:2");
  // Chunks 0 and 1 in one shard and 2 to 4 in the other make up the five chunks of 5000 electrons.
  const Process shard2 = RunEmcsim(run + " --fast --chunks 2:3");
  // Covers the same chunks as the second fast shard, so the mode is all that can keep it from
  // merging.
  const Process exact2 = RunEmcsim(run + " --chunks 2:3");
  std::ofstream(dir / "s0.json") << shard0.out;
  std::ofstream(dir / "s2.json") << shard2.out;
  std::ofstream(dir / "e2.json") << exact2.out;
  const Process merged =
      RunEmcsim("merge " + (dir / "s0.json").string() + " " + (dir / "s2.json").string() + " --no-timing");
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.out, fast.out);
  const Process mixed =
      RunEmcsim("merge " + (dir / "s0.json").string() + " " + (dir / "e2.json").string() + " --no-timing");
  EXPECT_EQ(mixed.exitCode, 2);
  EXPECT_NE(mixed.err.find("its mode is not the same"), std::string::npos) << mixed.err;
  // Browning's tables are sampled from quantiles: the exact walk, whatever --fast says.
  const Process browning = RunEmcsim(run + " --elastic browning");
  const Process browningFast = RunEmcsim(run + " --elastic browning --fast");
  // The equality takes in the mode as well, so a run that asked for lanes but did not use them
  // must report the exact walk.
  EXPECT_EQ(browning.out, browningFast.out);
}

// Pixels of a picture whose colour is nearest each outcome's (red, green, blue) and clearly one of them.
struct OutcomePixels {
  long backscattered = 0, transmitted = 0, absorbed = 0;
};
// Each colour has to lead the other two channels by a margin, so greys count for nothing and a
// pixel counts at most once. (200, 40, 40) is red; (30, 130, 90) is green, as 130 exceeds 30 + 60
// and 90 + 30. The smaller margins between green and blue allow for shades that mix the two.
OutcomePixels CountOutcomePixels(const platform::RgbImage& image) {
  OutcomePixels n;
  for (const platform::Rgb& c : image.pixels) {
    const int r = c.r, g = c.g, b = c.b;
    if (r > g + 60 && r > b + 60) ++n.backscattered;
    if (g > r + 60 && g > b + 30) ++n.transmitted;
    if (b > r + 60 && b > g + 20) ++n.absorbed;
  }
  return n;
}

TEST(Sample, TracksAsPngAreTheSvgsPicture) {
  // The same electrons as the SVG, on the same page: the top surface where the SVG's transform puts
  // it, and paths in the colour of every outcome the legend counts (and of no other).
  const fs::path dir = FreshFolder("sample-tracks-png");
  // Over a carbon substrate no electron can be transmitted; through a free film of 100 nm of
  // silicon some are.
  const struct {
    const char* layers;
    bool transmits;
  } kCases[] = {{"--layer AU:20 --layer C", false}, {"--layer SI:100", true}};
  for (const auto& c : kCases) {
    // Both pictures come from the same command and seed, so they show the same 60 electrons.
    const std::string run = std::string("sample ") + c.layers + " " + kQuick + " --track-count 60";
    const Process png = RunEmcsim(run + " --tracks " + (dir / "t.png").string());
    const Process svg = RunEmcsim(run + " --tracks " + (dir / "t.svg").string());
    ASSERT_EQ(png.exitCode, 0) << png.err;
    ASSERT_EQ(svg.exitCode, 0) << svg.err;
    EXPECT_EQ(png.out, svg.out) << "the results do not depend on the picture";
    const std::optional<platform::RgbImage> image = platform::ReadPng((dir / "t.png").string());
    ASSERT_TRUE(image.has_value()) << c.layers;
    EXPECT_EQ(image->width, kTracksSvgWidth);
    EXPECT_EQ(image->height, kTracksSvgHeight);
    const std::string text = ReadText(dir / "t.svg");
    double originX = 0, originY = 0, scale = 0;
    const std::size_t at = text.find("<g id=\"paths\" transform=");
    ASSERT_NE(at, std::string::npos);
    // Takes the position from the SVG itself, so the check follows the layout when the margins
    // change.
    ASSERT_EQ(std::sscanf(text.c_str() + at, "<g id=\"paths\" transform=\"translate(%lf %lf) scale(%lf)",
                          &originX, &originY, &scale),
              3);
    // The top surface: a dark line across the page at the SVG's depth 0.
    const int row = static_cast<int>(std::lround(originY - 0.5));
    int dark = 0;
    // Leaves 40 pixels at each side, so the page's margins are not counted.
    for (int x = 40; x < kTracksSvgWidth - 40; ++x) {
      const platform::Rgb& p = image->pixels[static_cast<std::size_t>(row) * image->width + x];
      if (p.r < 160 && p.g < 160 && p.b < 160) ++dark;
    }
    // Width - 80 pixels are looked at, so fewer than 20 of them may be light, for instance where a
    // bright path crosses the line.
    EXPECT_GT(dark, kTracksSvgWidth - 100) << c.layers << ": the top surface at row " << row;
    const OutcomePixels pixels = CountOutcomePixels(*image);
    for (const auto& [outcome, count] :
         {std::pair{"backscattered", pixels.backscattered}, std::pair{"transmitted", pixels.transmitted},
          std::pair{"absorbed", pixels.absorbed}}) {
      // The SVG serves as the truth here: an outcome was drawn if at least one path carries its
      // class.
      const bool drawn = text.find("<polyline class=\"" + std::string(outcome) + "\"") != std::string::npos;
      // The legend's text is in the outcome's colour too: a path makes far more such pixels.
      EXPECT_EQ(count > 400, drawn) << c.layers << ": " << outcome << " " << count;
    }
    // Compares with what the sample itself must give, so it fails even if both pictures left out
    // the same paths.
    EXPECT_EQ(pixels.transmitted > 400, c.transmits) << c.layers;
  }
}

TEST(Sample, ChartsAreTheSpectraInEveryPlotFormatAndNamedPerRun) {
  const fs::path dir = FreshFolder("sample-chart");
  // A free film, so that both spectra have electrons to show.
  const Process one = RunEmcsim("sample --layer SI:100 " + kQuick + " --chart " + (dir / "c.png").string());
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const std::optional<platform::RgbImage> chart = platform::ReadPng((dir / "c.png").string());
  ASSERT_TRUE(chart.has_value());
  EXPECT_EQ(chart->width, 1200);
  EXPECT_EQ(chart->height, 800);
  // A free film: the transmitted spectrum (green) beside the backscattered one (red).
  const OutcomePixels pixels = CountOutcomePixels(*chart);
  EXPECT_GT(pixels.backscattered, 100);
  EXPECT_GT(pixels.transmitted, 100);
  // Two thicknesses at two energies give four charts and four track pictures. The two options use
  // different formats, so each has to keep its own extension behind the tag.
  const Process sweep = RunEmcsim(
      "sample --layer C:20,200 --energy 5,10 --electrons 400 --seed 1 --no-timing "
      "--chart " +
      (dir / "s.svg").string() + " --tracks " + (dir / "t.png").string());
  ASSERT_EQ(sweep.exitCode, 0) << sweep.err;
  for (const char* tag : {"-5kev-20nm", "-5kev-200nm", "-10kev-20nm", "-10kev-200nm"}) {
    EXPECT_NE(ReadText(dir / ("s" + std::string(tag) + ".svg")).find("<svg"), std::string::npos) << tag;
    EXPECT_TRUE(platform::ReadPng((dir / ("t" + std::string(tag) + ".png")).string()).has_value()) << tag;
  }
  const Process pdf = RunEmcsim("sample --layer CU " + kQuick + " --chart " + (dir / "c.pdf").string());
  ASSERT_EQ(pdf.exitCode, 0) << pdf.err;
  // A PDF begins with this mark; searching backwards from 0 accepts it only at the start.
  EXPECT_EQ(ReadText(dir / "c.pdf").rfind("%PDF-", 0), 0u);
}

TEST(Sample, APictureThatCannotBeWrittenIsOneLineAndExitCodeOne) {
  const fs::path dir = FreshFolder("sample-picture-fails");
  for (const std::string option : {"--chart", "--tracks"}) {
    // The folder in between is never made, so the file cannot be created although its name is
    // valid.
    const std::string file = (dir / "missing" / "p.png").string();
    const Process p = RunEmcsim("sample --layer CU " + kQuick + " " + option + " " + file);
    EXPECT_EQ(p.exitCode, 1) << option;
    // Each option has its own wording, and the message ends in the full path, so the user can tell
    // which of several outputs failed.
    EXPECT_NE(p.err.find("could not write the " +
                         std::string(option == "--chart" ? "chart " : "tracks picture ") + file),
              std::string::npos)
        << p.err;
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
  }
}

// Names only, folders included. Directory order is not specified, so a set is needed for two
// listings to compare equal.
std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Every output is checked before the first electron, as bulk and film check theirs: a file that cannot
// be written (also only one run's file of a sweep) is one line and exit 1, two outputs on one file one
// line and exit 2, each with nothing on standard output and no other file written. The electrons are
// enough that a run which went ahead would print its results (and write the good outputs) first.
TEST(Sample, AnOutputThatCannotBeWrittenIsRefusedBeforeTheFirstElectron) {
  const fs::path dir = FreshFolder("sample-outputs-checked");
  const fs::path missing = dir / "no-such-folder";
  // A folder under the output's name blocks the write even for root, whom file permissions would
  // not stop.
  fs::create_directories(dir / "log-10kev-40deg-200nm.csv");  // where the last run's log would go
  fs::create_directories(dir / "taken.svg");
  const std::string one = "sample --layer CU --energy 10 --electrons 20000 --seed 5 --no-timing ";
  // The runs go up to 40 degrees and 200 nm, so the blocked log above belongs to the last of them:
  // the check must go through the whole sweep before anything starts.
  const std::string sweep =
      "sample --layer C:20,200 --energy 10 --tilt 0,40 --electrons 20000 --seed 5 --no-timing ";
  // A second output that could be written. If the check came too late, or left a trial file
  // behind, it would show up in the folder.
  const std::string good = " --plot " + (dir / "p.svg").string();
  // When a whole folder is missing, the message names the first run's file, tag included. The last
  // two cases put two outputs on one file: one path hides it behind "/./", so comparing the plain
  // texts is not enough, and in the other the names meet only once the chart has its tag
  // -10kev-40deg-20nm.
  const struct {
    std::string arguments;
    int exitCode;
    std::string says;
  } cases[] = {
      {one + "--chart " + (missing / "c.png").string() + good, 1,
       "could not write the chart " + (missing / "c.png").string()},
      {sweep + "--chart " + (missing / "c.svg").string() + good, 1,
       "could not write the chart " + (missing / "c-10kev-20nm.svg").string()},
      {one + "--tracks " + (dir / "taken.svg").string() + good, 1,
       "could not write the tracks picture " + (dir / "taken.svg").string()},
      {sweep + "--tracks " + (missing / "t.png").string() + good, 1,
       "could not write the tracks picture " + (missing / "t-10kev-20nm.png").string()},
      {sweep + "--electron-log " + (dir / "log.csv").string() + good, 1,
       "could not write the electron log " + (dir / "log-10kev-40deg-200nm.csv").string()},
      {one + "--electron-log " + (missing / "log.jsonl").string() + good, 1,
       "could not write the electron log " + (missing / "log.jsonl").string()},
      {one + "--chart " + (dir / "c.png").string() + " --plot " + (missing / "p.pdf").string(), 1,
       "could not write the plot " + (missing / "p.pdf").string()},
      {one + "--tracks " + (dir / "same.svg").string() + " --plot " + (dir / "." / "same.svg").string(), 2,
       "would both write "},
      {sweep + "--chart " + (dir / "c.svg").string() + " --plot " + (dir / "c-10kev-40deg-20nm.svg").string(),
       2, "would both write " + (dir / "c-10kev-40deg-20nm.svg").string()},
  };
  // Taken after the two blocking folders were made, so they belong to the expected listing.
  const std::set<std::string> before = FilesIn(dir);
  for (const auto& test : cases) {
    const Process p = RunEmcsim(test.arguments);
    EXPECT_EQ(p.exitCode, test.exitCode) << test.arguments;
    EXPECT_TRUE(p.out.empty()) << test.arguments << ": " << p.out.substr(0, 100);
    EXPECT_EQ(p.err.rfind("emcsim: ", 0), 0u) << p.err;
    EXPECT_NE(p.err.find(test.says), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
    // Compared after every case, so a stray file is blamed on the command that left it.
    EXPECT_EQ(FilesIn(dir), before) << test.arguments;
  }
}

}  // namespace
}  // namespace emc::batch
