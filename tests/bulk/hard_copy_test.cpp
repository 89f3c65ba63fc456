#include "bulk/hard_copy.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/display_profile.h"
#include "common/status_line.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/dot_matrix.h"
#include "platform/key_script.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/png.h"
#include "platform/printer.h"
#include "support/pdf_pages.h"

namespace emc::bulk {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kReady = 0x90;  // not busy, selected
constexpr int kBandSize = 4 + 960 + 2;
const Bytes kLineSpacing = {0x1B, 0x33, 0x18};
const Bytes kRestore = {0x1B, 0x33, 0x24};
const Bytes kAbort = {0x1B, 0x18, 0x1B, 0x33, 0x24, 0x0D, 0x0A};
const std::string kHint = "  push ESC for options";

// A printer that keeps what it is sent, with a settable initialise status and busy behaviour.
class RecordingPrinter final : public platform::PrinterPort {
 public:
  std::uint8_t initialiseStatus = kReady;
  int busyReadsPerByte = 0;  // status reads showing "busy" after each byte sent
  long stuckAfter = -1;      // after this many bytes the printer stays busy for good (-1: never)
  long errorAfter = -1;      // after this many bytes the status shows an I/O error (-1: never)
  Bytes bytes;
  std::vector<std::size_t> flushedAt;  // bytes.size() at every Flush
  bool sentWhileBusy = false;

  std::uint8_t Initialise() override { return initialiseStatus; }
  std::uint8_t Status() override {
    const long sent = static_cast<long>(bytes.size());
    if (errorAfter >= 0 && sent >= errorAfter) return 0x88;
    if (stuckAfter >= 0 && sent >= stuckAfter) return 0x10;
    if (busyLeft_ > 0) {
      --busyLeft_;
      return 0x10;
    }
    return kReady;
  }
  void Send(std::uint8_t byte) override {
    if (busyLeft_ > 0 || (stuckAfter >= 0 && static_cast<long>(bytes.size()) >= stuckAfter)) {
      sentWhileBusy = true;
    }
    bytes.push_back(byte);
    busyLeft_ = busyReadsPerByte;
  }
  void Flush() override { flushedAt.push_back(bytes.size()); }

