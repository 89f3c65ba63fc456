// emcsim's electron log: it parses back (CSV and JSON lines), its rows add up to the run's tallies and
// distributions, and it holds the run's first electrons whatever the thread count.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/distribution.h"
#include "batch/process_support.h"
#include "models/bulk_model.h"

namespace emc::batch {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::FreshFolder;
using testing::Process;
using testing::RunEmcsim;

// One row of the log, by column name.
using Row = std::map<std::string, std::string>;

// Rows are keyed by the header's names, so the tests don't depend on column order. A file that
// can't be opened yields no rows, which the callers catch by asserting the row count.
std::vector<Row> ReadCsv(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  std::istringstream names(line);
  for (std::string name; std::getline(names, name, ',');) header.push_back(name);
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    Row row;
    std::istringstream cells(line);
    std::string cell;
    // A row with more cells than the header makes header.at(i) throw. Too few cells, or two
    // columns with the same name, leave the map smaller than the header and fail the size check
    // below.
    for (std::size_t i = 0; std::getline(cells, cell, ','); ++i) row[header.at(i)] = cell;
    EXPECT_EQ(row.size(), header.size()) << line;
    rows.push_back(row);
  }
  return rows;
}

// A blank or malformed line makes Json::parse throw, which fails the calling test, so each line of
// the file has to be one complete JSON value.
std::vector<Json> ReadJsonLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<Json> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(Json::parse(line));
  return rows;
}

// A distribution with the bins of the run's output `j`, filled with `values`.
Distribution Rebinned(const Json& j, const std::vector<double>& values) {
  // The bin start, width and count come from the run's own JSON, so the logged values fall into
  // the same bins as the run's and the counts can be compared exactly.
  Distribution d =
      Distribution::Of(j.at("binsFrom"), j.at("binWidth"), static_cast<int>(j.at("counts").size()), 1.0);
  for (double v : values) d.Add(v);
  return d;
}

// Comparing vectors also compares their lengths, so the slice is cut to the d.bins entries in use.
void ExpectCounts(const Json& j, const std::vector<double>& values, const char* what) {
  const Distribution d = Rebinned(j, values);
  EXPECT_EQ(std::vector<std::int64_t>(d.counts.begin(), d.counts.begin() + d.bins),
            j.at("counts").get<std::vector<std::int64_t>>())
      << what;
}

