/*
 * Checks how a key script is parsed into a queue of keys, poll waits, timed delays and snapshots,
 * and how a keyboard plays that queue to a program. In the keyboard tests, asking for a key is
 * what moves the script on, so the order of polls, reads and prints in a test decides what a
 * snapshot holds. The keyboard, the display and the test share one screen: text printed between
 * reads shows up in the snapshot files. The end of a run arrives as a ProgramEnd exception thrown
 * out of a keyboard call.
 */
#include "platform/keyboard.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/key_script.h"

namespace emc::platform {
namespace {

namespace fs = std::filesystem;

// Takes the script by value, so draining it with PopFront leaves the caller's script untouched.
std::vector<ScriptItem> Items(KeyScript script) {
  std::vector<ScriptItem> items;
  while (!script.Empty()) {
    items.push_back(script.Front());
    script.PopFront();
  }
  return items;
}

TEST(KeyScript, TypesCharactersNamedKeysAndLineBreaks) {
  const auto items = Items(KeyScript::Parse("a{{\n{ESC}{ENTER}{BKSP}{TAB}{F10}\r\nb}"));
  // A doubled opening brace types one brace, a closing brace on its own is an ordinary character,
  // and "\r\n" gives a single Enter, just as "\n" does.
  const std::vector<int> expected{
      'a',        '{',        keys::kEnter, keys::kEscape, keys::kEnter, keys::kBackspace,
      keys::kTab, keys::kF10, keys::kEnter, 'b',           '}'};
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].kind, ScriptItem::Kind::Key);
    EXPECT_EQ(items[i].key, expected[i]) << "item " << i;
  }
}

TEST(KeyScript, WaitAndSnapItems) {
  const auto items = Items(KeyScript::Parse("{WAIT 12}{SNAP run-1}x"));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, ScriptItem::Kind::Wait);
  EXPECT_EQ(items[0].wait, 12);
  EXPECT_EQ(items[1].kind, ScriptItem::Kind::Snap);
  EXPECT_EQ(items[1].snapName, "run-1");
  EXPECT_EQ(items[2].key, 'x');
}

TEST(KeyScript, WaitCountsHave64BitsOnEveryBuild) {
  // 2^31 - 1 is where a 32-bit long (WebAssembly's) would stop; the limit is the same everywhere.
  for (const std::int64_t n : {std::int64_t{2147483647}, std::int64_t{2147483648}, std::int64_t{4294967296},
                               std::int64_t{9223372036854775807}}) {
    const auto items = Items(KeyScript::Parse("{WAIT " + std::to_string(n) + "}"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].wait, n);
  }
  // One more than the largest signed 64-bit value: the count is refused, not clamped or wrapped to
  // a negative wait.
  EXPECT_THROW(KeyScript::Parse("{WAIT 9223372036854775808}"), std::invalid_argument);
}

TEST(KeyScript, NonAsciiCharactersAreOneKeyEach) {
  const auto items = Items(KeyScript::Parse("\xC3\xA9x"));  // e-acute, x
  ASSERT_EQ(items.size(), 2u);
  // The UTF-8 bytes C3 A9 decode to (3 << 6) + 0x29 = 0xE9; adding 0x10000 keeps the key apart
  // from plain character codes.
  EXPECT_EQ(items[0].key, 0x10000 + 0xE9);
  EXPECT_EQ(items[1].key, 'x');
}

TEST(KeyScript, MachineKeysAndDelay) {
  const auto items = Items(KeyScript::Parse(
      "{PAUSE}{SPACE}{CTRL+F11}{CTRL+F12}{ALT+F12}{ALT+ENTER}{CTRL+F5}{CTRL+F7}{DELAY 2.5}{DELAY 0}"));
  const std::vector<int> expected{keys::kPause,   ' ',           keys::kCtrlF11,
                                  keys::kCtrlF12, keys::kAltF12, keys::kAltEnter,
                                  keys::kCtrlF5,  keys::kCtrlF7};
  // The eight keys fill items 0 to 7, so the two delays are items 8 and 9; a delay of zero is
  // still an item.
  ASSERT_EQ(items.size(), expected.size() + 2);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(items[i].key, expected[i]) << "item " << i;
  EXPECT_EQ(items[8].kind, ScriptItem::Kind::Delay);
  EXPECT_EQ(items[8].delaySeconds, 2.5);
  EXPECT_EQ(items[9].delaySeconds, 0.0);
}

