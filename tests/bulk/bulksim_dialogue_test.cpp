// bulksim's start-up and set-up dialogue, run headless with key scripts against golden snapshots.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/screen_test.h"

namespace emc::testing {
namespace {

const std::string kBulksim = EMC_BULKSIM;

// The script is the third party here: `stamp` is taken while the program waits for a key, `x`
// releases that wait, and `intro` is taken at the next one.
TEST(BulksimDialogue, QuestionMarkShowsTheStampThenTheIntro) {
  const ScreenRun run = RunScreen(kBulksim, "{SNAP stamp}x{SNAP intro}", {}, {"?"});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  EXPECT_TRUE(MatchesGolden("bulk/stamp", run.Snapshot("stamp")));
  EXPECT_TRUE(MatchesGolden("bulk/intro", run.Snapshot("intro")));
}

// A used-up script leaves an `exit` snapshot of the screen then showing. Equal `intro` and `exit`
// texts therefore mean that F10 was spent on the stamp and the program went on to wait at the
// intro.
TEST(BulksimDialogue, F10OnlyReleasesTheStampWait) {
  const ScreenRun run = RunScreen(kBulksim, "{F10}{SNAP intro}", {}, {"?"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.Snapshot("intro"), run.Snapshot("exit"));
  EXPECT_NE(run.Snapshot("intro").find("MONTE CARLO SIMULATION"), std::string::npos);
}

TEST(BulksimDialogue, OtherTailsShowNoStamp) {
  struct Case {
    std::vector<std::string> args;
    bool stamp;
  };
  // Blanks before the question mark are skipped, but a slash, a second question mark or a second
  // argument makes it a different tail.
  const Case cases[] = {{{"  ?"}, true}, {{"/?"}, false}, {{"??"}, false}, {{"?", "x"}, false}, {{}, false}};
  for (const Case& c : cases) {
    // With no keys the run stops at its first wait, so `exit` holds the stamp if there is one and
    // the intro if not.
    const ScreenRun run = RunScreen(kBulksim, "", {}, c.args);
    const bool shown = run.Snapshot("exit").find("8-FEB-1990") != std::string::npos;
    EXPECT_EQ(shown, c.stamp) << (c.args.empty() ? "(no tail)" : c.args[0]);
  }
}

TEST(BulksimDialogue, ElementsFromTheTableAreEchoed) {
  for (const char* element : {"cu", "NA", "  Au"}) {
    const ScreenRun run = RunScreen(kBulksim, std::string(element) + "\n");
    std::string name(element);
    // Leading blanks go but the case stays, so "  Au" is compared with `bulk/element-Au` and "cu"
    // with `bulk/element-cu`.
    name.erase(0, name.find_first_not_of(' '));
    EXPECT_TRUE(MatchesGolden("bulk/element-" + name, run.Snapshot("exit"))) << element;
  }
}

TEST(BulksimDialogue, ManualEntryAsksAgainUntilValid) {
  // The blank after CU keeps it from matching the table, unlike the leading blanks accepted above,
  // and so opens the manual questions.
  const ScreenRun run = RunScreen(kBulksim, "CU \n0.5\nabc\n40000\n1.5\n0.99\n1\n0\n-3\n0.001\n");
  EXPECT_TRUE(MatchesGolden("bulk/manual-entry", run.Snapshot("exit")));
}

TEST(BulksimDialogue, ConditionsWithEveryMessageAndTheRangeLine) {
  // The energy question refuses 0, -5, 40.001 and abc before it takes 20. The three tilts that
  // follow are all refused, so the snapshot is taken with that question still open.
  const ScreenRun run = RunScreen(kBulksim, "cu\n0\n-5\n40.001\nabc\n20\n90.5\n-0.1\nxyz\n{SNAP range}");
  EXPECT_TRUE(MatchesGolden("bulk/conditions", run.Snapshot("range")));
}

TEST(BulksimDialogue, F10InTheMiddleEndsAtOnce) {
  // F10 comes between the two digits of an answer, and the rest of the script is not read. No
  // `exit` snapshot is left, unlike when a script runs out.
  const ScreenRun run = RunScreen(kBulksim, "cu\n2{F10}0\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(run.HasSnapshot("exit"));
}

TEST(BulksimDialogue, BadSettingsStopBeforeTheStart) {
  const ScreenRun badScript = RunScreen(kBulksim, "{NOPE}");
  EXPECT_EQ(badScript.exitCode, 2);
  // The message has to quote the token it refused, so that a user can find it in a long script.
  EXPECT_NE(badScript.errorOutput.find("{NOPE}"), std::string::npos);
  const ScreenRun badAdapter = RunScreen(kBulksim, "", {{"EMCSIM_ADAPTER", "mda"}});
  EXPECT_EQ(badAdapter.exitCode, 2);
  EXPECT_NE(badAdapter.errorOutput.find("vga"), std::string::npos);
  const ScreenRun missingScript = RunScreen(kBulksim, "", {{"EMCSIM_KEYS", "/nonexistent/keys.txt"}});
  EXPECT_EQ(missingScript.exitCode, 2);
  const ScreenRun badClock = RunScreen(kBulksim, "", {{"EMCSIM_CLOCK", "86400"}});
  EXPECT_EQ(badClock.exitCode, 2);
  EXPECT_NE(badClock.errorOutput.find("EMCSIM_CLOCK"), std::string::npos);
  const ScreenRun badThread = RunScreen(kBulksim, "", {{"EMCSIM_MODEL_THREAD", "yes"}});
  EXPECT_EQ(badThread.exitCode, 2);
  EXPECT_NE(badThread.errorOutput.find("EMCSIM_MODEL_THREAD must be on or off"), std::string::npos);
}

// A key script that cannot be read as a file (a folder) and a snapshot folder that cannot be written
// are refused before the start with one line and exit code 2, in both programs.
TEST(BulksimDialogue, UnreadableScriptsAndUnwritableSnapshotFoldersStopBeforeTheStart) {
  // This run is made for its folder alone, which supplies a real directory and, in `keys.txt`, a
  // real file to misuse below.
  const std::filesystem::path folder = RunScreen(kBulksim, "{F10}").folder;
  const std::filesystem::path aFile = folder / "keys.txt";
  struct Case {
    const char* variable;
    std::string value;
    // Text that the one error line must contain.
    const char* names;
  };
  // A folder stands in for the script, then a file for the snapshot folder, then a path beneath a
  // file, where no folder can be created.
  const Case cases[] = {
      {"EMCSIM_KEYS", folder.string(), "EMCSIM_KEYS: cannot read the key script"},
      {"EMCSIM_SNAPSHOTS", aFile.string(), "EMCSIM_SNAPSHOTS: cannot write snapshots"},
      {"EMCSIM_SNAPSHOTS", (aFile / "sub").string(), "EMCSIM_SNAPSHOTS: cannot write snapshots"},
  };
  for (const std::string& binary : {kBulksim, std::string(EMC_FILMSIM)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(binary + " " + c.variable + "=" + c.value);
      const ScreenRun run = RunScreen(binary, "{F10}", {{c.variable, c.value}});
      EXPECT_EQ(run.exitCode, 2);
      // One newline in the whole error output means one line, with no second message after it.
      EXPECT_EQ(std::count(run.errorOutput.begin(), run.errorOutput.end(), '\n'), 1) << run.errorOutput;
      EXPECT_NE(run.errorOutput.find(c.names), std::string::npos) << run.errorOutput;
    }
  }
  // A missing snapshot folder is made, as before.
  const ScreenRun made =
      RunScreen(kBulksim, "{SNAP here}{F10}", {{"EMCSIM_SNAPSHOTS", (folder / "new").string()}});
  EXPECT_EQ(made.exitCode, 0) << made.errorOutput;
  EXPECT_TRUE(std::filesystem::exists(folder / "new" / "here.txt"));
}

TEST(BulksimDialogue, NoDisplayForTheWindowIsOneClearLine) {
  // Both display variables are emptied so that the window also fails to open on a developer's
  // desktop, where they would be set.
  const ScreenRun run =
      RunScreen(kBulksim, "", {{"EMCSIM_VIDEO", "window"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  // The setting itself is valid and the failure comes from the surroundings, hence 1 and not the 2
  // of a refused setting. The message must name the headless setting as the way out.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errorOutput.find("EMCSIM_VIDEO=headless"), std::string::npos) << run.errorOutput;
  EXPECT_EQ(std::count(run.errorOutput.begin(), run.errorOutput.end(), '\n'), 1) << run.errorOutput;
}

}  // namespace
}  // namespace emc::testing