TEST(ElectronLog, BulkCsvRowsAddUpToTheTallies) {
  const fs::path folder = FreshFolder("emcsim-log");
  // The log count is far above the 2500 electrons, so each electron gets a row. The sums below
  // match the tallies only with a complete log.
  const Process p = RunEmcsim(
      "bulk --element CU --energy 20 --tilt 30 --electrons 2500 --seed 6 --format json "
      "--electron-log " +
      (folder / "log.csv").string() + " --electron-log-count 99999");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  const Json run = Json::parse(p.out).at("runs").at(0);
  const std::vector<Row> rows = ReadCsv(folder / "log.csv");
  ASSERT_EQ(rows.size(), 2500u);
  std::int64_t backscattered = 0;
  std::array<std::int64_t, 52> energyHistogram{};
  std::vector<double> depth, backscatterDepth, radius;
  int notUnit = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(std::stoull(r.at("index")), i);
    const int steps = std::stoi(r.at("steps"));
    // Pushed for every electron before the outcome is looked at, so depth.back() further down is
    // this same row's deepest point.
    depth.push_back(std::stod(r.at("deepestZ")));
    // The unit exit direction along the walk's (not unit) cosines, and its polar angle.
    const double c[] = {std::stod(r.at("exitCx")), std::stod(r.at("exitCy")), std::stod(r.at("exitCz"))};
    const double u[] = {std::stod(r.at("exitUx")), std::stod(r.at("exitUy")), std::stod(r.at("exitUz"))};
    const double norm = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    // Counts rows whose walk cosines are more than 5% away from unit length. The check after the
    // loop needs over 100 of them, which shows that the exitC columns were not normalised on the
    // way out.
    if (std::abs(norm - 1.0) > 0.05) ++notUnit;
    EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-12);
    // The unit vector scaled back by the length has to give the walk's cosines: with a length of
    // 1.2, a cosine of 0.6 goes with a unit component of 0.5. The tolerance grows with the length
    // to stay relative.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(u[k] * norm, c[k], 1e-12 * norm);
    const double polar = std::stod(r.at("exitPolarAngle"));
    EXPECT_NEAR(polar, std::acos(u[2]) * 180 / std::numbers::pi, 1e-9);
    if (r.at("outcome") == "backscattered") {
      // z grows into the specimen, so an electron leaving through the surface has a negative z
      // component: u[2] = 0 would give 90 degrees and u[2] = -1 gives 180.
      EXPECT_GT(polar, 90.0);
    }
    if (r.at("outcome") == "backscattered") {
      ++backscattered;
      EXPECT_GE(steps, 1);
      EXPECT_LE(steps, 50);
      EXPECT_EQ(std::stod(r.at("exitZ")), 0.0);  // on the surface
      // Binned with the model's own function, so the histogram has to agree bin for bin with the
      // run's.
      ++energyHistogram[models::ExitEnergyBin(std::stod(r.at("exitEnergy")))];
      backscatterDepth.push_back(depth.back());
      const double x = std::stod(r.at("exitX"));
      const double y = std::stod(r.at("exitY"));
      radius.push_back(std::sqrt(x * x + y * y));
    } else {
      EXPECT_EQ(r.at("outcome"), "absorbed");
      // An absorbed electron has used up all 50 steps, while a backscattered one may leave at any
      // step from 1 to 50.
      EXPECT_EQ(steps, 50);
      EXPECT_EQ(std::stod(r.at("exitEnergy")), 0.0);
    }
  }
  EXPECT_GT(notUnit, 100);  // the walk's cosines, left as they are
  EXPECT_EQ(backscattered, run.at("bulkTally").at("backscattered").get<std::int64_t>());
  // The extra parentheses keep the comma inside the template arguments from splitting the macro's
  // argument.
  EXPECT_EQ(energyHistogram, (run.at("energyHistogram").get<std::array<std::int64_t, 52>>()));
  ExpectCounts(run.at("penetrationDepth"), depth, "penetrationDepth");
  ExpectCounts(run.at("backscatterDepth"), backscatterDepth, "backscatterDepth");
  ExpectCounts(run.at("backscatterRadius"), radius, "backscatterRadius");
  // The log's exact values give the run's exact percentiles.
  std::sort(depth.begin(), depth.end());
  // With 2500 sorted values the median lies between the 1250th and 1251st, at indices 1249 and
  // 1250, hence their mean.
  EXPECT_DOUBLE_EQ(run.at("penetrationDepth").at("p50").get<double>(), (depth[1249] + depth[1250]) / 2);
}

TEST(ElectronLog, FilmJsonLinesAddUpToTheTallies) {
  const fs::path folder = FreshFolder("emcsim-log");
  // No log count is given, so the default has to cover all 2000 electrons. The .jsonl ending is
  // what selects JSON lines here.
  const Process p = RunEmcsim(
      "film --element CU --energy 20 --thickness 1000 --electrons 2000 --seed 6 --format json "
      "--electron-log " +
      (folder / "log.jsonl").string());
  ASSERT_EQ(p.exitCode, 0) << p.err;
  const Json run = Json::parse(p.out).at("runs").at(0);
  const std::vector<Json> rows = ReadJsonLines(folder / "log.jsonl");
  ASSERT_EQ(rows.size(), 2000u);
  std::map<std::string, std::int64_t> outcomes;
  std::vector<double> transmittedEnergy, backscatteredEnergy, angle;
  for (const Json& r : rows) {
    const std::string outcome = r.at("outcome");
    ++outcomes[outcome];
    // Film rows carry "events" where bulk rows carry "steps".
    EXPECT_GE(r.at("events").get<int>(), 0);
    EXPECT_GE(r.at("deepestZ").get<double>(), 0.0);
    if (outcome == "transmitted") {
      EXPECT_EQ(r.at("exitZ").get<double>(), 1000.0);  // on the exit surface
      transmittedEnergy.push_back(r.at("exitEnergy"));
      const double cx = r.at("exitCx"), cy = r.at("exitCy"), cz = r.at("exitCz");
      // The ratio of sideways to forward cosine doesn't depend on the vector's length, so cosines
      // that are not unit work too: 0.3, 0.4 and 0.5 give atan(0.5 / 0.5) = 45 degrees.
      angle.push_back(std::atan(std::sqrt(cx * cx + cy * cy) / cz) * 180 / std::numbers::pi);
    } else if (outcome == "backscattered") {
      EXPECT_EQ(r.at("exitZ").get<double>(), 0.0);  // on the entry surface
      backscatteredEnergy.push_back(r.at("exitEnergy"));
    } else {
      EXPECT_EQ(outcome, "discarded");
      EXPECT_LE(r.at("exitEnergy").get<double>(), 10.0);  // at or below the discard energy, E0 / 2
    }
  }
  const Json& tally = run.at("runTally");
  // Indexing the map gives 0 for an outcome no row had, so a tally of zero still compares
  // correctly.
  EXPECT_EQ(outcomes["transmitted"], tally.at("transmitted").get<std::int64_t>());
  EXPECT_EQ(outcomes["backscattered"], tally.at("backscattered").get<std::int64_t>());
  EXPECT_EQ(outcomes["discarded"], tally.at("discarded").get<std::int64_t>());
  ExpectCounts(run.at("transmittedEnergy"), transmittedEnergy, "transmittedEnergy");
  ExpectCounts(run.at("backscatteredEnergy"), backscatteredEnergy, "backscatteredEnergy");
  // The angle from the logged (rounded) cosines: the same mean to rounding.
  double sum = 0.0;
  for (double a : angle) sum += a;
  // With no transmitted electrons the quotient is NaN and the check fails, so it can't pass on an
  // empty list.
  EXPECT_NEAR(run.at("transmittedAngle").at("mean").get<double>(), sum / static_cast<double>(angle.size()),
              1e-9);
}