TEST(KeyScript, RejectsUnknownOrMalformedBraces) {
  // Names are case-sensitive ({SPACE} parses, {space} does not), F11 needs its modifier, and a
  // snapshot name may not climb out of its folder.
  for (const char* bad : {"{F11}", "{WAIT}", "{WAIT x}", "{WAIT -1}", "{SNAP ../x}", "{SNAP }", "abc{ESC",
                          "{DELAY}", "{DELAY -1}", "{DELAY 1s}", "{DELAY nan}", "{CTRL+F1}", "{space}"}) {
    EXPECT_THROW(KeyScript::Parse(bad), std::invalid_argument) << bad;
  }
}

TEST(KeyScript, UnreadableFileIsAnError) {
  EXPECT_THROW(KeyScript::Load("/nonexistent/keys.txt"), std::runtime_error);
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests that run at the same time out of each other's folders.
    folder_ = fs::temp_directory_path() / ("emcsim-keyboard-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  Keyboard Make(std::string_view script) {
    // The final false makes a used-up script end the program; tests that pass true let a user's
    // keys follow the script instead.
    return Keyboard(display_, backend_, KeyScript::Parse(script), folder_.string(), false);
  }
  std::string ReadSnapshot(const std::string& name) {
    std::ifstream in(folder_ / (name + ".txt"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  Display display_;
  HeadlessBackend backend_;
  fs::path folder_;
};

TEST_F(KeyboardTest, UsedUpScriptWritesExitSnapshotAndEndsAtNextTest) {
  Keyboard keyboard = Make("q");
  display_.Print("HELLO");
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.ReadKey(), 'q');
  // Taking the last key does not end the run; the next test for a key does, and the exit snapshot
  // is on disk by the time the exception is caught.
  EXPECT_THROW(keyboard.KeyWaiting(), ProgramEnd);
  EXPECT_EQ(ReadSnapshot("exit").substr(0, 6), "HELLO\n");
}

TEST_F(KeyboardTest, SnapshotsGoIntoAFolderMadeForThem) {
  Keyboard keyboard(display_, backend_, KeyScript::Parse(""), (folder_ / "new" / "deeper").string(), false);
  EXPECT_THROW(keyboard.KeyWaiting(), ProgramEnd);
  EXPECT_TRUE(fs::exists(folder_ / "new" / "deeper" / "exit.png"));
}

TEST_F(KeyboardTest, WaitHoldsTheNextKeyForNPolls) {
  // KeyWaiting and ReadKey each use up one poll of the wait, so three calls find nothing and the
  // fourth sees 'k'. Seeing it does not take it.
  Keyboard keyboard = Make("{WAIT 3}k");
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_FALSE(keyboard.ReadKey().has_value());
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.ReadKey(), 'k');
}

TEST_F(KeyboardTest, BlockingReadLetsAWaitRunOut) {
  Keyboard keyboard = Make("{WAIT 1000}z");
  EXPECT_EQ(keyboard.WaitKey(), 'z');
}

// Counts how often the keyboard lets the backend idle (a frame's sleep in the page and the window);
// the user types 'y' at the third idle turn.
class IdleCountingBackend final : public Backend {
 public:
  // Pushes the key from inside the keyboard's own wait. The idle count is never reset, so 'y' is
  // typed once per backend.
  void Pump(const Display&, Keyboard& keyboard, bool waiting) override {
    ++pumps;
    if (waiting && ++idles == 3) keyboard.Push('y');
  }
  int pumps = 0;
  int idles = 0;
};

TEST_F(KeyboardTest, AScriptedWaitAtAPromptNeverIdles) {
  IdleCountingBackend backend;
  Keyboard keyboard(display_, backend, KeyScript::Parse("{WAIT 600}x"), folder_.string(), true);
  EXPECT_EQ(keyboard.WaitKey(), 'x');
  // Each poll of the scripted wait still pumps the backend, so the window stays alive though no
  // frame is slept.
  EXPECT_GE(backend.pumps, 600);
  EXPECT_EQ(backend.idles, 0);
  // With the script used up, a program waiting for the user idles until the key comes.
  EXPECT_EQ(keyboard.WaitKey(), 'y');
  EXPECT_EQ(backend.idles, 3);
}

TEST_F(KeyboardTest, AKeyThereToTakeAtAPromptNeverIdles) {
  IdleCountingBackend backend;
  Keyboard keyboard(display_, backend, KeyScript::Parse("cu\n"), folder_.string(), true);
  EXPECT_EQ(keyboard.ReadLine(), "cu");
  EXPECT_EQ(backend.idles, 0);
  // A key the user typed before the program asked for it.
  keyboard.Push('z');
  EXPECT_EQ(keyboard.WaitKey(), 'z');
  EXPECT_EQ(backend.idles, 0);
  // The idle count was still 0 before this call, so all three idle turns belong to it.
  EXPECT_EQ(keyboard.WaitKey(), 'y');
  EXPECT_EQ(backend.idles, 3);
}

TEST_F(KeyboardTest, SnapshotIsTakenAfterTheKeysBeforeItWereConsumed) {
  Keyboard keyboard = Make("ab{SNAP mid}c");
  EXPECT_EQ(keyboard.WaitKey(), 'a');
  display_.Print("ONE");
  EXPECT_EQ(keyboard.WaitKey(), 'b');
  display_.Print("TWO");
  EXPECT_EQ(keyboard.WaitKey(), 'c');  // the snapshot is written at this test, before 'c' is taken
  display_.Print("THREE");
  // THREE is missing because it was printed after the snapshot had been written.
  EXPECT_EQ(ReadSnapshot("mid").substr(0, 7), "ONETWO\n");
}

TEST_F(KeyboardTest, F10IsOrdinaryUntilTheTrapIsArmed) {
  // The same key appears on both sides of ArmF10Trap: first it is handed over like any other, then
  // it ends the run. No exit snapshot follows, since 'y' is still unread and the script is not
  // used up.
  Keyboard keyboard = Make("{F10}x{F10}y");
  EXPECT_EQ(keyboard.WaitKey(), keys::kF10);
  keyboard.ArmF10Trap();
  EXPECT_EQ(keyboard.WaitKey(), 'x');
  EXPECT_THROW(keyboard.KeyWaiting(), ProgramEnd);
  EXPECT_FALSE(fs::exists(folder_ / "exit.txt"));
}

TEST_F(KeyboardTest, F10EndsTheProgramInTheMiddleOfALine) {
  Keyboard keyboard = Make("12{F10}3\n");
  keyboard.ArmF10Trap();
  EXPECT_THROW(keyboard.ReadLine(), ProgramEnd);
}

TEST_F(KeyboardTest, LineInputEditsEchoesAndEndsOnEnter) {
  // Backspace removes the 'x' from both the line and the screen, while Tab and the non-ASCII key
  // are neither stored nor echoed. Enter moves the cursor to the start of row 2 and hides it.
  Keyboard keyboard = Make("cx{BKSP}u{TAB}\xC3\xA9\n");
  display_.Print("> ");
  EXPECT_EQ(keyboard.ReadLine(), "cu");
  EXPECT_EQ(display_.TextRow(1), "> cu");
  EXPECT_EQ(display_.CursorRow(), 2);
  EXPECT_EQ(display_.CursorColumn(), 1);
  EXPECT_FALSE(display_.CursorVisible());
}

TEST_F(KeyboardTest, LineInputHoldsAtMost255Characters) {
  // The 45 characters past the limit are dropped, yet Enter is still accepted and ends the line.
  Keyboard keyboard = Make(std::string(300, '7') + "\n");
  EXPECT_EQ(keyboard.ReadLine(), std::string(255, '7'));
}

TEST_F(KeyboardTest, BackspaceAcrossAWrappedRow) {
  // With 80 columns, the 81st 'x' wraps to row 2. The first backspace clears it, the second must
  // step back up to the end of row 1, leaving 79.
  Keyboard keyboard = Make(std::string(81, 'x') + "{BKSP}{BKSP}\n");
  EXPECT_EQ(keyboard.ReadLine(), std::string(79, 'x'));
  EXPECT_EQ(display_.TextRow(1), std::string(79, 'x'));
  EXPECT_EQ(display_.TextRow(2), "");
}

TEST_F(KeyboardTest, APauseWritesDueSnapshotsAndHonoursF10) {
  Keyboard keyboard = Make("{SNAP pause}{F10}x");
  keyboard.ArmF10Trap();
  display_.Print("RANGE");
  // One Service call handles both items in script order without the program asking for a key, so
  // the snapshot is written before F10 throws.
  EXPECT_THROW(keyboard.Service(), ProgramEnd);
  EXPECT_EQ(ReadSnapshot("pause").substr(0, 6), "RANGE\n");
}

TEST_F(KeyboardTest, APauseDoesNotEndAUsedUpScript) {
  Keyboard keyboard = Make("");
  // Only a request for a key ends a used-up script, so a program can pause after its last key and
  // finish its work.
  EXPECT_NO_THROW(keyboard.Service());
  EXPECT_THROW(keyboard.KeyWaiting(), ProgramEnd);
}

}  // namespace
}  // namespace emc::platform
