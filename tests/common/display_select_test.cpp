// The display probe and the mode menu on every emulated adapter, with replies typed by a key script.
// A script that runs out ends the program with the snapshot "exit"; the unsupported-display screen
// ends it by itself, with the snapshot "exit" too, once the key that the script still holds is waiting.
#include "common/display_select.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/display_profile.h"
#include "platform/backend.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/key_script.h"
#include "platform/keyboard.h"

namespace emc::common {
namespace {

namespace fs = std::filesystem;
using platform::AdapterKind;

fs::path FreshFolder() {
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("emcsim-select-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A headless machine of the given adapter typing `script`.
struct Console {
  Console(AdapterKind kind, const std::string& script)
      : folder(FreshFolder()),
        display(kind),
        keyboard(display, backend, platform::KeyScript::Parse(script), folder.string(), false) {}
  ~Console() { fs::remove_all(folder); }

  std::vector<std::string> Rows(int count) const {
    std::vector<std::string> rows;
    for (int r = 1; r <= count; ++r) rows.push_back(display.TextRow(r));
    return rows;
  }
  // The snapshot a headless program leaves at its end, whichever way it ends.
  bool WroteExitSnapshot() const { return fs::exists(folder / "exit.txt"); }

  fs::path folder;
  platform::Display display;
  platform::HeadlessBackend backend;
  platform::Keyboard keyboard;
};

// Runs SelectDisplayMode; true when it ended the program.
bool Select(Console& console, DisplayProfile& profile, std::int16_t askUser) {
  try {
    SelectDisplayMode(console.display, console.keyboard, profile, askUser);
    return false;
  } catch (const platform::ProgramEnd& end) {
    EXPECT_EQ(end.exitCode, 0);
    return true;
  }
}

// clang-format off
const std::vector<std::string> kUnsupportedScreen = {
  "",
  "",
  "THIS PROGRAM SUPPORTS THE FOLLOWING DISPLAYS:",
  "",
  "640 X 200 CGA",
  "720 X 348 HURCULES",
  "640 X 200 EGA",
  "640 X 350 EGA",
  "640 X 350 EGA MONOCHROME",
  "640 X 480 VGA",
  "640 X 480 VGA MONOCHROME",
  "",
  "IF YOU HAVE ONE OF THESE MODES, I WAS UNABLE TO DETECT IT,",
  "  -SORRY",
  "",
  "",
};

// The profile values of each listed mode.
struct ProfileRow {
  std::int16_t mode, traceColour, scaleColour, maxX, maxY;
};
constexpr ProfileRow kProfiles[] = {
  { 2,  1,  1, 639, 199},
  { 3,  1,  1, 719, 347},
  { 8, 14, 10, 639, 199},
  { 9, 14, 10, 639, 349},
  {10,  1,  1, 639, 349},
  {11,  1,  1, 639, 479},
  {12, 14, 10, 639, 479},
};

// What the probe finds on each adapter, and the mode (and width) it leaves the display in.
struct AdapterCase {
  AdapterKind kind;
  const char* name;
  int detected;
  int openMode;
  int openWidth;
};
constexpr AdapterCase kAdapters[] = {
  {AdapterKind::Vga,      "vga",      12, 12, 640},
  {AdapterKind::Ega,      "ega",       9,  9, 640},
  {AdapterKind::EgaMono,  "ega-mono", 10, 10, 640},
  {AdapterKind::Cga,      "cga",       2,  2, 640},
  {AdapterKind::Hercules, "hercules",  3,  2, 720},
  {AdapterKind::TextOnly, "text",      0,  0, 640},
};

// A reply and the mode it leads to: kKeep = the detected default, 0 = the unsupported-display screen.
constexpr int kKeep = -1;
struct ReplyCase {
  const char* reply;
  int outcome;
};
constexpr ReplyCase kReplies[] = {
  {"",        kKeep},
  {"ABC",     kKeep},
  {"0",       kKeep},
  {"1",       kKeep},
  {"-3",      kKeep},
  {"0.5",     kKeep},    // rounds to 0
  {"-99999",  kKeep},    // not above 1, whatever its size
  {"5",       0},
  {"7",       0},
  {"13",      0},
  {"99999",   0},        // does not fit 16 bits: not a listed mode
  {"1E30",    0},
  {"9.5",     10},
  {"8.5",     8},
  {"1.5",     2},        // rounds to 2
  {"2.5",     2},
  {"3",       3},
  {"12",      12},       // accepted even where the display lacks it; the run driver's open decides
  {"  11XY",  11},
};
// clang-format on

const ProfileRow* FindProfile(int mode) {
  for (const ProfileRow& row : kProfiles) {
    if (row.mode == mode) return &row;
  }
  return nullptr;
}

std::string Printed(int n) {
  return (n < 0 ? "-" : " ") + std::to_string(n < 0 ? -n : n) + " ";
}

TEST(SelectDisplayMode, ProbeAndMenuOutcomeForEveryAdapterAndReply) {
  for (const AdapterCase& adapter : kAdapters) {
    for (const ReplyCase& reply : kReplies) {
      SCOPED_TRACE(std::string(adapter.name) + " reply \"" + reply.reply + "\"");
      Console console(adapter.kind, std::string(reply.reply) + "\nx");
      DisplayProfile profile;
      const bool ended = Select(console, profile, 1);
      const int outcome = reply.outcome == kKeep ? adapter.detected : reply.outcome;
      const ProfileRow* expected = FindProfile(outcome);
      if (expected == nullptr) {
        ASSERT_TRUE(ended);
        EXPECT_TRUE(console.WroteExitSnapshot());
        EXPECT_EQ(profile.mode, 0);
        EXPECT_EQ(console.display.CurrentMode(), 0);
        EXPECT_EQ(console.Rows(16), kUnsupportedScreen);
        EXPECT_EQ(console.keyboard.ReadKey(), 'x');  // waited for, not read
        continue;
      }
      ASSERT_FALSE(ended);
      EXPECT_EQ(profile.mode, expected->mode);
      EXPECT_EQ(profile.traceColour, expected->traceColour);
      EXPECT_EQ(profile.scaleColour, expected->scaleColour);
      EXPECT_EQ(profile.maxX, expected->maxX);
      EXPECT_EQ(profile.maxY, expected->maxY);
      // The menu stands on the screen of the mode the probe left open.
      EXPECT_EQ(console.display.CurrentMode(), adapter.openMode);
      EXPECT_EQ(console.display.Geometry().width, adapter.openWidth);
      EXPECT_EQ(console.display.TextRow(12), "MODE " + Printed(adapter.detected) + " DETECTED");
      const std::string prompt = "SELECT MODE [" + Printed(adapter.detected) + "] > " + reply.reply;
      EXPECT_EQ(console.display.TextRow(13), prompt.substr(0, prompt.find_last_not_of(' ') + 1));
    }
  }
}

TEST(SelectDisplayMode, MenuText) {
  Console console(AdapterKind::Vga, "\n");
  DisplayProfile profile;
  ASSERT_FALSE(Select(console, profile, 1));
  const std::vector<std::string> expected = {
      "",
      "SELECT A GRAPHICS MODE OR HIT RETURN TO USE THE DEFAULT:",
      "          P.S. IF YOU HAVE PROBLEMS WITH VGA, TRY EGA...",
      "2     640 X 200 CGA",
      "3     720 X 348 HURCULES",
      "8     640 X 200 EGA",
      "9     640 X 350 EGA",
      "10    640 X 350 EGA MONOCHROME",
      "11    640 X 480 VGA MONOCHROME",
      "12    640 X 480 VGA",
      "",
      "MODE  12  DETECTED",
      "SELECT MODE [ 12 ] >",
      "",
  };
  EXPECT_EQ(console.Rows(14), expected);
  EXPECT_EQ(console.display.CursorRow(), 14);
  EXPECT_EQ(console.display.CursorColumn(), 1);
}

TEST(SelectDisplayMode, WithoutAskingTheDetectedModeIsTaken) {
  for (const AdapterCase& adapter : kAdapters) {
    SCOPED_TRACE(adapter.name);
    Console console(adapter.kind, "x");
    DisplayProfile profile;
    const bool ended = Select(console, profile, 0);
    if (adapter.detected == 0) {
      ASSERT_TRUE(ended);
      EXPECT_TRUE(console.WroteExitSnapshot());
      EXPECT_EQ(console.Rows(16), kUnsupportedScreen);
      continue;
    }
    ASSERT_FALSE(ended);
    EXPECT_EQ(profile.mode, adapter.detected);
    EXPECT_EQ(profile.maxX, FindProfile(adapter.detected)->maxX);
    EXPECT_EQ(console.display.TextRow(2), "");  // no menu
    EXPECT_EQ(console.keyboard.ReadKey(), 'x');
  }
}

// A later simulation: the profile stays as it is (also 2 for the 720 x 348 screen, as the run driver
// stores it), and neither the display nor the keyboard is touched.
TEST(SelectDisplayMode, AChosenModeReturnsAtOnce) {
  Console console(AdapterKind::Hercules, "x");
  console.display.OpenMode(2);
  console.display.Print("RUN SCREEN");
  DisplayProfile profile{2, 1, 1, 719, 347};
  ASSERT_FALSE(Select(console, profile, 1));
  EXPECT_EQ(profile.mode, 2);
  EXPECT_EQ(profile.maxX, 719);
  EXPECT_EQ(profile.maxY, 347);
  EXPECT_EQ(console.display.TextRow(1), "RUN SCREEN");
  EXPECT_EQ(console.keyboard.ReadKey(), 'x');
}

// A reply of 12 on an EGA: accepted, the open refuses it, and with mode 0 the probe and the menu run
// again.
TEST(SelectDisplayMode, AModeTheDisplayRefusesIsAskedAgain) {
  Console console(AdapterKind::Ega, "12\n\n");
  DisplayProfile profile;
  ASSERT_FALSE(Select(console, profile, 1));
  EXPECT_EQ(profile.mode, 12);
  EXPECT_THROW(console.display.OpenMode(profile.mode), platform::PlatformError);
  profile.mode = 0;
  ASSERT_FALSE(Select(console, profile, 1));
  EXPECT_EQ(profile.mode, 9);
  EXPECT_EQ(profile.traceColour, 14);
  EXPECT_EQ(profile.maxY, 349);
  EXPECT_EQ(console.display.TextRow(12), "MODE  9  DETECTED");
  EXPECT_NO_THROW(console.display.OpenMode(profile.mode));
}

}  // namespace
}  // namespace emc::common
