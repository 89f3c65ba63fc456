// bulksim on the emulated PC's classroom features, headless: electrons per emulated second at each
// speed (virtual clock), pause and step, EMCSIM_SPEED, captures and recordings, the page printer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/png.h"
#include "support/gif_frames.h"
#include "support/pdf_pages.h"
#include "support/screen_test.h"

namespace emc::testing {
namespace {

const std::string kBulksim = EMC_BULKSIM;
// Copper at 20 keV, tilt 0, the detected mode; the clock's delay starts at the run's first poll.
constexpr char kCopperRun[] = "cu\n20\n0\n\n";

// "Total electrons : N" of a run-screen snapshot; -1 when it is not there.
long TotalElectrons(const std::string& snapshot) {
  const std::size_t at = snapshot.find("Total electrons :");
  long total = -1;
  if (at == std::string::npos || std::sscanf(snapshot.c_str() + at, "Total electrons : %ld", &total) != 1)
    return -1;
  return total;
}

std::string CurrentKev(const std::string& snapshot) {
  const std::size_t at = snapshot.find("Current Kev :");
  return at == std::string::npos ? std::string() : snapshot.substr(at, 27);
}

long ElectronsIn(const std::string& speed, int seconds) {
  const ScreenRun run =
      RunScreen(kBulksim, std::string(kCopperRun) + "{DELAY " + std::to_string(seconds) + "}{SNAP t}",
                {{"EMCSIM_SPEED", speed}});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  return TotalElectrons(run.Snapshot("t"));
}

TEST(BulksimPace, SpeedOneDrawsAboutTwentyFiveElectronsASecond) {
  const long electrons = ElectronsIn("1", 10);
  EXPECT_GE(electrons, 200);
  EXPECT_LE(electrons, 300);
}

TEST(BulksimPace, EachLevelDoublesTheElectrons) {
  // 20 emulated seconds, so that 1/8 still draws some 60 electrons; one electron more or less and
  // the spread of path lengths are the model's granularity.
  const std::vector<std::string> levels{"1/8", "0.25", "1/2", "1", "2", "4", "8", "16"};
  long previous = -1;
  for (const std::string& level : levels) {
    const long electrons = ElectronsIn(level, 20);
    if (previous > 0) {
      const double ratio = static_cast<double>(electrons) / static_cast<double>(previous);
      EXPECT_GT(ratio, 1.7) << level << ": " << electrons << " after " << previous;
      EXPECT_LT(ratio, 2.3) << level << ": " << electrons << " after " << previous;
    }
    previous = electrons;
  }
}

TEST(BulksimPace, MaxDoesNotMoveAVirtualClock) {
  // Unpaced, a running program never moves the virtual clock: a delay cannot end and the script ends
  // there, at the first poll of the run, as a used-up script does.
  const ScreenRun run =
      RunScreen(kBulksim, std::string(kCopperRun) + "{DELAY 1}{SNAP never}", {{"EMCSIM_SPEED", "max"}});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  EXPECT_FALSE(run.HasSnapshot("never"));
  const long total = TotalElectrons(run.Snapshot("exit"));
  EXPECT_GE(total, 0);
  EXPECT_LE(total, 1);
}

TEST(BulksimPace, PauseStopsTheRunAndSpaceTakesOneStep) {
  const ScreenRun run =
      RunScreen(kBulksim,
                std::string(kCopperRun) +
                    "{DELAY 2}{PAUSE}{SNAP a}{SPACE}{SNAP b}{SPACE}{SNAP c}{PAUSE}{DELAY 2}{SNAP d}",
                {{"EMCSIM_SPEED", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  const std::string a = run.Snapshot("a");
  const std::string b = run.Snapshot("b");
  const std::string c = run.Snapshot("c");
  // One step of one electron each: a new energy readout, at most the one electron ended.
  EXPECT_NE(CurrentKev(a), CurrentKev(b));
  EXPECT_NE(CurrentKev(b), CurrentKev(c));
  EXPECT_LE(TotalElectrons(c) - TotalElectrons(a), 1);
  EXPECT_GE(TotalElectrons(a), 40);
  // Resumed, the run goes on at its pace.
  EXPECT_GE(TotalElectrons(run.Snapshot("d")) - TotalElectrons(c), 40);
}

TEST(BulksimPace, BadSpeedSettingStopsBeforeTheStart) {
  for (const char* bad : {"3", "0", "fast", "1/16", "2048", "0.3"}) {
    const ScreenRun run = RunScreen(kBulksim, "", {{"EMCSIM_SPEED", bad}});
    EXPECT_EQ(run.exitCode, 2) << bad;
    EXPECT_NE(run.errorOutput.find("EMCSIM_SPEED"), std::string::npos) << bad;
    EXPECT_EQ(std::count(run.errorOutput.begin(), run.errorOutput.end(), '\n'), 1) << run.errorOutput;
    EXPECT_FALSE(run.HasSnapshot("exit")) << bad;
  }
}

TEST(BulksimCapture, CapturesAndARecordingShowTheScreenAtTheirTimes) {
  // At speed 1: a capture, then a recording of 2.05 s (one first frame, 20 frame times, one last).
  const ScreenRun run = RunScreen(kBulksim,
                                  std::string(kCopperRun) +
                                      "{DELAY 1}{CTRL+F5}{SNAP captured}{CTRL+F7}{SNAP first}{DELAY 2.05}"
                                      "{SNAP last}{CTRL+F7}{ESC}b",
                                  {{"EMCSIM_SPEED", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  const std::filesystem::path captures = run.folder / "captures";
  const auto captured = platform::ReadPng((run.folder / "captured.png").string());
  const auto native = platform::ReadPng((captures / "bulksim-001.png").string());
  const auto shown = platform::ReadPng((captures / "bulksim-001-4x3.png").string());
  ASSERT_TRUE(captured && native && shown);
  EXPECT_EQ(native->pixels.size(), captured->pixels.size());
  EXPECT_TRUE(std::equal(
      native->pixels.begin(), native->pixels.end(), captured->pixels.begin(),
      [](const platform::Rgb& a, const platform::Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }));
  EXPECT_EQ(shown->width, 640);
  EXPECT_EQ(shown->height, 480);

  const auto gif = ReadGifFrames((captures / "bulksim-001.gif").string());
  ASSERT_TRUE(gif.has_value());
  EXPECT_EQ(gif->frames.size(), 22u);
  const auto first = platform::ReadPng((run.folder / "first.png").string());
  const auto last = platform::ReadPng((run.folder / "last.png").string());
  ASSERT_TRUE(first && last);
  EXPECT_TRUE(FrameEquals(*gif, 0, *first));
  EXPECT_TRUE(FrameEquals(*gif, gif->frames.size() - 1, *last));
  EXPECT_FALSE(FrameEquals(*gif, 0, *last));
}

TEST(BulksimCapture, ARecordingRunningAtTheEndIsClosedProperly) {
  const ScreenRun run =
      RunScreen(kBulksim, std::string(kCopperRun) + "{CTRL+F7}{DELAY 0.55}", {{"EMCSIM_SPEED", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  const auto gif = ReadGifFrames((run.folder / "captures" / "bulksim-001.gif").string());
  ASSERT_TRUE(gif.has_value());
  EXPECT_EQ(gif->frames.size(), 7u);
  const auto exit = platform::ReadPng((run.folder / "exit.png").string());
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(FrameEquals(*gif, gif->frames.size() - 1, *exit));
}

TEST(BulksimPrinter, APrinterNamedPdfPrintsTheHardCopyOnPages) {
  const std::filesystem::path pdf = std::filesystem::temp_directory_path() /
                                    ("emcsim-bulksim-pages-" + std::to_string(::getpid()) + ".pdf");
  std::filesystem::remove(pdf);
  const ScreenRun run = RunScreen(kBulksim, std::string(kCopperRun) + "{WAIT 300}{ESC}pi{WAIT 100}{ESC}b",
                                  {{"EMCSIM_PRINTER", pdf.string()}});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  EXPECT_EQ(run.errorOutput, "");
  EXPECT_EQ(PdfPages(pdf.string()), 1);
  std::filesystem::remove(pdf);
}

TEST(BulksimMachine, FoldersAScriptWritesIntoAreCheckedBeforeTheStart) {
  // A capture folder that cannot be made (a file is in its way) and a page printer in a missing
  // folder: one line and exit code 2 before anything runs, not a message in the middle of it.
  const std::filesystem::path blocker =
      std::filesystem::temp_directory_path() / ("emcsim-blocker-" + std::to_string(::getpid()));
  {
    std::FILE* file = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  const std::filesystem::path folderPdf = blocker.string() + "-folder.pdf";
  std::filesystem::create_directories(folderPdf);
  const struct {
    std::string script;
    std::string variable;
    std::string value;
  } kCases[] = {
      {std::string(kCopperRun) + "{CTRL+F5}{ESC}b", "EMCSIM_CAPTURE_DIR", (blocker / "captures").string()},
      {"", "EMCSIM_CAPTURE_DIR", blocker.string()},
      {std::string(kCopperRun) + "{ESC}pi{ESC}b", "EMCSIM_PRINTER", (blocker / "copy.pdf").string()},
      {"", "EMCSIM_PRINTER", "/no/such/folder/copy.png"},
      {"", "EMCSIM_PRINTER", folderPdf.string()},
  };
  for (const auto& c : kCases) {
    const ScreenRun run = RunScreen(kBulksim, c.script, {{c.variable, c.value}});
    EXPECT_EQ(run.exitCode, 2) << c.value << ": " << run.errorOutput;
    EXPECT_NE(run.errorOutput.find(c.variable), std::string::npos) << run.errorOutput;
    EXPECT_EQ(std::count(run.errorOutput.begin(), run.errorOutput.end(), '\n'), 1) << run.errorOutput;
    EXPECT_FALSE(run.HasSnapshot("exit")) << c.value;
  }
  std::filesystem::remove(blocker);
  std::filesystem::remove(folderPdf);
}

TEST(BulksimMachine, AnOutputLostInTheMiddleOfARunEndsItWithExitCodeOne) {
  // Each output's file is made to fail after the start-up checks passed: a link into a folder that
  // is not there (no file can be made where it points) or to /dev/full (every write fails). The run
  // goes on with the same screens, tells the failure in one line, and ends with exit code 1.
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("emcsim-lost-" + std::to_string(::getpid()));
  const fs::path nowhere = folder / "gone" / "file";
  const struct Case {
    const char* what;
    std::string script;
    std::map<std::string, std::string> env;
    fs::path link;  // made before the run, pointing at `target`
    fs::path target;
    const char* line;  // what the one line on stderr says
    fs::path kept;     // a file written before the failure, which stays
  } kCases[] = {
      {"capture",
       std::string(kCopperRun) + "{WAIT 200}{CTRL+F5}{WAIT 100}{ESC}b",
       {{"EMCSIM_CAPTURE_DIR", (folder / "captures").string()}},
       folder / "captures" / "bulksim-001.png",
       nowhere,
       "bulksim: cannot write a screen capture into ",
       {}},
      // Recorded from the first prompt: the graphics mode goes on in a second file, which fails.
      {"recording",
       "{CTRL+F7}" + std::string(kCopperRun) + "{DELAY 1}{ESC}b",
       {{"EMCSIM_CAPTURE_DIR", (folder / "captures").string()}, {"EMCSIM_SPEED", "1"}},
       folder / "captures" / "bulksim-002.gif",
       nowhere,
       "bulksim: cannot write a recording into ",
       folder / "captures" / "bulksim-001.gif"},
      {"print screen",
       std::string(kCopperRun) + "{WAIT 200}{ESC}ps{WAIT 100}{ESC}b",
       {{"EMCSIM_PRINTSCREEN_DIR", (folder / "screens").string()}},
       folder / "screens" / "screen-001.png",
       nowhere,
       "bulksim: cannot write a print screen into ",
       {}},
      {"printed page",
       std::string(kCopperRun) + "{WAIT 200}{ESC}pi{WAIT 100}{ESC}b",
       {{"EMCSIM_PRINTER", (folder / "copy.pdf").string()}},
       folder / "copy.pdf",
       "/dev/full",
       "bulksim: cannot write the printed pages to ",
       {}},
  };
  for (const Case& c : kCases) {
    fs::remove_all(folder);
    fs::create_directories(c.link.parent_path());
    const ScreenRun good = RunScreen(kBulksim, c.script, c.env);
    EXPECT_EQ(good.exitCode, 0) << c.what << ": " << good.errorOutput;
    fs::remove_all(folder);
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(c.target, c.link);
    const ScreenRun lost = RunScreen(kBulksim, c.script, c.env);
    EXPECT_EQ(lost.exitCode, 1) << c.what << ": " << lost.errorOutput;
    EXPECT_EQ(lost.errorOutput.rfind(c.line, 0), 0u) << c.what << ": " << lost.errorOutput;
    EXPECT_GE(std::count(lost.errorOutput.begin(), lost.errorOutput.end(), '\n'), 1) << lost.errorOutput;
    ASSERT_TRUE(lost.HasSnapshot("exit")) << c.what;
    EXPECT_EQ(lost.Snapshot("exit"), good.Snapshot("exit")) << c.what << ": the screens stay the same";
    if (!c.kept.empty()) {
      EXPECT_TRUE(ReadGifFrames(c.kept.string()).has_value()) << c.what;
    }
  }
  fs::remove_all(folder);
}

TEST(BulksimMachine, AnUpperCasePdfPrinterPrintsPages) {
  const std::filesystem::path pdf =
      std::filesystem::temp_directory_path() / ("emcsim-upper-" + std::to_string(::getpid()) + ".PDF");
  std::filesystem::remove(pdf);
  const ScreenRun run = RunScreen(kBulksim, std::string(kCopperRun) + "{WAIT 300}{ESC}pi{WAIT 100}{ESC}b",
                                  {{"EMCSIM_PRINTER", pdf.string()}});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  EXPECT_EQ(PdfPages(pdf.string()), 1);  // not the printer's raw bytes
  std::filesystem::remove(pdf);
}

TEST(BulksimMachine, OneLineErrorsEscapeControlCharacters) {
  const ScreenRun speed = RunScreen(kBulksim, "", {{"EMCSIM_SPEED", "1\n"}});
  const ScreenRun script = RunScreen(kBulksim, "cu\n{WAIT \n}");
  for (const ScreenRun* run : {&speed, &script}) {
    EXPECT_EQ(run->exitCode, 2) << run->errorOutput;
    EXPECT_EQ(std::count(run->errorOutput.begin(), run->errorOutput.end(), '\n'), 1) << run->errorOutput;
    EXPECT_NE(run->errorOutput.find("\\n"), std::string::npos) << run->errorOutput;
  }
}

TEST(BulksimMachine, TheUnsupportedDisplayScreenEndsWithTheExitSnapshot) {
  const ScreenRun run = RunScreen(kBulksim, "be\n20\n89.99\n13\np", {{"EMCSIM_ADAPTER", "cga"}});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  ASSERT_TRUE(run.HasSnapshot("exit"));
  EXPECT_EQ(run.Snapshot("exit").find("SELECT MODE"), std::string::npos) << run.Snapshot("exit");
}

TEST(BulksimCapture, ARecordingThroughALongDelayAtAPromptHoldsOneFrame) {
  // At the element prompt a day's delay passes at once; the recording holds the screen for it in a
  // few frames (a GIF frame lasts at most 655.35 s), not in 864,000 copies.
  const ScreenRun run = RunScreen(kBulksim, "{CTRL+F7}{DELAY 86400}x", {{"EMCSIM_SPEED", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
  const auto gif = ReadGifFrames((run.folder / "captures" / "bulksim-001.gif").string());
  ASSERT_TRUE(gif.has_value());
  EXPECT_LE(gif->frames.size(), 140u);
  long total = 0;
  for (std::size_t i = 0; i + 1 < gif->delays.size(); ++i) total += gif->delays[i];
  EXPECT_GE(total, 8640000 - 10);
  EXPECT_LE(total, 8640000 + 10);
}

}  // namespace
}  // namespace emc::testing
