// The 9-pin page printer: where its escape sequences put dots, what it skips, cut-off streams, and the
// PDF and PNG pages it writes.
#include "platform/dot_matrix.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fonts.h"
#include "platform/png.h"
#include "support/pdf_pages.h"

namespace emc::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kTop = 108;  // top of form, 1/216 inch

std::vector<PrintedPage> Print(const Bytes& bytes) {
  DotMatrixPrinter printer;
  printer.Put(bytes);
  printer.End();
  return printer.Pages();
}

std::set<std::pair<int, int>> Dots(const PrintedPage& page) {
  std::set<std::pair<int, int>> dots;
  for (const PrintedDot& d : page.Dots()) dots.insert({d.x720, d.y216});
  return dots;
}

TEST(DotMatrix, BitImageDensitiesPlaceColumnsAtTheirPitch) {
  // One column 0x81 (top and bottom pin), then one more, in each mode: the second column lies one
  // dot pitch to the right.
  const struct {
    Bytes header;
    int pitch720;
  } cases[] = {
      {{0x1B, 'K', 2, 0}, 12},    {{0x1B, 'L', 2, 0}, 6},     {{0x1B, 'Y', 2, 0}, 6},
      {{0x1B, 'Z', 2, 0}, 3},     {{0x1B, '*', 0, 2, 0}, 12}, {{0x1B, '*', 4, 2, 0}, 9},
      {{0x1B, '*', 5, 2, 0}, 10}, {{0x1B, '*', 6, 2, 0}, 8},  {{0x1B, '*', 3, 2, 0}, 3},
  };
  for (const auto& c : cases) {
    Bytes bytes = c.header;
    bytes.insert(bytes.end(), {0x81, 0x81, 0x0D, 0x0A});
    const auto pages = Print(bytes);
    ASSERT_EQ(pages.size(), 1u);
    const std::set<std::pair<int, int>> expected{
        {0, kTop}, {0, kTop + 21}, {c.pitch720, kTop}, {c.pitch720, kTop + 21}};
    EXPECT_EQ(Dots(pages[0]), expected) << "pitch " << c.pitch720;
  }
}

TEST(DotMatrix, NinePinModeUsesTheSecondByteForTheNinthPin) {
  const auto pages = Print({0x1B, '^', 1, 1, 0, 0x80, 0x80, 0x0D});
  ASSERT_EQ(pages.size(), 1u);
  const std::set<std::pair<int, int>> expected{{0, kTop}, {0, kTop + 24}};
  EXPECT_EQ(Dots(pages[0]), expected);
}

TEST(DotMatrix, LineSpacingLineFeedAndFormFeed) {
  // ESC 3 24: bands eight dots apart; ESC A 12: 12/72 inch; ESC J 5 moves 5/216 without a return.
  const Bytes bytes{0x1B, '3', 24,   0x1B, 'L',  1,    0,    0x80, 0x0D, 0x0A, 0x1B, 'L',
                    1,    0,   0x80, 0x0D, 0x0A, 0x1B, 'A',  12,   0x0A, 0x1B, 'J',  5,
                    0x1B, 'L', 1,    0,    0x80, 0x0C, 0x1B, 'L',  1,    0,    0x80, 0x0D};
  const auto pages = Print(bytes);
  ASSERT_EQ(pages.size(), 2u);
  const std::set<std::pair<int, int>> first{{0, kTop}, {0, kTop + 24}, {0, kTop + 24 + 24 + 36 + 5}};
  EXPECT_EQ(Dots(pages[0]), first);
  const std::set<std::pair<int, int>> second{{0, kTop}};
  EXPECT_EQ(Dots(pages[1]), second);
}

TEST(DotMatrix, TextIsPrintedInTheEightByEightFontAtTenCharactersPerInch) {
  const auto pages = Print({'A', 'B', 0x0D});
  ASSERT_EQ(pages.size(), 1u);
  std::set<std::pair<int, int>> expected;
  for (int ch = 0; ch < 2; ++ch) {
    const std::uint8_t* glyph = Glyph8x8(static_cast<unsigned>('A' + ch));
    for (int row = 0; row < 8; ++row)
      for (int column = 0; column < 8; ++column)
        if ((glyph[row] & (0x80U >> column)) != 0) expected.insert({ch * 72 + column * 6, kTop + 3 * row});
  }
  EXPECT_EQ(Dots(pages[0]), expected);
}