 private:
  int busyLeft_ = 0;
};

fs::path FreshFolder() {
  static int counter = 0;
  const fs::path folder = fs::temp_directory_path() /
                          ("emc_hard_copy_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A headless machine with a recording printer. The clock's pauses note what the status line showed.
struct Rig {
  Rig(platform::AdapterKind kind, int mode, const std::string& script)
      : folder(FreshFolder()),
        display(kind),
        keyboard(display, backend, platform::KeyScript::Parse(script), folder.string(), false),
        clock(0.0, true, [this] { statusDuringPauses.push_back(display.TextRow(25)); }),
        printScreen(folder.string()),
        machine{display, keyboard, clock, printer, printScreen, ""} {
    display.OpenMode(mode);
  }
  ~Rig() { fs::remove_all(folder); }

  common::DisplayProfile Profile() const {
    common::DisplayProfile profile;
    profile.mode = static_cast<std::int16_t>(display.CurrentMode());
    profile.maxX = static_cast<std::int16_t>(display.MaxX());
    profile.maxY = static_cast<std::int16_t>(display.MaxY());
    return profile;
  }

  fs::path folder;
  platform::Display display;
  platform::HeadlessBackend backend;
  platform::Keyboard keyboard;
  std::vector<std::string> statusDuringPauses;
  platform::Clock clock;
  RecordingPrinter printer;
  platform::PrintScreenService printScreen;
  platform::Machine machine;
};

// A hard-copy stream taken apart again.
struct DecodedCopy {
  std::vector<std::array<std::uint8_t, 960>> bands;
  std::size_t bytesToLastBand = 0;
  enum class End { Restored, Aborted, Cut } end = End::Cut;
  std::string error;  // empty when the stream is well formed
};

DecodedCopy Decode(const Bytes& stream) {
  DecodedCopy copy;
  std::size_t at = 0;
  auto startsWith = [&](const Bytes& expected) {
    return stream.size() - at >= expected.size() &&
           std::equal(expected.begin(), expected.end(), stream.begin() + at);
  };
  if (!startsWith(kLineSpacing)) {
    copy.error = "no line spacing at the start";
    return copy;
  }
  at += kLineSpacing.size();
  while (at < stream.size()) {
    if (startsWith({0x1B, 0x4C, 0xC0, 0x03})) {
      if (stream.size() - at < kBandSize || stream[at + 964] != 0x0D || stream[at + 965] != 0x0A) {
        copy.error = "band " + std::to_string(copy.bands.size()) + " is malformed";
        return copy;
      }
      std::array<std::uint8_t, 960>& band = copy.bands.emplace_back();
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at + 4), 960, band.begin());
      at += kBandSize;
      copy.bytesToLastBand = at;
    } else if (startsWith(kRestore) && at + kRestore.size() == stream.size()) {
      copy.end = DecodedCopy::End::Restored;
      return copy;
    } else if (startsWith(kAbort) && at + kAbort.size() == stream.size()) {
      copy.end = DecodedCopy::End::Aborted;
      return copy;
    } else {
      copy.error = "unexpected byte at " + std::to_string(at);
      return copy;
    }
  }
  return copy;
}

// The lit-pixel bitmap a decoded copy prints: rows 8b..8b+7 of band b, columns 0..959.
std::vector<std::vector<bool>> Dots(const DecodedCopy& copy) {
  std::vector<std::vector<bool>> dots(copy.bands.size() * 8, std::vector<bool>(960, false));
  for (std::size_t b = 0; b < copy.bands.size(); ++b) {
    for (std::size_t column = 0; column < 960; ++column) {
      for (std::size_t k = 0; k < 8; ++k) dots[8 * b + k][column] = (copy.bands[b][column] >> (7 - k)) & 1U;
    }
  }
  return dots;
}

void FillScreen(platform::Display& display, int colour) {
  for (int row = 0; row <= display.MaxY(); ++row) display.Line(0, row, display.MaxX(), row, colour);
}

TEST(HardCopyTest, SmallKnownScreenByteForByte) {
  Rig rig(platform::AdapterKind::Cga, 2, "{WAIT 1000}");
  for (const auto& [column, row] : {std::pair{0, 0}, {5, 15}, {7, 8}, {100, 3}, {100, 4}, {639, 199}}) {
    rig.display.Point(column, row, 1);
  }
  HardCopy(rig.machine, rig.Profile());

  Bytes expected = kLineSpacing;
  std::vector<std::size_t> bandEnds;
  for (int band = 0; band < 25; ++band) {
    Bytes data(960, 0);
    if (band == 0) {
      data[0] = 0x80;    // row 0
      data[100] = 0x18;  // rows 3 and 4
    } else if (band == 1) {
      data[5] = 0x01;  // row 15
      data[7] = 0x80;  // row 8
    } else if (band == 24) {
      data[639] = 0x01;  // row 199
    }
    expected.insert(expected.end(), {0x1B, 0x4C, 0xC0, 0x03});
    expected.insert(expected.end(), data.begin(), data.end());
    expected.insert(expected.end(), {0x0D, 0x0A});
    bandEnds.push_back(expected.size());
  }
  expected.insert(expected.end(), kRestore.begin(), kRestore.end());
  bandEnds.push_back(expected.size());

  EXPECT_EQ(rig.printer.bytes, expected);
  EXPECT_EQ(rig.printer.flushedAt, bandEnds);
}

struct LitPixelCase {
  int column, row;
  std::size_t band, byte;
  std::uint8_t value;
};

TEST(HardCopyTest, ASingleLitPixelOfAnyColourIsOneDot) {
  constexpr LitPixelCase kCases[] = {
      {0, 0, 0, 0, 0x80}, {5, 15, 1, 5, 0x01}, {320, 237, 29, 320, 0x04}, {639, 479, 59, 639, 0x01}};
  for (const LitPixelCase& c : kCases) {
    for (const int colour : {1, 10, 14, 15}) {  // light green and yellow print alike
      Rig rig(platform::AdapterKind::Vga, 12, "{WAIT 1000}");
      rig.display.Point(c.column, c.row, colour);
      HardCopy(rig.machine, rig.Profile());
      const DecodedCopy copy = Decode(rig.printer.bytes);
      ASSERT_EQ(copy.error, "");
      ASSERT_EQ(copy.bands.size(), 60u);
      for (std::size_t b = 0; b < copy.bands.size(); ++b) {
        for (std::size_t i = 0; i < 960; ++i) {
          const std::uint8_t want = (b == c.band && i == c.byte) ? c.value : 0;
          ASSERT_EQ(copy.bands[b][i], want) << "pixel (" << c.column << ", " << c.row << ") colour " << colour
                                            << ": band " << b << " byte " << i;
        }
      }
    }
  }
}

struct ScreenCase {
  platform::AdapterKind adapter;
  int mode;
  std::size_t bands;
  std::size_t bytesToLastBand;
  std::uint8_t lastBandMask;  // the rows of the last band that lie on the screen
};

TEST(HardCopyTest, FullScreenBandsAndSizes) {
  constexpr ScreenCase kCases[] = {
      {platform::AdapterKind::Cga, 2, 25, 24153, 0xFF},
      {platform::AdapterKind::Vga, 8, 25, 24153, 0xFF},
      {platform::AdapterKind::Hercules, 2, 44, 42507, 0xF0},  // rows 344..347
      {platform::AdapterKind::Vga, 9, 44, 42507, 0xFC},       // rows 344..349
      {platform::AdapterKind::Vga, 10, 44, 42507, 0xFC},
      {platform::AdapterKind::Vga, 12, 60, 57963, 0xFF},
  };
  for (const ScreenCase& c : kCases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.bands) + " bands");
    Rig rig(c.adapter, c.mode, "{WAIT 1000}");
    FillScreen(rig.display, 1);
    const std::vector<std::uint8_t> before = rig.display.Frame().pixels;
    HardCopy(rig.machine, rig.Profile());

