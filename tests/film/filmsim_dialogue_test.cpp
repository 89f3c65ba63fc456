// filmsim's start-up and set-up dialogue, run headless with key scripts against golden snapshots.
#include <string>

#include <gtest/gtest.h>

#include "support/screen_test.h"

namespace emc::testing {
namespace {

const std::string kFilmsim = EMC_FILMSIM;

TEST(FilmsimDialogue, QuestionMarkShowsTheStampThenTheIntro) {
  const ScreenRun run = RunScreen(kFilmsim, "{SNAP stamp}x{SNAP intro}", {}, {"?"});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  EXPECT_TRUE(MatchesGolden("film/stamp", run.Snapshot("stamp")));
  EXPECT_TRUE(MatchesGolden("film/intro", run.Snapshot("intro")));
}

TEST(FilmsimDialogue, ConditionsAreAskedAgainSilently) {
  // Rejected energies 0 and -1, an accepted 12KEV, rejected thickness 0, accepted 1E6: then the
  // screen is cleared for the display menu.
  const ScreenRun run = RunScreen(kFilmsim, "xx\n6\n12.01\n2.34\n0\n-1\n12KEV\n0\n{SNAP conditions}1E6\n");
  EXPECT_TRUE(MatchesGolden("film/conditions", run.Snapshot("conditions")));
  EXPECT_NE(run.Snapshot("exit").find("SELECT A GRAPHICS MODE"), std::string::npos);
}

}  // namespace
}  // namespace emc::testing