TEST(DotMatrix, CancelEmptiesTheLineBuffer) {
  EXPECT_TRUE(Print({0x1B, 'L', 1, 0, 0xFF, 0x18, 0x0D}).empty());
  EXPECT_TRUE(Print({0x1B, 'L', 1, 0, 0xFF, 0x1B, 0x18, 0x0D}).empty());
}

TEST(DotMatrix, UnknownEscapesAreSkippedAndCounted) {
  // ESC - 1 (underline, a parameter that must not print as "1"), ESC ~ (unknown), ESC * 39 (a
  // 24-pin mode, its columns taken and not printed), then a band that lands where it should.
  DotMatrixPrinter printer;
  printer.Put(
      Bytes{0x1B, '-', '1', 0x1B, '~', 0x1B, '*', 39, 1, 0, 0xFF, 0xFF, 0xFF, 0x1B, 'L', 1, 0, 0x80, 0x0D});
  printer.End();
  EXPECT_EQ(printer.SkippedEscapes(), 3);
  ASSERT_EQ(printer.Pages().size(), 1u);
  const std::set<std::pair<int, int>> expected{{0, kTop}};
  EXPECT_EQ(Dots(printer.Pages()[0]), expected);
}

TEST(DotMatrix, ACutOffStreamPrintsWhatItHolds) {
  Bytes band{0x1B, 'L', 0xC0, 0x03};
  band.insert(band.end(), 100, 0xFF);  // 100 of 960 columns
  const auto pages = Print(band);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].DotCount(), 800u);
  for (const Bytes& cut : {Bytes{0x1B}, Bytes{0x1B, 'L'}, Bytes{0x1B, 'L', 0xC0}, Bytes{0x1B, '*', 1}}) {
    EXPECT_TRUE(Print(cut).empty());
  }
}

TEST(DotMatrix, AnyBytesGiveDotsOnThePagesOnly) {
  std::mt19937_64 engine(36000);
  for (int round = 0; round < 20; ++round) {
    Bytes bytes(4000);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(engine());
    for (const PrintedPage& page : Print(bytes)) {
      for (const PrintedDot& d : page.Dots()) {
        ASSERT_GE(d.x720, 0);
        ASSERT_LT(d.x720, 8 * 720);
        ASSERT_GE(d.y216, 0);
        ASSERT_LT(d.y216, 11 * 216);
      }
    }
  }
}

TEST(DotMatrix, ADotPrintedTwiceIsOneDot) {
  // 2000 overprints of one full band (carriage return, no line feed) hold the dots of one.
  Bytes band{0x1B, 'L', 0xC0, 0x03};
  band.insert(band.end(), 960, 0xFF);
  band.push_back(0x0D);
  Bytes bytes;
  for (int i = 0; i < 2000; ++i) bytes.insert(bytes.end(), band.begin(), band.end());
  const auto pages = Print(bytes);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].DotCount(), 960u * 8u);
}

TEST(DotMatrix, TheHeadStopsAtTheRightMargin) {
  // However the head is sent right (tabs, an absolute position far beyond the paper, a long bit
  // image), it waits at the margin: a step back of 1/120 inch then prints 6/720 inch inside it.
  Bytes tabs(100000, 0x09);
  Bytes image{0x1B, 'K', 0xFF, 0xFF};
  image.insert(image.end(), 65535, 0x00);
  const Bytes kWaysRight[] = {tabs, Bytes{0x1B, '$', 0xFF, 0xFF}, image};
  for (const Bytes& right : kWaysRight) {
    Bytes bytes = right;
    for (const std::uint8_t b : Bytes{0x1B, '\\', 0xFF, 0xFF, 0x1B, 'K', 1, 0, 0x80, 0x0D})
      bytes.push_back(b);
    const auto pages = Print(bytes);
    ASSERT_EQ(pages.size(), 1u) << right.size();
    const std::set<std::pair<int, int>> expected{{8 * 720 - 6, kTop}};
    EXPECT_EQ(Dots(pages[0]), expected) << right.size();
  }
}

