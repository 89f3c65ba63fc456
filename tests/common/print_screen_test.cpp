/*
 * Drives SystemPrintScreen and PrintScreen on a headless mode-12 display and judges them by the
 * PNG files they leave in a temporary folder and by what row 25 holds. The tests build a Screen,
 * whose machine ties together the display, a scripted keyboard, a clock, a printer and the picture
 * service. The clock's callback notes row 25 at a pause, so a message that is gone again by the
 * time the routine returns can still be checked.
 */
#include "common/print_screen.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/status_line.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/key_script.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/png.h"
#include "platform/printer.h"

namespace emc::common {
namespace {

namespace fs = std::filesystem;

const std::string kEndMenu = "(P)rint screen, (R)un another simulation, (E)nd";
const std::string kChoice = "(S)ystem print screen  OR  (I)nternal routine";

class SilentPrinter final : public platform::PrinterPort {
 public:
  std::uint8_t Initialise() override { return 0x90; }
  std::uint8_t Status() override { return 0x90; }
  // The failure is recorded without stopping the test, so the later checks on pictures and the
  // status line still run.
  void Send(std::uint8_t) override { ADD_FAILURE() << "a byte was sent to the printer"; }
  void Flush() override {}
};

fs::path FreshFolder() {
  static int counter = 0;
  // The process id keeps test programs running side by side apart, and the counter keeps the
  // screens of one program apart (suffix _0, then _1). A leftover folder under a reused process id
  // is removed before use.
  const fs::path folder = fs::temp_directory_path() / ("emc_print_screen_" + std::to_string(::getpid()) +
                                                       "_" + std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A folder that cannot be made, even by root: its parent is a plain file.
fs::path UnmakeableFolder(const fs::path& folder) {
  std::ofstream(folder / "plain-file") << "x";
  return folder / "plain-file" / "pictures";
}

// A headless mode-12 results screen with the end menu on the status line. Print-screen pictures go to
// `pictures` (a folder that cannot be made when `picturesWritable` is false); the clock's pauses note
// what the status line showed.
struct Screen {
  explicit Screen(const std::string& script, bool picturesWritable = true)
      : folder(FreshFolder()),
        pictures(picturesWritable ? folder : UnmakeableFolder(folder)),
        keyboard(display, backend, platform::KeyScript::Parse(script), folder.string(), false),
        clock(0.0, true, [this] { statusDuringPauses.push_back(display.TextRow(25)); }),
        printScreen(pictures.string()),
        machine{display, keyboard, clock, printer, printScreen, ""} {
    display.OpenMode(12);
    // A corner-to-corner line gives the picture content, so a blank or shifted PNG fails the pixel
    // comparison.
    display.Line(0, 0, 639, 479, 10);
    ShowStatusLine(display, kEndMenu);
  }
  ~Screen() { fs::remove_all(folder); }

  int Pictures() const {
    int count = 0;
    // The comparison adds 1 for a PNG and 0 for anything else, so a text snapshot in the same
    // folder does not count.
    for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == ".png";
    return count;
  }

  // Members are initialised in the order declared here: the folder comes before the paths and the
  // keyboard that use it, the display and backend before the keyboard, and the vector before the
  // clock whose callback fills it.
  fs::path folder;
  fs::path pictures;
  platform::Display display{platform::AdapterKind::Vga};
  platform::HeadlessBackend backend;
  platform::Keyboard keyboard;
  std::vector<std::string> statusDuringPauses;
  platform::Clock clock;
  SilentPrinter printer;
  platform::PrintScreenService printScreen;
  platform::Machine machine;
};

// Whether a PNG shows exactly the display's picture (mode 12 is written 640 x 480, unscaled).
bool ShowsTheScreen(const fs::path& png, const platform::Display& display) {
  const auto image = platform::ReadPng(png.string());
  if (!image) return false;
  const platform::Picture& frame = display.Frame();
  // Equal sizes are settled first, so the loops below stay inside both pictures.
  if (image->width != frame.width || image->height != frame.height) return false;
  for (int row = 0; row < frame.height; ++row) {
    for (int column = 0; column < frame.width; ++column) {
      // A pixel holds a palette index, and the rows lie one after another: column 5 of row 2 in a
      // 640-wide frame is pixel 2 * 640 + 5 = 1285.
      const platform::Rgb want =
          frame.palette[frame.pixels[static_cast<std::size_t>(row) * frame.width + column]];
      const platform::Rgb got = image->At(column, row);
      if (got.r != want.r || got.g != want.g || got.b != want.b) return false;
    }
  }
  return true;
}

TEST(SystemPrintScreenTest, WritesTheNextPictureAndShowsNothing) {
  Screen screen("");
  SystemPrintScreen(screen.machine);
  SystemPrintScreen(screen.machine);
  // The comparison comes after both calls, so it also shows that the second print left the screen
  // as the first one saw it.
  EXPECT_TRUE(ShowsTheScreen(screen.folder / "screen-001.png", screen.display));
  EXPECT_TRUE(fs::exists(screen.folder / "screen-002.png"));
  EXPECT_EQ(screen.display.TextRow(25), kEndMenu);
  // No pause was taken, so no passing message was shown either.
  EXPECT_TRUE(screen.statusDuringPauses.empty());
}

TEST(SystemPrintScreenTest, AFailedPrintIsShownBrieflyAndTheStatusLinePutBack) {
  Screen screen("", false);
  // This copy is taken before the call, because equal text on row 25 would not prove that the
  // pixels under the message came back.
  const std::vector<std::uint8_t> pixels = screen.display.Frame().pixels;
  SystemPrintScreen(screen.machine);
  // A vector of one entry asks for exactly one pause, with the message on the row during it.
  EXPECT_EQ(screen.statusDuringPauses, std::vector<std::string>{"PRINT SCREEN FAILED"});
  EXPECT_EQ(screen.display.TextRow(25), kEndMenu);
  EXPECT_EQ(screen.display.Frame().pixels, pixels);
}

TEST(PrintScreenTest, FilmsimBlanksTheStatusLineThenPrintsAtOnce) {
  Screen screen("");  // no key is read
  // Without a callback there is no question to ask, so the picture is written straight away.
  PrintScreen(screen.machine);
  EXPECT_EQ(screen.display.TextRow(25), "");
  // Row 25 is already blank in the picture, since the PNG is compared with the display as it
  // stands after the call.
  EXPECT_TRUE(ShowsTheScreen(screen.folder / "screen-001.png", screen.display));
}

TEST(PrintScreenTest, BulksimAsksUntilSOrI) {
  struct ChoiceCase {
    const char* script;
    int pictures;
    int internal;
  };
  constexpr ChoiceCase kCases[] = {
      {"S", 1, 0},
      {"s", 1, 0},
      {"I", 0, 1},
      {"i", 0, 1},
      {"xq{ESC}{ENTER}pbS", 1, 0},  // every other key is dropped; there is no way out
      {"{WAIT 5}i", 0, 1},
  };
  for (const ChoiceCase& c : kCases) {
    SCOPED_TRACE(c.script);
    // The snapshot step heads the script, so it catches the screen while the question is still up,
    // before a typed key can answer it.
    Screen screen(std::string("{SNAP choice}") + c.script);
    std::vector<std::string> statusWhenInternal;
    // One vector records both how often the internal routine ran and that row 25 was already blank
    // when it did.
    PrintScreen(screen.machine, [&] { statusWhenInternal.push_back(screen.display.TextRow(25)); });

    std::ifstream text(screen.folder / "choice.txt");
    std::string line;
    // The text snapshot has one line per screen row, so after 25 reads the variable holds the
    // status line.
    for (int row = 1; row <= 25; ++row) std::getline(text, line);
    EXPECT_EQ(line, kChoice);
    EXPECT_EQ(screen.Pictures() - 1, c.pictures);  // choice.png is the snapshot's
    // The expected value is a count of empty strings: one when the internal routine is due, and an
    // empty vector when it must not run.
    EXPECT_EQ(statusWhenInternal, std::vector<std::string>(c.internal, ""));
    EXPECT_EQ(screen.display.TextRow(25), "");
    if (c.pictures > 0) {
      EXPECT_TRUE(ShowsTheScreen(screen.folder / "screen-001.png", screen.display));
    }
  }
}

}  // namespace
}  // namespace emc::common
