// bulksim's run and results screens and its end menu, run headless with key scripts: golden snapshot
// text, results checked against the model run in-process with the same seed, and pixels of the
// snapshot pictures where the picture decides.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/display_profile.h"
#include "common/graphics_text.h"
#include "models/bulk_model.h"
#include "models/element_table.h"
#include "models/random.h"
#include "models/records.h"
#include "platform/display.h"
#include "platform/png.h"
#include "support/screen_picture.h"
#include "support/screen_test.h"

namespace emc::testing {
namespace {

const std::string kBulksim = EMC_BULKSIM;

constexpr Window kView{1, 1, 250, 200};
constexpr Window kChart{-250, -50, 300, 200};

// The same number of electrons through the bare model, seeded as the program seeds its run.
struct ModelRun {
  models::BulkTally tally;
  models::EnergyHistogram histogram{};
};

ModelRun RunModel(const models::Material& material, double beamEnergy, double tilt, std::uint64_t seed,
                  int electrons) {
  const models::BulkModel model = models::BuildBulkModel(material, beamEnergy);
  models::Uniforms uniforms(seed);
  ModelRun run;
  for (int e = 0; e < electrons; ++e) {
    const std::optional<int> exitStep = models::FollowElectron(model, tilt, uniforms);
    if (exitStep) {
      ++run.tally.backscattered;
      ++run.histogram[models::ExitEnergyBin(model.stepEnergy[*exitStep])];
    }
    ++run.tally.total;
  }
  return run;
}

// Reads the results text back (total, coefficient, table) and expects the model's run of as many
// electrons to give the same backscattered count and the same count in every table row. Returns it.
ModelRun ExpectResultsOfModel(const std::string& results, const models::Material& material, double beamEnergy,
                              double tilt, std::uint64_t seed) {
  const std::vector<std::string> rows = Rows(results);
  int total = -1;
  EXPECT_EQ(std::sscanf(Field(rows, 1, 1, 80).c_str(), "TOTAL NUMBER OF ELECTRONS %d", &total), 1) << results;
  const ModelRun model = RunModel(material, beamEnergy, tilt, seed, total);
  if (total > 0) {
    double coefficient = -1;
    EXPECT_EQ(std::sscanf(Field(rows, 2, 1, 40).c_str(), "  BACKSCATTER COEFFICIENT %lf", &coefficient), 1);
    EXPECT_NEAR(coefficient, static_cast<double>(model.tally.backscattered) / total, 0.6e-7)
        << model.tally.backscattered << " of " << total;
  } else {
    EXPECT_EQ(Field(rows, 2, 1, 39), "  TOTAL ELECTRONS ARE 0                ");
  }
  const int topBin = models::TopBin(beamEnergy);
  for (int i = 1; i <= 40; ++i) {
    const std::string cell = Field(rows, 4 + (i - 1) % 20, 1 + 15 * ((i - 1) / 20), 15);
    int bin = -1;
    int count = -1;
    if (i > topBin) {
      EXPECT_EQ(std::sscanf(cell.c_str(), "%d %d", &bin, &count), EOF) << "row of bin " << i << ": " << cell;
      continue;
    }
    EXPECT_EQ(std::sscanf(cell.c_str(), "%d %d", &bin, &count), 2) << cell;
    EXPECT_EQ(bin, i);
    EXPECT_EQ(count, model.histogram[static_cast<std::size_t>(i)]) << "bin " << i;
  }
  return model;
}

// Expects the chart's bars as the counts make them: in the middle column of every bar the only
// light-green pixel is its top, 150 world units for the peak count. The end menu's status line (text
// row 25: pixel rows 384 to 399 over 70 columns) covers the lowest rows of the chart, the base line
// among them, so a top that falls there is not seen.
void ExpectBars(const platform::RgbImage& image, const models::EnergyHistogram& counts, int topBin) {
  std::int64_t peak = 0;
  for (int i = 1; i <= topBin; ++i) peak = std::max(peak, counts[static_cast<std::size_t>(i)]);
  if (peak == 0) {
    EXPECT_EQ(CountColour(image, kScale), 0) << "a chart without counts";
    return;
  }
  const double width = 250.0 / topBin;
  int seen = 0;
  for (int i = 1; i <= topBin; ++i) {
    const int height = static_cast<int>(150.0 * static_cast<double>(counts[static_cast<std::size_t>(i)]) /
                                        static_cast<double>(peak));
    const int column = PixelColumn(kChart, width * (i - 0.5));
    const int top = PixelRow(kChart, 153 - height);
    const bool covered = top >= 384 && top < 400 && column < 70 * 8;
    EXPECT_EQ(RowsIn(image, column, kScale), covered ? std::set<int>{} : std::set<int>{top}) << "bar " << i;
    seen += covered ? 0 : 1;
  }
  EXPECT_GT(seen, 0);
}

constexpr char kCopper20[] = "cu\n20\n0\n";

TEST(BulksimRun, RangeLineForCopperAt20Kev) {
  const ScreenRun run = RunScreen(kBulksim, std::string(kCopper20) + "{SNAP range}");
  EXPECT_TRUE(MatchesGolden("bulk/run-range", run.Snapshot("range")));
}

// The display-menu Enter, then the snapshot at the run's first poll (the clock gives a first electron
// that is still inside after its first step).
TEST(BulksimRun, FirstRunScreenHasZeroCountsAndNoEnergy) {
  const ScreenRun run =
      RunScreen(kBulksim, std::string(kCopper20) + "\n{SNAP first}", {{"EMCSIM_CLOCK", "36001"}});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  EXPECT_TRUE(MatchesGolden("bulk/run-first", run.Snapshot("first")));
}

TEST(BulksimRun, StoppedRunsShowTheModelsResults) {
  struct Case {
    const char* golden;
    const char* element;
    const char* energy;
    double beamEnergy;
    double tilt;
    int polls;
  };
  const Case cases[] = {
      {"bulk/run-cu-20kev", "cu", "20", 20, 0, 3000},    // one column of 20 rows
      {"bulk/run-cu-0.5kev", "cu", "0.5", 0.5, 0, 500},  // no table rows, no chart
      {"bulk/run-au-25kev", "au", "25", 25, 30, 3000},   // bins 21 to 25 in the second column
      {"bulk/run-al-40kev", "al", "40", 40, 60, 3000},   // two full columns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string script = std::string(c.element) + "\n" + c.energy + "\n" + std::to_string(int(c.tilt)) +
                               "\n\n{WAIT " + std::to_string(c.polls) + "}{ESC}b{SNAP results}";
    const ScreenRun run = RunScreen(kBulksim, script);
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    const std::string results = run.Snapshot("results");
    EXPECT_TRUE(MatchesGolden(c.golden, results));
    const models::Material material = TableMaterial(c.element);
    const ModelRun model = ExpectResultsOfModel(results, material, c.beamEnergy, c.tilt, 36000);
    EXPECT_GT(model.tally.total, 0);
    ExpectBars(Picture(run, "results"), model.histogram, models::TopBin(c.beamEnergy));
  }
}

TEST(BulksimRun, StoppedBeforeAnyElectronEnded) {
  const ScreenRun run =
      RunScreen(kBulksim, std::string(kCopper20) + "\n{ESC}b{SNAP results}", {{"EMCSIM_CLOCK", "36001"}});
  const std::string results = run.Snapshot("results");
  EXPECT_TRUE(MatchesGolden("bulk/run-none", results));
  EXPECT_EQ(results.rfind("TOTAL NUMBER OF ELECTRONS 0 IN CU", 0), 0u);
  EXPECT_NE(results.find("NO ELECTRONS WERE BACKSCATTERED"), std::string::npos);
  EXPECT_EQ(CountColour(Picture(run, "results"), kScale), 0) << "no chart";
}

// A reply whose screen is not the one the profile describes: 3 (720 x 348) on an adapter without that
// screen opens 640 x 200, so it is refused and the display set-up asks again; on the Hercules adapter
// 2 opens its 720 x 348 screen, so the run is the one of mode 3. Either way the run screen is that of
// the mode that fits, pixel for pixel.
TEST(BulksimRun, AReplyTheScreenCannotShowAsTheProfileSaysIsAskedAgain) {
  struct Case {
    const char* adapter;
    const char* replies;  // to the display menu
    const char* same;     // the replies that give the same run screen
    bool askedAgain;
  };
  const Case cases[] = {
      {"vga", "3\n{SNAP again}12\n", "12\n", true},
      {"ega", "3\n{SNAP again}9\n", "9\n", true},
      {"cga", "3\n{SNAP again}\n", "\n", true},
      {"hercules", "2\n", "3\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adapter) + " " + c.replies);
    const std::string setUp = "cu\n20\n0\n";
    const ScreenRun run =
        RunScreen(kBulksim, setUp + c.replies + "{SNAP first}", {{"EMCSIM_ADAPTER", c.adapter}});
    const ScreenRun same =
        RunScreen(kBulksim, setUp + c.same + "{SNAP first}", {{"EMCSIM_ADAPTER", c.adapter}});
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_EQ(run.HasSnapshot("again"), c.askedAgain);
    if (c.askedAgain) {
      EXPECT_NE(run.Snapshot("again").find("SELECT MODE ["), std::string::npos);
    }
    EXPECT_EQ(run.Snapshot("first"), same.Snapshot("first"));
    const std::optional<platform::RgbImage> png = platform::ReadPng((run.folder / "first.png").string());
    const std::optional<platform::RgbImage> samePng = platform::ReadPng((same.folder / "first.png").string());
    ASSERT_TRUE(png && samePng);
    const platform::RgbImage& picture = *png;
    const platform::RgbImage& expected = *samePng;
    ASSERT_EQ(picture.width, expected.width);
    ASSERT_EQ(picture.height, expected.height);
    int differ = 0;
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      const platform::Rgb& a = picture.pixels[i];
      const platform::Rgb& b = expected.pixels[i];
      differ += a.r != b.r || a.g != b.g || a.b != b.b ? 1 : 0;
    }
    EXPECT_EQ(differ, 0);
  }
}

// A tiny beam energy with a long range: every electron leaves in its first step, where the run loop
// never polls. The keyboard is still tested (once per 100 such electrons), so ESC, F10 and the end of
// the script all work, with the model on its own thread or inline. The program runs under a time
// limit so that a program that stopped testing the keyboard fails instead of hanging the test.
TEST(BulksimRun, StaysResponsiveWhenEveryElectronLeavesInItsFirstStep) {
  const std::string setUp = "xx\n29\n63.55\n1e-300\n1e-200\n0\n\n";
  for (const char* thread : {"on", "off"}) {
    SCOPED_TRACE(thread);
    const ScreenRun stopped = RunScreen("/usr/bin/timeout", setUp + "{WAIT 100}{ESC}b{SNAP res}E",
                                        {{"EMCSIM_MODEL_THREAD", thread}}, {"60", kBulksim});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.errorOutput;
    // The ESC is taken at the 101st poll, after the 10100th electron.
    EXPECT_EQ(Rows(stopped.Snapshot("res"))[0].rfind("TOTAL NUMBER OF ELECTRONS 10100 IN User", 0), 0u)
        << stopped.Snapshot("res");
    const ScreenRun ended = RunScreen("/usr/bin/timeout", setUp + "{WAIT 5}{F10}",
                                      {{"EMCSIM_MODEL_THREAD", thread}}, {"60", kBulksim});
    EXPECT_EQ(ended.exitCode, 0) << ended.errorOutput;
    const ScreenRun scriptEnd =
        RunScreen("/usr/bin/timeout", setUp, {{"EMCSIM_MODEL_THREAD", thread}}, {"60", kBulksim});
    EXPECT_EQ(scriptEnd.exitCode, 0) << scriptEnd.errorOutput;
    EXPECT_TRUE(scriptEnd.HasSnapshot("exit"));
  }
}

// R: the intro and the entry again, the range line, then straight to the run screen with counts from
// 0; the run is seeded again from the clock (36002 after the first run's 2-second pause) and its
// results hold only its own electrons.
TEST(BulksimRun, RerunSkipsTheDisplayMenu) {
  const ScreenRun run = RunScreen(kBulksim, std::string(kCopper20) +
                                                "\n{WAIT 1000}{ESC}br{SNAP intro2}au\n10\n30\n{SNAP range2}"
                                                "{WAIT 0}{SNAP first2}{WAIT 1000}{ESC}b{SNAP results2}");
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  EXPECT_TRUE(MatchesGolden("bulk/run-rerun-intro", run.Snapshot("intro2")));
  EXPECT_TRUE(MatchesGolden("bulk/run-rerun-first", run.Snapshot("first2")));
  const std::string results = run.Snapshot("results2");
  EXPECT_TRUE(MatchesGolden("bulk/run-rerun-results", results));
  ExpectResultsOfModel(results, TableMaterial("au"), 10, 30, 36002);
}

// P, R and E act in either case, other keys do nothing. E leaves at once, back in the 80 x 25 text
// mode: the keys after it are never read, and the snapshot written as the program ends shows the
// empty text screen.
TEST(BulksimRun, EndMenuKeys) {
  struct Case {
    const char* keys;
    bool ends;
  };
  const Case cases[] = {{"e", true}, {"E", true}, {"xq\t", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const ScreenRun run =
        RunScreen(kBulksim, std::string(kCopper20) + "\n{WAIT 200}{ESC}b" + c.keys + "{SNAP after}x");
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_EQ(run.HasSnapshot("after"), !c.ends);
    ASSERT_TRUE(run.HasSnapshot("exit"));
    if (c.ends) {
      EXPECT_EQ(run.Snapshot("exit"), std::string(25, '\n'));
      const std::optional<platform::RgbImage> picture = platform::ReadPng((run.folder / "exit.png").string());
      ASSERT_TRUE(picture.has_value());
      EXPECT_EQ(picture->width, 640);
      EXPECT_EQ(picture->height, 400);
    } else {
      EXPECT_NE(run.Snapshot("after").find("(P)rint screen, (R)un another simulation, (E)nd"),
                std::string::npos);
    }
  }
}

// The scale bar at the right edge: its end mark lies on the pixel row of world y 20 + length, and the
// bar runs down column 639 from the surface to it; the label reads up beside it.
TEST(BulksimRunPicture, ScaleBars) {
  struct Case {
    const char* element;
    const char* energy;
    int length;
    const char* label;
  };
  const Case cases[] = {
      {"cu", "20", 73, "1 Micron"},
      {"au", "5", 87, "0.1 Micron"},
      {"au", "1", 98, ".01 Micron"},
      {"al", "40", 90, "10 Microns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " at " + c.energy + " keV");
    const ScreenRun run =
        RunScreen(kBulksim, std::string(c.element) + "\n" + c.energy + "\n0\n\n{SNAP first}",
                  {{"EMCSIM_CLOCK", "36001"}});
    const platform::RgbImage image = Picture(run, "first");
    const int endRow = PixelRow(kView, 20 + c.length);
    EXPECT_EQ(RowsIn(image, PixelColumn(kView, 246.5), kTrace), std::set<int>{endRow});
    std::set<int> bar;
    for (int row = PixelRow(kView, 20); row <= endRow; ++row) bar.insert(row);
    EXPECT_EQ(RowsIn(image, kMaxX, kTrace), bar);
    ExpectLabel(image, kView, true, 242, 70, kScale, c.label);
  }
}

// The incident beam from the top edge at 125 + 19 tan(tilt / 57.4) to the entry point (125, 20).
TEST(BulksimRunPicture, BeamLine) {
  struct Case {
    const char* tilt;
    double topX;
  };
  const Case cases[] = {{"0", 125.0}, {"45", 143.95}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("tilt ") + c.tilt);
    const ScreenRun run = RunScreen(kBulksim, std::string("cu\n20\n") + c.tilt + "\n\n{SNAP first}",
                                    {{"EMCSIM_CLOCK", "36001"}});
    const platform::RgbImage image = Picture(run, "first");
    for (const double y : {1.0, 10.5, 19.0}) {
      const double x = 125.0 + (c.topX - 125.0) * (20.0 - y) / 19.0;
      const std::set<int> columns = ColumnsIn(image, PixelRow(kView, y), kTrace);
      ASSERT_FALSE(columns.empty()) << "world y " << y;
      EXPECT_GE(*columns.begin(), PixelColumn(kView, x) - 1) << "world y " << y;
      EXPECT_LE(*columns.rbegin(), PixelColumn(kView, x) + 1) << "world y " << y;
    }
  }
}

}  // namespace
}  // namespace emc::testing