TEST(DotMatrix, PagesBeyondTheJobLimitAreCountedNotPrinted) {
  const auto feeds = [](int n) {
    Bytes bytes{'A'};
    bytes.insert(bytes.end(), static_cast<std::size_t>(n), 0x0C);
    bytes.push_back('B');
    return bytes;
  };
  DotMatrixPrinter within;
  within.Put(feeds(kMaxPagesPerJob - 1));
  within.End();
  EXPECT_EQ(within.Pages().size(), kMaxPagesPerJob);
  EXPECT_EQ(within.PagesNotPrinted(), 0);
  EXPECT_EQ(PrinterWarning(within), "");

  DotMatrixPrinter beyond;
  beyond.Put(feeds(1500));
  beyond.End();
  EXPECT_EQ(beyond.Pages().size(), 1u);
  EXPECT_EQ(beyond.PagesNotPrinted(), 501);
  EXPECT_EQ(PrinterWarning(beyond), "the printer stops after 1000 pages: 501 more page(s) were not printed");

  // A megabyte of line feeds at 255/216 inch between letters: the paper runs far past the limit.
  DotMatrixPrinter feedsOnly;
  feedsOnly.Put(Bytes{0x1B, '3', 0xFF});
  for (int i = 0; i < 1 << 20; ++i) feedsOnly.Put(static_cast<std::uint8_t>(i % 64 == 0 ? 'X' : 0x0A));
  feedsOnly.End();
  EXPECT_LE(feedsOnly.Pages().size(), kMaxPagesPerJob);  // a letter every 6.7 sheets
  EXPECT_GT(feedsOnly.Pages().size(), kMaxPagesPerJob - 7);
  EXPECT_GT(feedsOnly.PagesNotPrinted(), 100000);
}

TEST(DotMatrix, PagePrinterNamesEndInPdfOrPngInEitherCase) {
  for (const char* name : {"x.pdf", "x.PDF", "a/b.Pdf", "x.png", "x.PNG"})
    EXPECT_TRUE(IsPagePrinterPath(name)) << name;
  for (const char* name : {"lpt1.prn", ".pdf", "x.pdfx", "png"})
    EXPECT_FALSE(IsPagePrinterPath(name)) << name;
  EXPECT_TRUE(IsPdfPath("x.PDF"));
  EXPECT_FALSE(IsPdfPath("x.PNG"));
  EXPECT_EQ(PagePngName("copy.PNG", 1), "copy-002.PNG");
}

class PageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("emcsim-pages-" + std::to_string(::getpid()) + "-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(PageFilesTest, APdfHasOnePagePerSheetAndPngsAreNumbered) {
  DotMatrixPrinter printer;
  printer.Put(Bytes{'O', 'N', 'E', 0x0C, 0x0C, 'T', 'H', 'R', 'E', 'E', 0x0D, 0x0A});
  printer.End();
  ASSERT_EQ(printer.Pages().size(), 3u);  // the second sheet stays blank
  const std::string pdf = (folder_ / "out.pdf").string();
  ASSERT_TRUE(WritePagesPdf(printer.Pages(), pdf));
  EXPECT_EQ(testing::PdfPages(pdf), 3);
  const std::vector<std::string> pngs = WritePagesPng(printer.Pages(), (folder_ / "out.png").string());
  ASSERT_EQ(pngs.size(), 3u);
  EXPECT_EQ(pngs[2], (folder_ / "out-003.png").string());
  const auto third = ReadPng(pngs[2]);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->width, 3420);  // 9.5 x 11 inch at 360 dots per inch
  EXPECT_EQ(third->height, 3960);
  EXPECT_FALSE(WritePagesPdf(printer.Pages(), (folder_ / "missing" / "out.pdf").string()));
}

