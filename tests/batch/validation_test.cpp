// emcsim validate: the percentile behind the broadening table, and the whole suite end to end on a few
// electrons: every table complete, every plot a PNG of the plot's size, bad arguments refused.
#include "batch/validation.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "batch/plot.h"
#include "batch/process_support.h"
#include "platform/png.h"

namespace emc::batch {
namespace {

namespace fs = std::filesystem;

fs::path FreshFolder() {
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("emcsim-validate-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(folder);
  return folder;
}

TEST(Percentile90, IsTheNearestRankWithTheSpreadOfTheRanksAroundIt) {
  std::vector<double> values;
  for (int i = 100; i >= 1; --i) values.push_back(i);
  const Percentile p = Percentile90(values);
  EXPECT_EQ(p.value, 90);
  EXPECT_EQ(p.standardError, 3);  // ranks 90 +- 3: values 87 and 93
  std::vector<double> none;
  EXPECT_EQ(Percentile90(none).value, 0);
  std::vector<double> one{4.5};
  EXPECT_EQ(Percentile90(one).value, 4.5);
  EXPECT_EQ(Percentile90(one).standardError, 0);
}

TEST(EmcsimValidate, RunsTheSuiteAndWritesEveryTableAndPlot) {
  const fs::path folder = FreshFolder() / "report";  // made by validate
  const testing::Process p =
      testing::RunEmcsim("validate --electrons 300 --threads 2 --out " + folder.string());
  ASSERT_EQ(p.exitCode, 0) << p.err;
  for (const char* name : kValidationFiles) EXPECT_TRUE(fs::exists(folder / name)) << name;

  std::ifstream in(folder / "VALIDATION.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string md = text.str();
  // Rows of every table by section: 12 elements x 3 energies, 3 elements x 9 tilts, 3 films x 8 and x 4;
  // the research model's: 12 elements x 4 energies, 3 x 9 energies, 3 x 6 tilts, 12 elements, 2 stacks x 9
  // thicknesses, 3 films x 8.
  const std::map<std::string, int> rows{{"## 1.", 36},   {"## 2.", 27},   {"## 3.", 36},   {"## 4.", 36},
                                        {"## 5.", 24},   {"## 6.", 12},   {"### R1.", 48}, {"### R2.", 27},
                                        {"### R3.", 18}, {"### R4.", 12}, {"### R5.", 18}, {"### R6.", 24}};
  std::map<std::string, int> found;
  std::string section;
  std::istringstream lines(md);
  std::string line;
  int headers = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("## ", 0) == 0) section = line.substr(0, 5);
    if (line.rfind("### ", 0) == 0) section = line.substr(0, 7);
    if (line.rfind("| :--", 0) == 0) {
      ++headers;
      --found[section];  // the header row above it was counted
    } else if (line.rfind("| ", 0) == 0) {
      ++found[section];
    }
  }
  EXPECT_EQ(headers, 12);
  for (const auto& [name, count] : rows) EXPECT_EQ(found[name], count) << name;
  EXPECT_NE(md.find("## Summary"), std::string::npos);
  EXPECT_NE(md.find("### The research model's goals"), std::string::npos);
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(md.find(bad), std::string::npos) << bad;
  for (const char* name : kValidationFiles) {
    const std::string file(name);
    if (file.size() < 4 || file.substr(file.size() - 4) != ".png") continue;
    EXPECT_NE(md.find("](" + file + ")"), std::string::npos) << file;  // the report shows every plot
    const std::optional<platform::RgbImage> png = platform::ReadPng((folder / file).string());
    ASSERT_TRUE(png) << file;
    EXPECT_EQ(png->width, kPlotWidth * kPlotPngScale) << file;
    EXPECT_EQ(png->height, kPlotHeight * kPlotPngScale) << file;
  }
  fs::remove_all(folder.parent_path());
}

TEST(EmcsimValidate, RefusesBadArgumentsAndAFolderItCannotMake) {
  const testing::Process zero = testing::RunEmcsim("validate --electrons 0");
  EXPECT_EQ(zero.exitCode, 2);
  EXPECT_NE(zero.err.find("--electrons"), std::string::npos) << zero.err;
  const fs::path folder = FreshFolder();
  fs::create_directories(folder);
  std::ofstream(folder / "file") << "x";
  const testing::Process blocked =
      testing::RunEmcsim("validate --electrons 10 --out " + (folder / "file" / "report").string());
  EXPECT_EQ(blocked.exitCode, 1);
  ASSERT_FALSE(blocked.err.empty());
  EXPECT_NE(blocked.err.find("could not"), std::string::npos) << blocked.err;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace emc::batch
