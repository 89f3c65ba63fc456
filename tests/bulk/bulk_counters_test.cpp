// bulksim's counters panel and results past 2^31 electrons, where 32-bit counters wrapped.
#include <random>

#include <gtest/gtest.h>

#include "bulk/bulk_run_screen.h"
#include "models/bulk_model.h"
#include "platform/display.h"

namespace emc::bulk {
namespace {

TEST(BulkCounters, CountOnPastThirtyTwoBitsWithTruePercentages) {
  platform::Display display(platform::AdapterKind::Vga);
  display.OpenMode(12);
  models::BulkTally tally;
  tally.total = 2147483647;  // 2^31 - 1
  tally.backscattered = 644245094;
  // The run loop's increments for one more backscattered electron.
  ++tally.backscattered;
  ++tally.total;
  ShowCounters(display, tally);
  EXPECT_EQ(display.TextRow(20).substr(17), " 2147483648");
  EXPECT_EQ(display.TextRow(21).substr(17, 12), " 644245095  ");
  EXPECT_EQ(display.TextRow(21).substr(36, 8), "  30.00%");
  EXPECT_EQ(display.TextRow(22).substr(17, 12), " 1503238553 ");
  EXPECT_EQ(display.TextRow(22).substr(36, 8), "  70.00%");

  display.OpenMode(12);
  models::EnergyHistogram histogram{};
  histogram[10] = 644245095;
  DrawResultsScreen(display, {12, 14, 10, 639, 479}, {"CU", 29, 63.55, 8.96}, {20, 0, 0}, tally, histogram);
  EXPECT_EQ(display.TextRow(1).rfind("TOTAL NUMBER OF ELECTRONS 2147483648 IN CU", 0), 0u)
      << display.TextRow(1);
  EXPECT_EQ(display.TextRow(2).rfind("  BACKSCATTER COEFFICIENT 0.3000000", 0), 0u) << display.TextRow(2);
}

// The running program's panel shows what ShowCounters shows after every electron of a run, from the
// first on, and again after a new run starts from zero.
TEST(BulkCounters, TheRunningPanelShowsWhatShowCountersShows) {
  platform::Display kept(platform::AdapterKind::Vga);
  platform::Display made(platform::AdapterKind::Vga);
  kept.OpenMode(12);
  made.OpenMode(12);
  RunCounters counters;
  std::mt19937 engine(4);
  std::bernoulli_distribution backscattered(0.3);
  for (int run = 0; run < 2; ++run) {
    models::BulkTally tally;
    for (int electron = 0; electron < 30000; ++electron) {
      if (backscattered(engine)) ++tally.backscattered;
      ++tally.total;
      counters.Show(kept, tally);
      ShowCounters(made, tally);
      for (int row = 20; row <= 22; ++row) ASSERT_EQ(kept.TextRow(row), made.TextRow(row)) << electron;
    }
  }
}

}  // namespace
}  // namespace emc::bulk