    const DecodedCopy copy = Decode(rig.printer.bytes);
    ASSERT_EQ(copy.error, "");
    EXPECT_EQ(copy.end, DecodedCopy::End::Restored);
    ASSERT_EQ(copy.bands.size(), c.bands);
    EXPECT_EQ(copy.bytesToLastBand, c.bytesToLastBand);
    EXPECT_EQ(rig.printer.bytes.size(), c.bytesToLastBand + kRestore.size());
    ASSERT_EQ(rig.printer.flushedAt.size(), c.bands + 1);
    for (std::size_t b = 0; b < c.bands; ++b) EXPECT_EQ(rig.printer.flushedAt[b], 3 + kBandSize * (b + 1));

    const std::size_t width = static_cast<std::size_t>(rig.display.MaxX()) + 1;
    for (std::size_t b = 0; b < c.bands; ++b) {
      const std::uint8_t lit = b + 1 == c.bands ? c.lastBandMask : 0xFF;
      for (std::size_t i = 0; i < 960; ++i) {
        ASSERT_EQ(copy.bands[b][i], i < width ? lit : 0) << "band " << b << " byte " << i;
      }
    }
    EXPECT_EQ(rig.display.Frame().pixels, before);
    EXPECT_FALSE(rig.printer.sentWhileBusy);
  }
}

// Forty lines in every colour, some dotted, and the run screen's status line.
void DrawTestPicture(platform::Display& d) {
  const int colours = d.Geometry().colours;
  for (int i = 0; i < 40; ++i) {
    d.Line(i * 17 % (d.MaxX() + 1), i * 31 % (d.MaxY() + 1), (i * 53 + 7) % (d.MaxX() + 1),
           (i * 29 + 3) % (d.MaxY() + 1), 1 + i % (colours - 1), i % 3 == 0 ? 0xAAAA : 0xFFFF);
  }
  common::ShowStatusLine(d, kHint);
}

TEST(HardCopyTest, RoundTripThroughThePrinterFileGivesTheLitPixels) {
  for (const auto& [adapter, mode] :
       {std::pair{platform::AdapterKind::Vga, 12}, {platform::AdapterKind::Hercules, 2}}) {
    Rig rig(adapter, mode, "{WAIT 1000}");
    platform::Display& d = rig.display;
    DrawTestPicture(d);

    const fs::path file = rig.folder / "lpt1.prn";
    platform::FilePrinterPort printer(file.string());
    platform::Machine machine{rig.display, rig.keyboard, rig.clock, printer, rig.printScreen, ""};
    HardCopy(machine, rig.Profile());

    std::ifstream in(file, std::ios::binary);
    const Bytes stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const DecodedCopy copy = Decode(stream);
    ASSERT_EQ(copy.error, "");
    EXPECT_EQ(copy.end, DecodedCopy::End::Restored);
    const auto dots = Dots(copy);
    ASSERT_GE(dots.size(), static_cast<std::size_t>(d.MaxY()) + 1);
    int lit = 0;
    for (std::size_t row = 0; row < dots.size(); ++row) {
      for (std::size_t column = 0; column < 960; ++column) {
        const bool onScreen = static_cast<int>(row) <= d.MaxY() && static_cast<int>(column) <= d.MaxX();
        const bool want = onScreen && d.ReadPixel(static_cast<int>(column), static_cast<int>(row)) != 0;
        lit += want;
        ASSERT_EQ(dots[row][column], want) << "mode " << mode << " column " << column << " row " << row;
      }
    }
    EXPECT_GT(lit, 1000);  // the picture really had something to print
  }
}

