// emcsim: chunked runs independent of the thread count, argument errors, and JSON parsed back.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/arguments.h"
#include "batch/output.h"
#include "batch/process_support.h"
#include "batch/runs.h"
#include "support/screen_test.h"

namespace emc::batch {
namespace {

RunPlan BulkCopper(double e0 = 20, double tilt = 0) {
  RunPlan plan;
  plan.program = Program::bulk;
  plan.material = {"CU", 29, 63.55, 8.96};
  plan.conditions = {e0, tilt, 0};
  return plan;
}

RunPlan FilmGold(double e0 = 100, double t = 500) {
  RunPlan plan;
  plan.program = Program::film;
  plan.material = {"AU", 79, 197.0, 19.3};
  plan.conditions = {e0, 0, t};
  return plan;
}

TEST(Runs, BulkIsTheSameForEveryThreadCountAndEqualsOneEngineOverTheChunks) {
  const std::uint64_t electrons = 10 * kChunkSize + 300;  // a last chunk that is not full
  const RunResult one = RunElectrons(BulkCopper(), electrons, 99, 1);
  const bulk::BulkModel model = bulk::BuildBulkModel(BulkCopper().material, 20);
  const BulkCounts serial = RunBulkChunks(model, 0, electrons, 99, 0, 11);
  for (unsigned threads : {1u, 2u, 3u, 8u, 32u}) {
    const RunResult r = RunElectrons(BulkCopper(), electrons, 99, threads);
    EXPECT_EQ(r.bulkCounts().total, static_cast<std::int64_t>(electrons));
    EXPECT_EQ(r.bulkCounts().backscattered, serial.backscattered) << threads;
    EXPECT_EQ(r.bulkCounts().energyHistogram, serial.energyHistogram) << threads;
  }
  // Chunk k is seeded with seed + k: the run of seed 100 is the run of seed 99 without its chunk 0.
  const BulkCounts shifted = RunBulkChunks(model, 0, electrons + kChunkSize, 98, 1, 12);
  EXPECT_EQ(shifted.backscattered, one.bulkCounts().backscattered);
}

TEST(Runs, FilmIsTheSameForEveryThreadCount) {
  const std::uint64_t electrons = 6 * kChunkSize + 5;
  const film::FilmModel model = film::BuildFilmModel(FilmGold().material, FilmGold().conditions);
  const FilmCounts serial = RunFilmChunks(model, FilmGold().conditions, electrons, 5, 0, 7);
  for (unsigned threads : {1u, 4u, 15u}) {
    const RunResult r = RunElectrons(FilmGold(), electrons, 5, threads);
    EXPECT_EQ(r.filmCounts().total, serial.total);
    EXPECT_EQ(r.filmCounts().transmitted, serial.transmitted);
    EXPECT_EQ(r.filmCounts().radiusHistogram, serial.radiusHistogram) << threads;
  }
}

TEST(Runs, StandardErrorOfAFraction) {
  const Fraction f = FractionOf(30, 100);
  EXPECT_EQ(f.value, 0.3);
  EXPECT_NEAR(f.standardError, std::sqrt(0.3 * 0.7 / 100), 1e-15);
  EXPECT_EQ(FractionOf(0, 0).value, 0.0);
}

using testing::ParamName;
using testing::Process;
using testing::RunEmcsim;

struct ErrorCase {
  const char* arguments;
  const char* names;  // what the one line on stderr must mention
};

class EmcsimArgumentErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EmcsimArgumentErrors, OneLineAndExitCodeTwo) {
  const Process p = RunEmcsim(GetParam().arguments);
  EXPECT_EQ(p.exitCode, 2) << GetParam().arguments;
  EXPECT_TRUE(p.out.empty());
  ASSERT_FALSE(p.err.empty());
  EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;  // exactly one line
  EXPECT_NE(p.err.find(GetParam().names), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmcsimArgumentErrors,
    ::testing::Values(
        ErrorCase{"", "bulk or film"}, ErrorCase{"bulk --element CU", "--energy"},
        ErrorCase{"bulk --element CU --energy 40.001", "at most 40"},
        ErrorCase{"bulk --element CU --energy 0", "above 0"},
        ErrorCase{"bulk --element CU --energy 10 --tilt 90.5", "0 to 90"},
        ErrorCase{"bulk --element CU --energy 10 --tilt -0.1", "--tilt"},
        ErrorCase{"bulk --element XX --energy 10", "--element"}, ErrorCase{"bulk --energy 10", "material"},
        ErrorCase{"bulk --z 0.5 --a 1 --density 1 --energy 10", "1 to 32767"},
        ErrorCase{"bulk --z 32768 --a 1 --density 1 --energy 10", "--z"},
        ErrorCase{"bulk --z 6 --a 0.99 --density 1 --energy 10", "at least 1"},
        ErrorCase{"bulk --z 6 --a 12 --density 0 --energy 10", "--density"},
        ErrorCase{"bulk --z 6 --a 12 --energy 10", "--density is missing"},
        ErrorCase{"bulk --element CU --z 6 --a 12 --density 1 --energy 10", "one material"},
        ErrorCase{"film --element AU --energy 100", "--thickness"},
        ErrorCase{"film --element AU --energy -1 --thickness 10", "--energy"},
        ErrorCase{"film --element AU --energy 100 --thickness 0", "--thickness"},
        ErrorCase{"film --element AU --energy 100 --thickness abc", "--thickness"},
        ErrorCase{"bulk --element CU --energy 10,,20", "--energy"},
        ErrorCase{"bulk --element CU --energy 10 --electrons 0", "--electrons"},
        ErrorCase{"bulk --element CU --energy 10 --threads 0", "--threads"},
        ErrorCase{"bulk --element CU --energy 10 --format xml", "--format"},
        ErrorCase{"bulk --element CU --energy 10 --seed -1", "--seed"},
        ErrorCase{"bulk --element CU --energy 10 --bogus", "--bogus"},
        ErrorCase{"bulk --element CU --energy 10 --tracks t.png --track-count 0", "--track-count"},
        ErrorCase{"film --element AU --energy 100 --thickness 500 --tracks t.png --track-count -3",
                  "--track-count"},
        ErrorCase{"bulk --element CU --energy 10 --tracks t.png --track-count 1000000001", "1 to 10^9"},
        ErrorCase{"bulk --element CU --energy 10 --track-count 5", "--tracks"},
        ErrorCase{"bulk --element CU --energy 10 --chart ''", "--chart"},
        ErrorCase{"film --element AU --energy 100 --thickness 500 --tracks ''", "--tracks"},
        ErrorCase{"bulk --element CU --energy 10 --chart p.png --tracks p.png", "different"}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return ParamName(param.param.arguments); });

TEST(Emcsim, HelpAndVersion) {
  const Process help = RunEmcsim("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("bulk"), std::string::npos);
  EXPECT_NE(help.out.find("film"), std::string::npos);
  const Process version = RunEmcsim("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("emcsim ", 0), 0u);
}

TEST(Emcsim, CommaListsRunEveryCombinationInJson) {
  const Process p = RunEmcsim(
      "bulk --element cu,Au --energy 10,20,30 --tilt 0,45 --electrons 3000 --seed 12 --format json");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  const nlohmann::json root = nlohmann::json::parse(p.out);
  const nlohmann::json& runs = root.at("runs");
  ASSERT_EQ(runs.size(), 12u);
  EXPECT_EQ(runs[0].at("material").at("symbol"), "CU");
  EXPECT_EQ(runs[11].at("material").at("symbol"), "AU");
  EXPECT_EQ(runs[1].at("runConditions").at("tilt"), 45.0);
  EXPECT_EQ(runs[2].at("runConditions").at("beamEnergy"), 20.0);
  const nlohmann::json& cu20 = runs[2];
  EXPECT_EQ(cu20.at("seed"), 12u);
  EXPECT_EQ(cu20.at("bulkModel").at("plotScale"), 72.0);
  EXPECT_NEAR(cu20.at("bulkModel").at("rangeMicrons").get<double>(), 1.6769, 0.00005);
  EXPECT_EQ(cu20.at("bulkModel").at("stepEnergy").size(), 52u);
  EXPECT_EQ(cu20.at("bulkModel").at("stepEnergy")[51], 0.0);
  EXPECT_EQ(cu20.at("energyHistogram").size(), 52u);
  const std::int64_t total = cu20.at("bulkTally").at("total");
  const std::int64_t back = cu20.at("bulkTally").at("backscattered");
  EXPECT_EQ(total, 3000);
  std::int64_t histogramSum = 0;
  for (const auto& n : cu20.at("energyHistogram")) histogramSum += n.get<std::int64_t>();
  EXPECT_EQ(histogramSum, back);
  EXPECT_DOUBLE_EQ(cu20.at("backscatterCoefficient").get<double>(), static_cast<double>(back) / 3000);
  EXPECT_GT(cu20.at("electronsPerSecond").get<double>(), 0.0);
  EXPECT_TRUE(cu20.at("averagedEnergy").is_number());
}

TEST(Emcsim, FilmJsonHasTheRecordsAndTheNinetyPercentBar) {
  const Process p = RunEmcsim(
      "film --z 79 --a 197 --density 19.3 --energy 100 --thickness 500 --electrons 2000 "
      "--seed 3 --format json --threads 3");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  const nlohmann::json run = nlohmann::json::parse(p.out).at("runs").at(0);
  EXPECT_EQ(run.at("material").at("symbol"), "User");
  EXPECT_NEAR(run.at("filmModel").at("meanFreePath0").get<double>(), 112.41, 0.005);
  EXPECT_EQ(run.at("filmModel").at("bottomY"), 120);
  EXPECT_EQ(run.at("radiusHistogram").size(), 101u);
  EXPECT_EQ(run.at("barWidth"), 10.0);
  EXPECT_EQ(run.at("beamRadius90").get<double>(), 10.0 * run.at("bar90").get<int>());
  const nlohmann::json& tally = run.at("runTally");
  EXPECT_EQ(tally.at("total").get<std::int64_t>(), 2000);
  EXPECT_EQ(tally.at("backscattered").get<std::int64_t>() + tally.at("transmitted").get<std::int64_t>() +
                tally.at("discarded").get<std::int64_t>(),
            2000);
}

TEST(Emcsim, ThreadCountDoesNotChangeTheResults) {
  const std::string run =
      "film --element CU --energy 20 --thickness 1000 --electrons 5000 --seed 77 --format csv";
  const Process one = RunEmcsim(run + " --threads 1");
  const Process many = RunEmcsim(run + " --threads 7");
  ASSERT_EQ(one.exitCode, 0);
  ASSERT_EQ(many.exitCode, 0);
  // Drop the timing columns (threads, seconds, electrons per second: the 10th to 12th).
  auto strip = [](const std::string& csv) {
    std::string result;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream cells(line);
      std::string cell;
      int column = 0;
      while (std::getline(cells, cell, ',')) {
        if (++column < 10 || column > 12) result += cell + ",";
      }
      result += "\n";
    }
    return result;
  };
  EXPECT_EQ(strip(one.out), strip(many.out));
}

TEST(Emcsim, FixedSeedGoldenSummaries) {
  std::vector<RunResult> results;
  results.push_back(RunElectrons(BulkCopper(20, 0), 20000, 2024, 4));
  results.push_back(RunElectrons(BulkCopper(30, 60), 20000, 2024, 4));
  std::ostringstream bulkText;
  WriteResults(bulkText, results, Format::text, false);
  EXPECT_TRUE(testing::MatchesGolden("batch/bulk_cu_text", bulkText.str()));

  std::vector<RunResult> films;
  films.push_back(RunElectrons(FilmGold(100, 500), 20000, 2024, 4));
  std::ostringstream filmJson;
  WriteResults(filmJson, films, Format::json, false);
  EXPECT_TRUE(testing::MatchesGolden("batch/film_au_json", filmJson.str()));
}

}  // namespace
}  // namespace emc::batch
