// filmsim's run and results screens and its end menu, run headless with key scripts: golden snapshot
// text, counts and result lines checked against the model run in-process with the same seed, and
// pixels of the snapshot pictures where the picture decides.
#include <algorithm>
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
#include "models/element_table.h"
#include "models/film_model.h"
#include "models/random.h"
#include "models/records.h"
#include "platform/display.h"
#include "platform/png.h"
#include "support/screen_picture.h"
#include "support/screen_test.h"

namespace emc::testing {
namespace {

const std::string kFilmsim = EMC_FILMSIM;

constexpr Window kView{1, 15, 250, 200};
constexpr Window kChart{-30, -2, 255, 222};

// The number after the label at `column` of `row` ("Total electrons :" and the like).
int CountAt(const std::vector<std::string>& rows, int row) {
  int value = -1;
  EXPECT_EQ(std::sscanf(Field(rows, row, 18, 19).c_str(), "%d", &value), 1) << "row " << row;
  return value;
}

// The same number of electrons through the bare model, seeded as the program seeds its run.
struct ModelRun {
  models::FilmModel model;
  models::RunTally tally;
  models::RadiusHistogram histogram{};
};

ModelRun RunModel(const models::Material& material, const models::RunConditions& conditions,
                  std::uint64_t seed, int electrons) {
  ModelRun run;
  run.model = models::BuildFilmModel(material, conditions, run.tally);
  models::Uniforms uniforms(seed);
  models::NoView view;
  for (int e = 0; e < electrons; ++e) {
    const models::ElectronResult result = models::FollowElectron(run.model, conditions, uniforms, view);
    models::CountOutcome(result, run.model, conditions, run.tally, run.histogram);
  }
  return run;
}

// The counters of the run screen snapshotted at the poll that took the ESC, and the result lines,
// against the model's run of as many electrons. Returns the model's run.
ModelRun ExpectRunOfModel(const std::string& runScreen, const std::string& results,
                          const models::Material& material, const models::RunConditions& conditions,
                          std::uint64_t seed) {
  const std::vector<std::string> counters = Rows(runScreen);
  const int total = CountAt(counters, 19);
  const ModelRun model = RunModel(material, conditions, seed, total);
  EXPECT_EQ(CountAt(counters, 20), model.tally.backscattered);
  EXPECT_EQ(CountAt(counters, 21), model.tally.transmitted);
  EXPECT_EQ(CountAt(counters, 22), total - model.tally.backscattered - model.tally.transmitted);

  const std::vector<std::string> lines = Rows(results);
  if (models::PeakCount(model.histogram) == 0) {
    int radius = -1;
    EXPECT_EQ(std::sscanf(Field(lines, 10, 10, 80).c_str(),
                          "NO ELECTRONS WERE TRANSMITTED INSIDE OF A %d ANGSTROM RADIUS", &radius),
              1)
        << results;
    EXPECT_EQ(radius, static_cast<int>(100 * model.model.viewScale));
    return model;
  }
  int barWidth = -1;
  int radius90 = -1;
  EXPECT_EQ(std::sscanf(Field(lines, 22, 4, 40).c_str(), "%d ANGSTROM BARS", &barWidth), 1) << results;
  EXPECT_EQ(std::sscanf(Field(lines, 23, 4, 40).c_str(), "90%% BEAM RADIUS %d ANGSTROMS", &radius90), 1)
      << results;
  EXPECT_EQ(barWidth, static_cast<int>(models::BarWidth(model.model.viewScale)));
  EXPECT_EQ(radius90,
            static_cast<int>(models::BeamRadius90(model.model.viewScale, models::Bar90(model.histogram))));
  return model;
}

// Expects the 50 bars as the counts make them: in the middle column of every bar the only light-green
// pixel is its top, 150 world units for the peak count (a bar of 0 is a line on the base).
void ExpectBars(const platform::RgbImage& image, const models::RadiusHistogram& counts) {
  const std::int64_t peak = models::PeakCount(counts);
  for (int i = 1; i <= 50; ++i) {
    const int height = static_cast<int>(150.0 * static_cast<double>(counts[static_cast<std::size_t>(i)]) /
                                        static_cast<double>(peak));
    EXPECT_EQ(RowsIn(image, PixelColumn(kChart, 5 * i - 2.5), kScale),
              std::set<int>{PixelRow(kChart, 153 - height)})
        << "bar " << i;
  }
}

std::string Script(const char* element, const char* energy, const char* thickness) {
  return std::string(element) + "\n" + energy + "\n" + thickness + "\n";
}

TEST(FilmsimRun, FirstRunScreenHasZeroCountsAndTheBeamEnergy) {
  const ScreenRun run = RunScreen(kFilmsim, Script("au", "20", "1000") + "\n{SNAP first}");
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  EXPECT_TRUE(MatchesGolden("film/run-first", run.Snapshot("first")));
}

TEST(FilmsimRun, StoppedRunsShowTheModelsResults) {
  struct Case {
    const char* golden;
    const char* element;
    const char* energy;
    const char* thickness;
    int barWidth;  // 0: nothing charted
  };
  const Case cases[] = {
      {"film/run-au-1000", "au", "20", "1000", 20},
      {"film/run-cu-777", "cu", "20", "777", 15},  // bars of 15.54 Angstrom stated as 15
      {"film/run-al-300", "al", "10", "300", 10},
      {"film/run-au-thick", "au", "5", "5000", 0},  // nothing gets through
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const ScreenRun run = RunScreen(
        kFilmsim, Script(c.element, c.energy, c.thickness) + "\n{WAIT 3000}{SNAP run}{ESC}b{SNAP results}");
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    const std::string results = run.Snapshot("results");
    EXPECT_TRUE(MatchesGolden(c.golden, results));
    const models::RunConditions conditions{std::stod(c.energy), 0.0, std::stod(c.thickness)};
    const ModelRun model =
        ExpectRunOfModel(run.Snapshot("run"), results, TableMaterial(c.element), conditions, 36000);
    EXPECT_GT(model.tally.total, 0);
    if (c.barWidth == 0) {
      EXPECT_EQ(models::PeakCount(model.histogram), 0);
      EXPECT_TRUE(ColumnsIn(Picture(run, "results"), PixelRow(kChart, 153), kScale).empty());
    } else {
      EXPECT_NE(results.find(" " + std::to_string(c.barWidth) + " ANGSTROM BARS"), std::string::npos);
      ExpectBars(Picture(run, "results"), model.histogram);
    }
  }
}

// Electrons that the energy law alone would never stop (copper below J / 1.166 in a film no electron
// crosses) come to rest and are counted as M.I.A., so the run goes on counting.
TEST(FilmsimRun, ElectronsThatCannotSlowDownAreCountedAsMissing) {
  const ScreenRun run =
      RunScreen(kFilmsim, Script("cu", "0.2", "1e300") + "\n{WAIT 3000}{SNAP run}{ESC}b{SNAP results}");
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  const std::vector<std::string> counters = Rows(run.Snapshot("run"));
  const int total = CountAt(counters, 19);
  EXPECT_GT(total, 100);
  EXPECT_EQ(CountAt(counters, 22), total);  // all of them M.I.A.
  const ModelRun model = RunModel(TableMaterial("cu"), {0.2, 0.0, 1e300}, 36000, total);
  EXPECT_EQ(model.tally.total - model.tally.backscattered - model.tally.transmitted, total);
}

// R: the intro and the entry again, then straight to the run screen with counts from 0 (no display
// menu); the clock has not moved, so the run is seeded with 36000 again, and the results hold only its
// own electrons.
TEST(FilmsimRun, RerunSkipsTheDisplayMenu) {
  const ScreenRun run = RunScreen(kFilmsim, Script("au", "20", "1000") + "\n{WAIT 300}{ESC}bR{SNAP intro2}" +
                                                Script("cu", "10", "300") +
                                                "{SNAP first2}{WAIT 300}{SNAP run2}{ESC}b{SNAP results2}");
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  EXPECT_TRUE(MatchesGolden("film/run-rerun-intro", run.Snapshot("intro2")));
  EXPECT_TRUE(MatchesGolden("film/run-rerun-first", run.Snapshot("first2")));
  const std::string results = run.Snapshot("results2");
  EXPECT_TRUE(MatchesGolden("film/run-rerun-results", results));
  ExpectRunOfModel(run.Snapshot("run2"), results, TableMaterial("cu"), {10.0, 0.0, 300.0}, 36000);
}

// The run screen before the first electron: both surfaces dotted (every other pixel, from the left
// edge) with the beam axis through them, the ruler's ticks and labels under the exit surface, and its
// caption.
TEST(FilmsimRunPicture, SurfacesRulerAndCaption) {
  struct Case {
    const char* thickness;
    int bottomY;
    const char* caption;
  };
  const Case cases[] = {
      {"300", 80, "RADIUS * 60 ANGSTROMS"},
      {"1000", 120, "RADIUS * 120 ANGSTROMS"},
      {"777", 120, "RADIUS * 93 ANGSTROMS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.thickness) + " Angstrom");
    const ScreenRun run = RunScreen(kFilmsim, Script("au", "20", c.thickness) + "\n{SNAP first}");
    const platform::RgbImage image = Picture(run, "first");
    const int axis = PixelColumn(kView, 125);
    std::set<int> dotted{axis};
    for (int column = 0; column <= kMaxX; column += 2) dotted.insert(column);
    EXPECT_EQ(ColumnsIn(image, PixelRow(kView, 20), kForeground), dotted) << "entry surface";

    const int bottom = PixelRow(kView, c.bottomY);
    std::set<int> exitSurface = dotted;
    for (int i = 1; i <= 10; ++i) {
      struct Tick {
        double x;
        int length;
      };
      for (const Tick tick : {Tick{119.0 + 12 * i, 3}, Tick{125.0 + 12 * i, 5}, Tick{131.0 - 12 * i, 3},
                              Tick{125.0 - 12 * i, 5}}) {
        const int column = PixelColumn(kView, tick.x);
        exitSurface.insert(column);
        std::set<int> rows;
        for (int row = bottom; row <= PixelRow(kView, c.bottomY + tick.length); ++row) rows.insert(row);
        EXPECT_EQ(RowsIn(image, column, kForeground, bottom - 3, PixelRow(kView, c.bottomY + 6)), rows)
            << "tick at " << tick.x;
      }
      const std::string label = std::to_string(i);
      const auto labelY = static_cast<std::int16_t>(c.bottomY + 10);
      ExpectLabel(image, kView, false, static_cast<std::int16_t>(125 + 12 * i), labelY, kScale, label);
      ExpectLabel(image, kView, false, static_cast<std::int16_t>(125 - 12 * i), labelY, kScale, label);
    }
    EXPECT_EQ(ColumnsIn(image, bottom, kForeground), exitSurface) << "exit surface";
    ExpectLabel(image, kView, false, 125, static_cast<std::int16_t>(c.bottomY + 20), kScale, c.caption);
  }
}

}  // namespace
}  // namespace emc::testing