TEST(ElectronLog, HoldsTheFirstElectronsOfEveryRunWhateverTheThreadCount) {
  const fs::path folder = FreshFolder("emcsim-log");
  const std::string run = "bulk --element CU,AU --energy 20 --electrons 3000 --seed 2 --electron-log ";
  ASSERT_EQ(
      RunEmcsim(run + (folder / "all.csv").string() + " --electron-log-count 3000 --threads 1").exitCode, 0);
  // Chunks hold 1024 electrons, so a limit of 1500 ends the log 476 electrons into the second
  // chunk, while seven threads may finish chunks in any order.
  ASSERT_EQ(
      RunEmcsim(run + (folder / "first.csv").string() + " --electron-log-count 1500 --threads 7").exitCode,
      0);
  // Two elements make two runs, and each run's log gets the element and energy inserted before the
  // file's extension.
  for (const char* symbol : {"CU", "AU"}) {
    const std::vector<Row> all = ReadCsv(folder / ("all-" + std::string(symbol) + "-20kev.csv"));
    const std::vector<Row> first = ReadCsv(folder / ("first-" + std::string(symbol) + "-20kev.csv"));
    ASSERT_EQ(all.size(), 3000u);
    ASSERT_EQ(first.size(), 1500u);
    // Cells are compared as text, so even the last printed digit has to match. The size checks
    // above guarantee that the longer log covers the whole range read here.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin())) << symbol;
  }
}

// A shard's log starts with the shard's first electron; the largest count a log may have takes every
// electron of the shard (the end of the log once wrapped past 2^64 and left the log empty).
TEST(ElectronLog, OfAShardHoldsItsElectronsUpToTheLargestCount) {
  const fs::path folder = FreshFolder("emcsim-log");
  const std::string run =
      "bulk --element CU --energy 20 --electrons 3000 --seed 2 --chunks 1:1 --electron-log ";
  // Both counts exceed the shard's 1024 electrons. The larger is 2^64 - 1: added to the first
  // index, 1024, it would wrap to 1023, before the start. Both passes write the same file, so the
  // second also shows that an old log is replaced.
  for (const char* count : {"1500", "18446744073709551615"}) {
    const Process p = RunEmcsim(run + (folder / "log.csv").string() + " --electron-log-count " + count);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const std::vector<Row> rows = ReadCsv(folder / "log.csv");
    ASSERT_EQ(rows.size(), 1024u) << count;
    EXPECT_EQ(rows.front().at("index"), "1024");
    EXPECT_EQ(rows.back().at("index"), "2047");
  }
}

TEST(ElectronLog, WarnsAboveTenMillionRowsAndRefusesOtherNames) {
  const fs::path folder = FreshFolder("emcsim-log");
  // The warning depends on the count asked for, not on the rows written, so ten electrons are
  // enough to trigger it and the run still succeeds.
  const Process big = RunEmcsim("bulk --element CU --energy 20 --electrons 10 --electron-log " +
                                (folder / "log.csv").string() + " --electron-log-count 10000001");
  EXPECT_EQ(big.exitCode, 0);
  EXPECT_NE(big.err.find("warning: --electron-log-count 10000001"), std::string::npos) << big.err;
  // The log's folder is not created on demand: a missing one ends the run with exit code 1 and a
  // message.
  const Process unwritable = RunEmcsim("bulk --element CU --energy 20 --electrons 10 --electron-log " +
                                       (folder / "no-such-folder" / "log.csv").string());
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.err.find("could not write the electron log"), std::string::npos) << unwritable.err;
}

}  // namespace
}  // namespace emc::batch