// The page printer (EMCSIM_PRINTER=FILE.png) puts one dot where the screen has a lit pixel: dot
// centres lie at 120 per inch across and 72 per inch down from the print line's top-left corner
// (0.75 inch from the paper's left edge, 0.5 inch from its top), in a 360-per-inch picture.
TEST(HardCopyTest, ThePagePrinterPrintsTheLitPixelsAtItsDotPitch) {
  for (const auto& [adapter, mode] :
       {std::pair{platform::AdapterKind::Vga, 12}, {platform::AdapterKind::Hercules, 2}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Rig rig(adapter, mode, "{WAIT 1000}");
    platform::Display& d = rig.display;
    DrawTestPicture(d);
    const fs::path file = rig.folder / "copy.png";
    {
      platform::PagePrinterPort printer(file.string(), "bulksim");
      platform::Machine machine{rig.display, rig.keyboard, rig.clock, printer, rig.printScreen, ""};
      HardCopy(machine, rig.Profile());
    }
    const auto page = platform::ReadPng((rig.folder / "copy-001.png").string());
    ASSERT_TRUE(page.has_value());
    EXPECT_FALSE(fs::exists(rig.folder / "copy-002.png"));
    int lit = 0;
    for (int row = 0; row <= d.MaxY(); ++row) {
      for (int column = 0; column <= d.MaxX(); ++column) {
        const platform::Rgb& ink = page->At(270 + 3 * column + 1, 180 + 5 * row + 2);
        const bool dot = ink.r < 96;
        const bool paper = ink.r > 224;
        const bool want = d.ReadPixel(column, row) != 0;
        lit += want;
        ASSERT_TRUE(want ? dot : paper) << "column " << column << " row " << row << " ink " << int{ink.r};
      }
    }
    EXPECT_GT(lit, 1000);
  }
}

TEST(HardCopyTest, FourCopiesOfA480RowScreenFillThreeSheetsOfFanfold) {
  // A copy is 60 bands of 24/216 inch (6.67 inch); four from half an inch down end 27.2 inch down.
  Rig rig(platform::AdapterKind::Vga, 12, "{WAIT 1000}");
  DrawTestPicture(rig.display);
  const fs::path file = rig.folder / "copies.pdf";
  {
    platform::PagePrinterPort printer(file.string(), "bulksim");
    platform::Machine machine{rig.display, rig.keyboard, rig.clock, printer, rig.printScreen, ""};
    for (int copy = 0; copy < 4; ++copy) HardCopy(machine, rig.Profile());
  }
  EXPECT_EQ(testing::PdfPages(file.string()), 3);
}

TEST(HardCopyTest, AKeyAbortsAtTheNextBandAndIsConsumed) {
  struct AbortCase {
    const char* script;
    std::size_t bandsSent;
  };
  // "x" is already waiting when the copy starts; {WAIT n} lets n band checks see no key.
  constexpr AbortCase kCases[] = {{"xy", 0}, {"{WAIT 1}xy", 1}, {"{WAIT 7}xy", 7}, {"{WAIT 59}xy", 59}};
  for (const AbortCase& c : kCases) {
    SCOPED_TRACE(c.script);
    Rig rig(platform::AdapterKind::Vga, 12, c.script);
    FillScreen(rig.display, 14);
    HardCopy(rig.machine, rig.Profile());

    const DecodedCopy copy = Decode(rig.printer.bytes);
    ASSERT_EQ(copy.error, "");
    EXPECT_EQ(copy.end, DecodedCopy::End::Aborted);
    EXPECT_EQ(copy.bands.size(), c.bandsSent);
    EXPECT_EQ(rig.printer.bytes.size(), kLineSpacing.size() + kBandSize * c.bandsSent + kAbort.size());
    EXPECT_EQ(rig.keyboard.ReadKey(), std::optional<int>('y'));  // "x" was taken by the copy
  }
}

TEST(HardCopyTest, ABusyPrinterIsWaitedOutByteByByte) {
  Rig quick(platform::AdapterKind::Cga, 2, "{WAIT 1000}");
  Rig slow(platform::AdapterKind::Cga, 2, "{WAIT 1000}");
  for (Rig* rig : {&quick, &slow}) rig->display.Line(0, 0, 639, 199, 1);
  slow.printer.busyReadsPerByte = 3;
  HardCopy(quick.machine, quick.Profile());
  HardCopy(slow.machine, slow.Profile());
  EXPECT_EQ(slow.printer.bytes, quick.printer.bytes);
  EXPECT_FALSE(slow.printer.sentWhileBusy);
  EXPECT_TRUE(slow.statusDuringPauses.empty());  // no message for a printer that is merely slow
}

TEST(HardCopyTest, APrinterThatIsNotReadyIsReportedAndTheScreenKept) {
  struct NotReadyCase {
    const char* what;
    std::uint8_t initialiseStatus;
    long stuckAfter, errorAfter;
    std::size_t bytesSent;
  };
  constexpr NotReadyCase kCases[] = {
      {"not selected", 0x80, -1, -1, 0},
      {"I/O error", 0x98, -1, -1, 0},
      {"never ready", kReady, 0, -1, 0},
      {"stuck in band 2", kReady, 3 + kBandSize + 100, -1, 3 + kBandSize + 100},
      {"error in band 3", kReady, -1, 3 + 2 * kBandSize + 10, 3 + 2 * kBandSize + 10},
  };
  for (const NotReadyCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Rig rig(platform::AdapterKind::Vga, 12, "{WAIT 1000}");
    rig.display.Line(0, 0, 639, 479, 14);
    common::ShowStatusLine(rig.display, kHint);
    const std::vector<std::uint8_t> before = rig.display.Frame().pixels;
    rig.printer.initialiseStatus = c.initialiseStatus;
    rig.printer.stuckAfter = c.stuckAfter;
    rig.printer.errorAfter = c.errorAfter;
    HardCopy(rig.machine, rig.Profile());

    EXPECT_EQ(rig.printer.bytes.size(), c.bytesSent);
    EXPECT_FALSE(rig.printer.sentWhileBusy);
    ASSERT_FALSE(rig.statusDuringPauses.empty());
    EXPECT_EQ(rig.statusDuringPauses.back(), "PRINTER NOT READY");
    EXPECT_EQ(rig.display.TextRow(25), kHint);
    EXPECT_EQ(rig.display.Frame().pixels, before);
  }
}

TEST(HardCopyTest, APrinterFileThatCannotBeOpenedIsReported) {
  Rig rig(platform::AdapterKind::Vga, 12, "{WAIT 1000}");
  common::ShowStatusLine(rig.display, kHint);
  platform::FilePrinterPort printer((rig.folder / "no-such-folder" / "lpt1.prn").string());
  platform::Machine machine{rig.display, rig.keyboard, rig.clock, printer, rig.printScreen, ""};
  HardCopy(machine, rig.Profile());
  EXPECT_EQ(rig.statusDuringPauses, std::vector<std::string>{"PRINTER NOT READY"});
  EXPECT_EQ(rig.display.TextRow(25), kHint);
  EXPECT_FALSE(fs::exists(rig.folder / "no-such-folder"));
}

// A FIFO nobody reads: busy until the 20-second limit, then "PRINTER NOT READY" (the virtual clock
// of the rig makes the wait take no time); the program goes on.
TEST(HardCopyTest, AFifoWithoutReaderIsWaitedOutAndReported) {
  Rig rig(platform::AdapterKind::Vga, 12, "{WAIT 1000}");
  common::ShowStatusLine(rig.display, kHint);
  const fs::path fifo = rig.folder / "lpt1";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  platform::FilePrinterPort printer(fifo.string());
  platform::Machine machine{rig.display, rig.keyboard, rig.clock, printer, rig.printScreen, ""};
  HardCopy(machine, rig.Profile());
  ASSERT_FALSE(rig.statusDuringPauses.empty());
  EXPECT_EQ(rig.statusDuringPauses.back(), "PRINTER NOT READY");
  EXPECT_EQ(rig.display.TextRow(25), kHint);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(BulkPrintScreenTest, TheChoiceLeadsToTheHardCopyOrTheSystemPrintScreen) {
  struct ChoiceCase {
    const char* script;
    bool hardCopy;
  };
  constexpr ChoiceCase kCases[] = {{"i{WAIT 1000}", true}, {"qS", false}, {"{ESC}{ENTER}I{WAIT 1000}", true}};
  for (const ChoiceCase& c : kCases) {
    SCOPED_TRACE(c.script);
    Rig rig(platform::AdapterKind::Vga, 12, c.script);
    common::ShowStatusLine(rig.display, "(P)rint screen, (R)un another simulation, (E)nd");
    PrintScreen(rig.machine, rig.Profile());
    EXPECT_EQ(rig.printer.bytes.size(), c.hardCopy ? 57963u + kRestore.size() : 0u);
    EXPECT_EQ(fs::exists(rig.folder / "screen-001.png"), !c.hardCopy);
    EXPECT_EQ(rig.display.TextRow(25), "");  // the caller puts its own line back
  }
}

}  // namespace
}  // namespace emc::bulk
