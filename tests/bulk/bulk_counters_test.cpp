// bulksim's counters panel and results past 2^31 electrons, where 32-bit counters wrapped.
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

}  // namespace
}  // namespace emc::bulk