TEST_F(PageFilesTest, ThePortWritesThePagesWhenTheMachineWaitsAndAtTheEnd) {
  const std::string pdf = (folder_ / "port.pdf").string();
  {
    PagePrinterPort port(pdf, "bulksim");
    EXPECT_EQ(port.Initialise(), 0x90);  // selected, not busy
    port.Idle();
    EXPECT_FALSE(fs::exists(pdf));  // nothing printed yet
    for (const std::uint8_t b : Bytes{0x1B, 'L', 1, 0, 0xFF, 0x0D, 0x0A}) port.Send(b);
    port.Idle();
    EXPECT_EQ(testing::PdfPages(pdf), 1);
    for (const std::uint8_t b : Bytes{0x0C, 0x1B, 'L', 1, 0}) port.Send(b);
    port.Idle();  // in the middle of a bit image: the printer is not at rest
    EXPECT_EQ(testing::PdfPages(pdf), 1);
    port.Send(0xFF);
  }
  EXPECT_EQ(testing::PdfPages(pdf), 2);  // the end prints the line that was cut off
}

TEST_F(PageFilesTest, ThePortPrintsAJobOnceItHasBeenQuietForASecond) {
  const std::string pdf = (folder_ / "quiet.pdf").string();
  std::vector<std::string> notes;
  PagePrinterPort port(pdf, "bulksim", [&notes](const std::string& note) { notes.push_back(note); });
  const auto start = std::chrono::steady_clock::now();
  for (const std::uint8_t b : Bytes{0x1B, 'L', 1, 0, 0xFF, 0x0D, 0x0A, 0x0C, 'X', 0x0D, 0x0A}) port.Send(b);
  port.PollAt(start);
  port.PollAt(start + std::chrono::milliseconds(900));
  EXPECT_FALSE(fs::exists(pdf));  // the job may still go on
  port.PollAt(start + std::chrono::milliseconds(1001));
  EXPECT_EQ(testing::PdfPages(pdf), 2);
  EXPECT_EQ(notes, std::vector<std::string>{"printed pages 1-2"});
  // In the middle of a line nothing is written, however long the port is quiet.
  port.Send('Y');
  port.PollAt(start + std::chrono::seconds(5));
  port.PollAt(start + std::chrono::seconds(10));
  EXPECT_EQ(notes.size(), 1u);
}

TEST_F(PageFilesTest, PngPagesAreWrittenAgainOnlyWhenTheyChanged) {
  const std::string png = (folder_ / "copy.png").string();
  PagePrinterPort port(png, "bulksim");
  for (const std::uint8_t b : Bytes{'O', 'N', 'E', 0x0D, 0x0A}) port.Send(b);
  port.Idle();
  ASSERT_TRUE(fs::exists(folder_ / "copy-001.png"));
  fs::remove(folder_ / "copy-001.png");
  for (const std::uint8_t b : Bytes{0x0C, 'T', 'W', 'O', 0x0D, 0x0A}) port.Send(b);
  port.Idle();
  EXPECT_TRUE(fs::exists(folder_ / "copy-002.png"));
  EXPECT_FALSE(fs::exists(folder_ / "copy-001.png"));  // unchanged: not drawn again
}

TEST_F(PageFilesTest, PagesThatCouldNotBeWrittenAreTriedAgainAtTheEnd) {
  const fs::path later = folder_ / "later";
  const std::string pdf = (later / "copy.pdf").string();
  ::testing::internal::CaptureStderr();
  {
    PagePrinterPort port(pdf, "bulksim");
    for (const std::uint8_t b : Bytes{'O', 'N', 'E', 0x0D, 0x0A}) port.Send(b);
    port.Idle();  // its folder is not there yet
    fs::create_directories(later);
    EXPECT_TRUE(port.Close()) << "on paper in the end";
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "bulksim: cannot write the printed pages to " + pdf + "\n");
  EXPECT_EQ(testing::PdfPages(pdf), 1);
}

TEST_F(PageFilesTest, CloseSaysWhetherThePagesAreOnPaperInTheEnd) {
  ::testing::internal::CaptureStderr();
  PagePrinterPort nothing((folder_ / "missing" / "none.pdf").string(), "bulksim");
  EXPECT_TRUE(nothing.Close()) << "nothing printed, nothing lost";
  PagePrinterPort full((folder_ / "missing" / "copy.pdf").string(), "bulksim");
  for (const std::uint8_t b : Bytes{'O', 'N', 'E', 0x0D, 0x0A}) full.Send(b);
  EXPECT_FALSE(full.Close());
  EXPECT_FALSE(full.Close()) << "the same answer when asked again, with no second line";
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace
}  // namespace emc::platform
