// filmsim's counters panel past 2^31 electrons, where 32-bit counters wrapped to negative counts.
#include <random>

#include <gtest/gtest.h>

#include "film/film_run_screen.h"
#include "models/film_model.h"
#include "platform/display.h"

namespace emc::film {
namespace {

TEST(FilmCounters, CountOnPastThirtyTwoBitsWithTruePercentages) {
  platform::Display display(platform::AdapterKind::Vga);
  display.OpenMode(12);
  models::RunTally tally;
  tally.total = 2147483647;  // 2^31 - 1
  tally.backscattered = 536870911;
  tally.transmitted = 1073741824;
  // The run loop's increments for one more transmitted electron.
  ++tally.total;
  ++tally.transmitted;
  ShowCounters(display, tally);
  EXPECT_EQ(display.TextRow(19).substr(17), " 2147483648");
  EXPECT_EQ(display.TextRow(20).substr(17, 12), " 536870911  ");
  EXPECT_EQ(display.TextRow(20).substr(36, 8), "  25.00%");
  EXPECT_EQ(display.TextRow(21).substr(17, 12), " 1073741825 ");
  EXPECT_EQ(display.TextRow(21).substr(36, 8), "  50.00%");
  EXPECT_EQ(display.TextRow(22).substr(17, 12), " 536870912  ");
  EXPECT_EQ(display.TextRow(22).substr(36, 8), "  25.00%");
}

TEST(FilmCounters, ResultsChartOfCountsBeyondThirtyTwoBits) {
  platform::Display display(platform::AdapterKind::Vga);
  display.OpenMode(12);
  const models::RunConditions conditions{100, 0, 500};
  const models::FilmModel model = models::BuildFilmModel({"AU", 79, 197.0, 19.3}, conditions);
  models::RadiusHistogram histogram{};
  histogram[1] = 3000000000;  // one bin past 2^31 with a neighbour far below it
  histogram[2] = 1;
  DrawResultsScreen(display, {12, 14, 10, 639, 479}, model, histogram);
  EXPECT_NE(display.TextRow(23).find("90% BEAM RADIUS 10 ANGSTROMS"), std::string::npos)
      << display.TextRow(23);
  EXPECT_EQ(histogram[1], 150);
  EXPECT_EQ(histogram[2], 0);
}

// The running program's panel shows what ShowCounters and ShowEnergy show, electron after electron,
// from the first on, and again after a new run starts from zero.
TEST(FilmCounters, TheRunningPanelShowsWhatShowCountersShows) {
  platform::Display kept(platform::AdapterKind::Vga);
  platform::Display made(platform::AdapterKind::Vga);
  kept.OpenMode(12);
  made.OpenMode(12);
  RunPanel panel;
  std::mt19937 engine(4);
  std::discrete_distribution<int> outcome({5, 90, 5});
  std::uniform_real_distribution<double> energy(0.0, 100.0);
  for (int run = 0; run < 2; ++run) {
    models::RunTally tally;
    for (int electron = 0; electron < 30000; ++electron) {
      const int o = outcome(engine);
      if (o == 0) ++tally.backscattered;
      if (o == 1) ++tally.transmitted;
      ++tally.total;
      panel.ShowCounters(kept, tally);
      ShowCounters(made, tally);
      const double e = energy(engine);
      panel.ShowEnergy(kept, e);
      ShowEnergy(made, e);
      for (int row = 19; row <= 23; ++row) ASSERT_EQ(kept.TextRow(row), made.TextRow(row)) << electron;
    }
  }
}

}  // namespace
}  // namespace emc::film
