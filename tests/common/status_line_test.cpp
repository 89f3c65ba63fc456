#include "common/status_line.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/display.h"

namespace emc::common {
namespace {

// Row 25 filled with 79 characters, so the cursor stays on the last row and nothing scrolls.
platform::Display FilledStatusRow() {
  platform::Display display;
  display.Locate(25, 1);
  display.Print(std::string(79, 'X'));
  return display;
}

TEST(ShowStatusLineTest, ReplacesTheFirst70Columns) {
  platform::Display display = FilledStatusRow();
  ShowStatusLine(display, "P)RINT  B)ARCHART");
  EXPECT_EQ(display.TextRow(25), "P)RINT  B)ARCHART" + std::string(53, ' ') + std::string(9, 'X'));
  EXPECT_EQ(display.CursorRow(), 25);
  EXPECT_EQ(display.CursorColumn(), 18);  // no line end
  EXPECT_EQ(display.TextRow(24), "");
}

TEST(ShowStatusLineTest, AnEmptyTextOnlyClears) {
  platform::Display display = FilledStatusRow();
  ShowStatusLine(display, "");
  EXPECT_EQ(display.TextRow(25), std::string(70, ' ') + std::string(9, 'X'));
  EXPECT_EQ(display.CursorColumn(), 1);
}

}  // namespace
}  // namespace emc::common
