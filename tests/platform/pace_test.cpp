// The machine's pace (speed levels, the pacer on a virtual clock), the window titles and the machine
// keys at the keyboard: pause, step, and keys the program never sees.
#include "platform/pace.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/key_script.h"
#include "platform/keyboard.h"

namespace emc::platform {
namespace {

namespace fs = std::filesystem;

TEST(Speed, ParsesEveryLevelAndMax) {
  const struct {
    const char* text;
    Speed speed;
  } cases[] = {
      {"max", Speed::Max()},      {"1", Speed::Level(0)},    {"2", Speed::Level(1)},
      {"1024", Speed::Level(10)}, {"0.5", Speed::Level(-1)}, {"1/2", Speed::Level(-1)},
      {"0.25", Speed::Level(-2)}, {"1/4", Speed::Level(-2)}, {"0.125", Speed::Level(-3)},
      {"1/8", Speed::Level(-3)},  {"64", Speed::Level(6)},
  };
  for (const auto& c : cases) {
    const std::optional<Speed> parsed = ParseSpeed(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.speed) << c.text;
  }
}

TEST(Speed, RejectsAnythingElse) {
  for (const char* bad : {"", "0", "3", "2048", "1/16", "0.1", "MAX", "fast", " 1", "1.0", "-1", "2x"}) {
    EXPECT_FALSE(ParseSpeed(bad).has_value()) << bad;
  }
}

TEST(Speed, LevelsDoubleFromAnEighthToMax) {
  std::vector<std::string> ladder;
  for (Speed s = Speed::Level(Speed::kSlowest);; s = s.Faster()) {
    ladder.push_back(SpeedName(s));
    if (s.max) break;
  }
  const std::vector<std::string> expected{"1/8", "1/4", "1/2", "1",   "2",   "4",    "8",  "16",
                                          "32",  "64",  "128", "256", "512", "1024", "max"};
  EXPECT_EQ(ladder, expected);
  EXPECT_EQ(Speed::Max().Faster(), Speed::Max());
  EXPECT_EQ(Speed::Max().Slower(), Speed::Level(10));
  EXPECT_EQ(Speed::Level(-3).Slower(), Speed::Level(-3));
}

TEST(MachineTitle, NamesTheProgramAndTheState) {
  EXPECT_EQ(MachineTitle("bulksim", Speed::Level(0), false), "bulksim \u2014 speed 1");
  EXPECT_EQ(MachineTitle("bulksim", Speed::Level(6), false), "bulksim \u2014 speed 64");
  EXPECT_EQ(MachineTitle("filmsim", Speed::Level(-3), false), "filmsim \u2014 speed 1/8");
  EXPECT_EQ(MachineTitle("bulksim", Speed::Max(), false), "bulksim \u2014 max");
  EXPECT_EQ(MachineTitle("bulksim", Speed::Level(4), true), "bulksim \u2014 paused");
}

TEST(Pacer, AdvancesAVirtualClockByTheWorkAtTheSpeed) {
  for (int exponent : {-3, 0, 3}) {
    Clock clock(36000.0, true);
    Pacer pacer(Speed::Level(exponent));
    const double unitsPerSecond = 1e6 * std::ldexp(1.0, exponent);
    const auto work = static_cast<std::uint64_t>(3 * unitsPerSecond);  // three emulated seconds
    EXPECT_LE(pacer.CheckAt(), work);
    EXPECT_EQ(pacer.Ahead(work, clock), 0.0);
    EXPECT_NEAR(clock.ElapsedSeconds(), 3.0, 1e-9) << exponent;
    // Re-based after a wait: the time the program waited is not counted again.
    pacer.Rebase(work);
    pacer.Ahead(work + static_cast<std::uint64_t>(unitsPerSecond), clock);
    EXPECT_NEAR(clock.ElapsedSeconds(), 4.0, 1e-9) << exponent;
  }
}

TEST(Pacer, MaxIsUnpaced) {
  Clock clock(36000.0, true);
  Pacer pacer(Speed::Max());
  EXPECT_EQ(pacer.CheckAt(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(pacer.Ahead(1'000'000'000, clock), 0.0);
  EXPECT_EQ(clock.ElapsedSeconds(), 0.0);
}

// A backend that records the titles it was given.
class TitleBackend final : public Backend {
 public:
  void Pump(const Display&, Keyboard&, bool) override {}
  void SetTitle(const std::string& title) override { titles.push_back(title); }
  void ToggleFullScreen() override { ++fullScreenToggles; }
  std::vector<std::string> titles;
  int fullScreenToggles = 0;
};

class MachineKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("emcsim-pace-" + std::to_string(::getpid()) + "-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  Keyboard Make(std::string_view script, Speed speed = Speed::Max(), bool interactive = false) {
    controls_ =
        std::make_unique<MachineControls>("bulksim", speed, backend_, display_, clock_, folder_.string());
    Keyboard keyboard(display_, backend_, KeyScript::Parse(script), folder_.string(), interactive);
    keyboard.Attach(clock_, *controls_);
    return keyboard;
  }

  // Polls like a run loop until a key comes; returns the number of the poll (from 1) that got it.
  static int PollsUntilKey(Keyboard& keyboard, int& key) {
    for (int poll = 1;; ++poll) {
      if (const std::optional<int> got = keyboard.ReadKey()) {
        key = *got;
        return poll;
      }
    }
  }

  Display display_;
  TitleBackend backend_;
  Clock clock_{36000.0, true};
  std::unique_ptr<MachineControls> controls_;
  fs::path folder_;
};

TEST_F(MachineKeysTest, SpaceWhilePausedAdvancesExactlyOneKeyboardTest) {
  // Without the pause the key comes at the first poll; each blank lets the program on by one test.
  for (const auto& [script, poll] :
       std::vector<std::pair<std::string, int>>{{"x", 1},
                                                {"{PAUSE}{PAUSE}x", 1},
                                                {"{PAUSE} {PAUSE}x", 2},
                                                {"{PAUSE}{SPACE}{SPACE}  {PAUSE}x", 5}}) {
    Keyboard keyboard = Make(script);
    int key = 0;
    EXPECT_EQ(PollsUntilKey(keyboard, key), poll) << script;
    EXPECT_EQ(key, 'x') << script;
  }
}

TEST_F(MachineKeysTest, ThePauseStopsTheClockAndTheTitleSaysSo) {
  Keyboard keyboard = Make("{DELAY 1}{PAUSE}{SNAP paused} {PAUSE}x", Speed::Level(0));
  int key = 0;
  PollsUntilKey(keyboard, key);
  EXPECT_EQ(key, 'x');
  EXPECT_GE(clock_.ElapsedSeconds(), 1.0);
  EXPECT_LT(clock_.ElapsedSeconds(), 1.01);
  ASSERT_GE(backend_.titles.size(), 3u);
  EXPECT_EQ(backend_.titles[0], "bulksim \u2014 speed 1");
  EXPECT_EQ(backend_.titles[1], "bulksim \u2014 paused");
  EXPECT_EQ(backend_.titles.back(), "bulksim \u2014 speed 1");
  EXPECT_TRUE(fs::exists(folder_ / "paused.txt"));
}

TEST_F(MachineKeysTest, MachineKeysNeverReachTheProgram) {
  Keyboard keyboard = Make("{CTRL+F12}{CTRL+F11}{CTRL+F11}{ALT+F12}{ALT+ENTER}{ALT+F12}{ALT+ENTER}x");
  int key = 0;
  EXPECT_EQ(PollsUntilKey(keyboard, key), 1);
  EXPECT_EQ(key, 'x');
  const std::vector<std::string> expected{
      "bulksim \u2014 max", "bulksim \u2014 max", "bulksim \u2014 speed 1024", "bulksim \u2014 speed 512",
      "bulksim \u2014 max", "bulksim \u2014 max", "bulksim \u2014 speed 512",  "bulksim \u2014 speed 512"};
  EXPECT_EQ(backend_.titles, expected);
  EXPECT_EQ(backend_.fullScreenToggles, 2);
}

TEST_F(MachineKeysTest, PausedHeadlessWithNothingToResumeItEnds) {
  Keyboard keyboard = Make("");
  keyboard.Push(keys::kPause);
  keyboard.Push('q');
  EXPECT_TRUE(controls_->Paused());
  // Paused and headless, with nothing in the script to resume: ends as a used-up script does.
  EXPECT_THROW(keyboard.KeyWaiting(), ProgramEnd);
  EXPECT_TRUE(fs::exists(folder_ / "exit.txt"));
}

// A window that types one key at each of its pumps.
class TypingBackend final : public Backend {
 public:
  explicit TypingBackend(std::vector<int> keys) : keys_(std::move(keys)) {}
  void Pump(const Display&, Keyboard& keyboard, bool) override {
    if (next_ < keys_.size()) keyboard.Push(keys_[next_++]);
  }

 private:
  std::vector<int> keys_;
  std::size_t next_ = 0;
};

TEST_F(MachineKeysTest, WindowKeysWhilePausedAreHeldAndABlankSteps) {
  TypingBackend window({'q', ' ', keys::kPause});
  MachineControls controls("bulksim", Speed::Level(0), window, display_, clock_, folder_.string());
  Keyboard keyboard(display_, window, KeyScript(), folder_.string(), true);
  keyboard.Attach(clock_, controls);
  keyboard.Push(keys::kPause);
  // Poll 1: 'q' is typed and held, the blank lets the program go on; poll 2: Pause resumes and the
  // held 'q' comes through. The blank never reaches the program.
  int key = 0;
  EXPECT_EQ(PollsUntilKey(keyboard, key), 2);
  EXPECT_EQ(key, 'q');
  EXPECT_FALSE(keyboard.ReadKey().has_value());
}

TEST_F(MachineKeysTest, TheWaitOfThePaceNeverHoldsInputBack) {
  // Eight seconds of work at speed 1/8 on a real clock: a key typed during the wait ends it at once
  // (the debt is still there afterwards), and F10 ends the program from inside it.
  for (const int typed : {static_cast<int>(keys::kEscape), keys::kF10}) {
    TypingBackend window({typed});
    Clock realClock(std::nullopt, false);
    MachineControls controls("bulksim", Speed::Level(-3), window, display_, realClock, folder_.string());
    Keyboard keyboard(display_, window, KeyScript(), folder_.string(), true);
    keyboard.Attach(realClock, controls);
    keyboard.ArmF10Trap();
    display_.AddWork(1'000'000);
    if (typed == keys::kF10) {
      EXPECT_THROW(keyboard.KeyWaiting(), ProgramEnd);
    } else {
      EXPECT_TRUE(keyboard.KeyWaiting());
      EXPECT_EQ(keyboard.ReadKey(), keys::kEscape);
    }
    EXPECT_GT(controls.GetPacer().Ahead(display_.Work(), realClock), 7.0);
  }
}

TEST_F(MachineKeysTest, DelayHoldsTheNextKeyUntilTheClockHasRun) {
  Keyboard keyboard = Make("{DELAY 0.5}x", Speed::Level(0));
  int key = 0;
  // Each poll is one keyboard test of kKeyTestCost units: half a second of them at speed 1.
  const int polls = PollsUntilKey(keyboard, key);
  EXPECT_EQ(key, 'x');
  EXPECT_NEAR(polls * static_cast<double>(kKeyTestCost), 0.5e6, 0.01e6);
}

TEST_F(MachineKeysTest, DelayPassesAtOnceWhileTheProgramWaitsForAKey) {
  Keyboard keyboard = Make("{DELAY 30}x");
  EXPECT_EQ(keyboard.WaitKey(), 'x');
  EXPECT_NEAR(clock_.ElapsedSeconds(), 30.0, 1e-9);
}

TEST_F(MachineKeysTest, DelayThatCannotEndHandsTheKeyboardToTheUser) {
  // The page with a clock: a virtual clock at max, someone at the keyboard. The script ends at the
  // delay; the scripted key never comes, the user's keys do.
  Keyboard keyboard = Make("{DELAY 5}x", Speed::Max(), true);
  for (int poll = 0; poll < 1000; ++poll) EXPECT_FALSE(keyboard.KeyWaiting());
  keyboard.Push(keys::kEscape);
  EXPECT_EQ(keyboard.ReadKey(), keys::kEscape);
  keyboard.Push('b');
  EXPECT_EQ(keyboard.ReadKey(), 'b');
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_FALSE(fs::exists(folder_ / "exit.txt"));
}

// A headless keyboard leaves most polls of a {WAIT n} out of its full test: a run loop on it sees
// exactly what it sees on a backend that must be pumped at every test: the same answer at every
// poll, the same work and emulated time, the poll action at the same polls, the same snapshots
// and the same end, at every pace, with keys pushed from outside between polls.
TEST_F(MachineKeysTest, QuietBackendsGiveTheSamePollsAsPumpedOnes) {
  // Pumped at every test, doing nothing there: the full test every time.
  class PumpedBackend final : public Backend {
   public:
    void Pump(const Display&, Keyboard&, bool) override {}
  };
  struct Rig {
    Display display;
    Clock clock{36000.0, true};
    std::unique_ptr<MachineControls> controls;
    std::unique_ptr<Keyboard> keyboard;
    std::vector<std::string> log;
  };
  const std::string script =
      "{WAIT 700}a{WAIT 300}{SNAP one}{WAIT 1000}{CTRL+F12}{WAIT 257}b{WAIT 255}{WAIT 256}c{DELAY 0.01}"
      "{WAIT 3000}{PAUSE}{SPACE}{SPACE}{PAUSE}{WAIT 40}d{WAIT 600}{SNAP two}{WAIT 5000}e";
  for (const Speed speed : {Speed::Max(), Speed::Level(0), Speed::Level(-3), Speed::Level(4)}) {
    for (const bool attached : {true, false}) {
      HeadlessBackend quiet;
      PumpedBackend pumped;
      Rig rigs[2];
      Backend* backends[2] = {&quiet, &pumped};
      for (int side = 0; side < 2; ++side) {
        Rig& rig = rigs[side];
        const fs::path snaps = folder_ / std::to_string(side);
        fs::create_directories(snaps);
        rig.display.OpenMode(12);
        rig.controls = std::make_unique<MachineControls>("filmsim", speed, *backends[side], rig.display,
                                                         rig.clock, folder_.string());
        rig.keyboard = std::make_unique<Keyboard>(rig.display, *backends[side], KeyScript::Parse(script),
                                                  snaps.string(), false);
        if (attached) rig.keyboard->Attach(rig.clock, *rig.controls);
        rig.keyboard->ArmF10Trap();
        rig.keyboard->SetPollAction([&rig] { rig.log.push_back("action"); });
        std::mt19937 engine(3);
        std::uniform_int_distribution<int> work(0, 3000), choice(0, 99);
        try {
          for (int poll = 0; poll < 20000; ++poll) {
            rig.display.AddWork(static_cast<std::uint64_t>(work(engine)));
            const int c = choice(engine);
            std::string entry;
            if (c < 60) {
              entry = rig.keyboard->KeyWaiting() ? "waiting" : "-";
            } else if (c < 98) {
              const std::optional<int> key = rig.keyboard->ReadKey();
              entry = key ? "read " + std::to_string(*key) : "none";
            } else if (c == 98) {
              rig.keyboard->Push('z');
              entry = "pushed";
            } else {
              rig.keyboard->Service();
              entry = "serviced";
            }
            rig.log.push_back(entry + " " + std::to_string(rig.display.Work()) + " " +
                              std::to_string(rig.clock.ElapsedSeconds()));
          }
        } catch (const ProgramEnd&) {
          rig.log.push_back("end");
        }
      }
      const std::string what = SpeedName(speed) + (attached ? " attached" : " alone");
      ASSERT_EQ(rigs[0].log.size(), rigs[1].log.size()) << what;
      for (std::size_t i = 0; i < rigs[0].log.size(); ++i)
        ASSERT_EQ(rigs[0].log[i], rigs[1].log[i]) << what << " " << i;
      for (const char* name : {"one.txt", "two.txt", "exit.txt"}) {
        EXPECT_EQ(fs::exists(folder_ / "0" / name), fs::exists(folder_ / "1" / name)) << what << " " << name;
      }
      fs::remove_all(folder_ / "0");
      fs::remove_all(folder_ / "1");
    }
  }
}

TEST_F(MachineKeysTest, DelayThatCannotEndEndsTheScript) {
  // Unpaced with a virtual clock, a running program never moves the clock.
  Keyboard keyboard = Make("{DELAY 1}x");
  EXPECT_THROW(for (;;) keyboard.KeyWaiting(), ProgramEnd);
  EXPECT_TRUE(fs::exists(folder_ / "exit.txt"));
}

}  // namespace
}  // namespace emc::platform
