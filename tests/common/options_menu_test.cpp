/*
 * Plays scripted keys into OptionsMenu on a headless machine and checks what it returns, what row
 * 25 shows and when it prints. Each test builds a RunScreen, whose constructor draws a trace and
 * the hint, then calls OptionsMenu once per poll. Keys not yet read and the text on the display
 * carry over from one poll to the next, so the order of the calls matters. The print action is
 * passed in, which lets a test record the calls or run the real PrintScreen.
 */
#include "common/options_menu.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/print_screen.h"
#include "common/status_line.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/key_script.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/printer.h"

namespace emc::common {
namespace {

namespace fs = std::filesystem;

const std::string kHint = "  push ESC for options";
const std::string kMenu = "(P)rint screen, (B)ar chart,  any other key to continue";

// Any byte that reaches this port fails the running test, so a print has to leave by another way
// than the printer.
class SilentPrinter final : public platform::PrinterPort {
 public:
  std::uint8_t Initialise() override { return 0x90; }
  std::uint8_t Status() override { return 0x90; }
  void Send(std::uint8_t) override { ADD_FAILURE() << "the options menu sent a byte to the printer"; }
  void Flush() override {}
};

// A headless mode-12 run screen: a trace, and the hint on the status line.
struct RunScreen {
  // The process id and the counter keep the folders of parallel runs and of successive screens
  // apart. The folder is emptied first because a reused process id could bring back old
  // screenshots.
  explicit RunScreen(const std::string& script)
      : folder(fs::temp_directory_path() /
               ("emc_options_menu_" + std::to_string(::getpid()) + "_" + std::to_string(counter++))),
        keyboard(display, backend, platform::KeyScript::Parse(script), folder.string(), false),
        clock(0.0, true),
        printScreen(folder.string()),
        machine{display, keyboard, clock, printer, printScreen, ""} {
    fs::remove_all(folder);
    fs::create_directories(folder);
    display.OpenMode(12);
    display.Line(125, 20, 300, 240, 14);
    ShowStatusLine(display, kHint);
  }
  ~RunScreen() { fs::remove_all(folder); }

  static inline int counter = 0;
  // Members are built in the order declared here: the keyboard needs the folder, display and
  // backend, and the machine needs nearly all the others, so it stays last.
  fs::path folder;
  platform::Display display{platform::AdapterKind::Vga};
  platform::HeadlessBackend backend;
  platform::Keyboard keyboard;
  platform::Clock clock;
  SilentPrinter printer;
  platform::PrintScreenService printScreen;
  platform::Machine machine;
};

// The length of results also sets how many times the menu is polled.
struct MenuCase {
  const char* script;
  std::vector<std::int16_t> results;  // one per poll
  std::string statusLine;             // row 25 after the last poll
  int prints;
};

TEST(OptionsMenuTest, PollsAndChoices) {
  const MenuCase kCases[] = {
      {"{WAIT 3}", {0, 0, 0}, kHint, 0},            // no key: nothing happens
      {"xq{F10}{WAIT 1}", {0, 0, 0, 0}, kHint, 0},  // other keys are swallowed, F10 too while unarmed
      {"{ESC}b", {1}, kMenu, 0},                    // the menu text stays for the results screen
      {"{ESC}B", {1}, kMenu, 0},                    //
      {"x{ESC}B", {0, 1}, kMenu, 0},                // typed ahead: one key per poll
      {"{ESC}z{WAIT 1}", {0, 0}, kHint, 0},         // any other key continues
      {"{ESC}{ESC}{WAIT 1}", {0, 0}, kHint, 0},     // ESC in the menu is just another key
      {"{ESC}{ENTER}{ESC}b", {0, 1}, kMenu, 0},     //
      {"{ESC}p{WAIT 1}", {0, 0}, kHint, 1},         // print, then the run goes on
      {"{ESC}P{ESC}b", {0, 1}, kMenu, 1},           // the chart only on B
  };
  for (const MenuCase& c : kCases) {
    SCOPED_TRACE(c.script);
    RunScreen screen(c.script);
    std::vector<std::string> statusWhenPrinting;
    // Row 25 is read at the moment of the call, which shows that the menu text is still up when
    // printing starts.
    const PrintScreenAction print = [&] { statusWhenPrinting.push_back(screen.display.TextRow(25)); };
    std::vector<std::int16_t> results;
    // One poll can take two keys: in "{ESC}{ENTER}{ESC}b" the first takes ESC and ENTER and gives
    // 0, the second takes ESC and b and gives 1.
    for (std::size_t i = 0; i < c.results.size(); ++i) results.push_back(OptionsMenu(screen.machine, print));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(screen.display.TextRow(25), c.statusLine);
    // One comparison covers both the number of prints and the row seen at each.
    EXPECT_EQ(statusWhenPrinting, std::vector<std::string>(c.prints, kMenu));
  }
}

TEST(OptionsMenuTest, WithoutEscTheScreenIsUntouched) {
  for (const char* script : {"{WAIT 4}", "ab{ENTER}{WAIT 1}"}) {
    SCOPED_TRACE(script);
    RunScreen screen(script);
    // Taken after the constructor has drawn, so only changes made by the polls count.
    const std::uint64_t revision = screen.display.Revision();
    const std::vector<std::uint8_t> pixels = screen.display.Frame().pixels;
    int prints = 0;
    const PrintScreenAction print = [&] { ++prints; };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(OptionsMenu(screen.machine, print), 0);
    EXPECT_EQ(screen.display.Revision(), revision);
    EXPECT_EQ(screen.display.Frame().pixels, pixels);
    EXPECT_EQ(prints, 0);
  }
}

TEST(OptionsMenuTest, EscThenPPrintsTheRunScreenWithABlankStatusLine) {
  RunScreen screen("{ESC}P{WAIT 1}");
  EXPECT_EQ(OptionsMenu(screen.machine, [&] { PrintScreen(screen.machine); }), 0);
  EXPECT_EQ(screen.display.TextRow(25), kHint);
  const fs::path png = screen.folder / "screen-001.png";
  ASSERT_TRUE(fs::exists(png));
  // The script has only its wait left, so this poll must not print again.
  EXPECT_EQ(OptionsMenu(screen.machine, [&] { PrintScreen(screen.machine); }), 0);
  EXPECT_FALSE(fs::exists(screen.folder / "screen-002.png"));
}

}  // namespace
}  // namespace emc::common
