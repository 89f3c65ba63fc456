// Screen captures (native and 4:3 PNG) and GIF recordings, read back and compared with the screen.
#include "platform/capture.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/png.h"
#include "support/gif_frames.h"

namespace emc::platform {
namespace {

namespace fs = std::filesystem;
using testing::FrameEquals;
using testing::ReadGifFrames;

// The display's picture as an RGB image, for comparisons.
struct ScreenImage {
  // Copies the whole picture, pixels and palette included, so a ScreenImage taken in the middle of
  // a test keeps showing that moment while the display is drawn on further.
  explicit ScreenImage(const Picture& p) : width(p.width), height(p.height), picture(p) {}
  int width, height;
  Picture picture;
  Rgb At(int x, int y) const {
    // The mask keeps the palette index within 0..15 whatever the pixel byte holds.
    return picture.palette[picture.pixels[static_cast<std::size_t>(y) * picture.width + x] & 0x0F];
  }
};

// Files written while it lives may grow to `bytes` at most: a write beyond fails (EFBIG) as on a
// full disk, without the signal that would end the test.
class FileSizeLimit {
 public:
  // Saves the old limit first and lowers only the soft one (rlim_cur). The hard limit stays where
  // it was, which is what allows the destructor to raise the soft limit again without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignored before the limit is lowered: by default SIGXFSZ ends the process, so there must be
    // no moment with the low limit and the default action together.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // Undoes the constructor in reverse, limit first and signal second, for the same reason. The
  // limit holds for the whole process, so tests keep this object in an inner block and check files
  // only after it.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  // False when setrlimit refused the limit. Writes would then simply succeed, so callers skip the
  // test.
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
  bool ok_ = false;
};

// Draws enough lines that a frame of them takes some kilobytes.
void Scribble(Display& display, int seed) {
  for (int i = 0; i < 400; ++i) {
    display.Line((i * 37 + seed) % 640, (i * 91) % 480, (i * 53 + seed * 7) % 640, (i * 17 + seed) % 480,
                 1 + i % 15);
  }
}

class CaptureTest : public ::testing::Test {
 protected:
  // The process id and the test name keep runs side by side out of each other's files. The folder
  // is only removed here, not created: tests that open files in it themselves create it first, and
  // the others leave that to WriteCapture.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("emcsim-capture-" + std::to_string(::getpid()) + "-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(CaptureTest, WritesNativeAndFourByThreePngsNumberedWithoutOverwriting) {
  Display display;
  display.OpenMode(8);  // 640 x 200, shown 4:3 as 640 x 480
  display.Line(0, 0, 639, 199, 14);
  display.Line(10, 150, 300, 20, 2);
  display.Print("CAPTURED");
  // Neither `new` nor the folder above it exists yet, so the capture has to create both levels.
  const std::string first = WriteCapture(display, (folder_ / "new").string(), "bulksim");
  EXPECT_EQ(first, (folder_ / "new" / "bulksim-001.png").string());
  const auto native = ReadPng(first);
  const auto shown = ReadPng((folder_ / "new" / "bulksim-001-4x3.png").string());
  ASSERT_TRUE(native && shown);
  ASSERT_EQ(native->width, 640);
  ASSERT_EQ(native->height, 200);
  ASSERT_EQ(shown->width, 640);
  ASSERT_EQ(shown->height, 480);
  const ScreenImage screen(display.Frame());
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 640; ++x) {
      const Rgb s = screen.At(x, y);
      const Rgb n = native->At(x, y);
      ASSERT_TRUE(s.r == n.r && s.g == n.g && s.b == n.b) << x << "," << y;
    }
  }
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      // Shown row y repeats screen row y * 200 / 480, rounded down: rows 0 to 2 show row 0, rows 3
      // and 4 show row 1, and row 479 shows row 199. No colours are blended, so exact comparison
      // works.
      const Rgb s = screen.At(x, y * 200 / 480);
      const Rgb n = shown->At(x, y);
      ASSERT_TRUE(s.r == n.r && s.g == n.g && s.b == n.b) << x << "," << y;
    }
  }
  // The screen is cleared before the second capture. An unchanged write time together with the
  // number 002 shows that the first file was left alone.
  const auto before = fs::last_write_time(first);
  display.ClearScreen();
  EXPECT_EQ(WriteCapture(display, (folder_ / "new").string(), "bulksim"),
            (folder_ / "new" / "bulksim-002.png").string());
  EXPECT_EQ(fs::last_write_time(first), before);
  EXPECT_TRUE(fs::exists(folder_ / "new" / "bulksim-002-4x3.png"));
}

TEST_F(CaptureTest, AnUnwritableFolderGivesNoCapture) {
  Display display;
  fs::create_directories(folder_);
  // A regular file stands where the folder should be, so nothing can be created beneath it. The
  // temporary stream closes at the end of the statement, which puts the file on disk before the
  // capture tries.
  std::ofstream(folder_ / "file") << "x";
  EXPECT_EQ(WriteCapture(display, (folder_ / "file").string(), "bulksim"), "");
}

TEST_F(CaptureTest, ARecordingHasOneFramePerFrameTimeAndEndsWithTheScreen) {
  fs::create_directories(folder_);
  const std::string path = (folder_ / "r.gif").string();
  Display display;
  display.OpenMode(12);
  display.Line(0, 0, 100, 100, 14);
  const ScreenImage atStart(display.Frame());
  GifRecording recording;
  ASSERT_TRUE(recording.Start(path, display.Frame(), 5.0));
  // Drawn after Start, so frame 0 must still show the screen without this line, as the comparison
  // with atStart checks.
  display.Line(100, 100, 600, 20, 10);
  EXPECT_EQ(recording.Advance(display.Frame(), 5.05), GifRecording::Step::Recorded);  // no frame due yet
  // three frame times passed: 5.1, 5.2, 5.3
  EXPECT_EQ(recording.Advance(display.Frame(), 5.35), GifRecording::Step::Recorded);
  const ScreenImage atThird(display.Frame());
  display.Print("THE END");
  display.Line(0, 479, 639, 0, 12);
  const ScreenImage atEnd(display.Frame());
  recording.Finish(display.Frame());
  EXPECT_FALSE(recording.Active());

  const auto gif = ReadGifFrames(path);
  ASSERT_TRUE(gif.has_value());
  EXPECT_EQ(gif->width, 640);
  EXPECT_EQ(gif->height, 480);
  // One frame from Start, three for the frame times that passed by 5.35, and one from Finish. The
  // call at 5.05 adds none.
  ASSERT_EQ(gif->frames.size(), 5u);
  EXPECT_TRUE(FrameEquals(*gif, 0, atStart));
  EXPECT_TRUE(FrameEquals(*gif, 3, atThird));
  EXPECT_TRUE(FrameEquals(*gif, 4, atEnd));
  // Delays are in hundredths of a second, so 10 is one frame time of 0.1 s. The last delay is left
  // out, and writing the test as i + 1 < size avoids unsigned wrap-around on an empty list.
  for (std::size_t i = 0; i + 1 < gif->delays.size(); ++i) EXPECT_EQ(gif->delays[i], 10) << i;
}

TEST_F(CaptureTest, AnotherModeEndsTheFileAndTheNextNameIsAFreeOne) {
  fs::create_directories(folder_);
  const std::string path = (folder_ / "r.gif").string();
  Display display;
  GifRecording recording;
  ASSERT_TRUE(recording.Start(path, display.Frame(), 0.0));
  // The recording began in text mode at 640 x 400 and mode 2 is 640 x 200. The finished file must
  // keep the size it started with.
  display.OpenMode(2);
  EXPECT_EQ(recording.Advance(display.Frame(), 1.0), GifRecording::Step::OtherSize);
  EXPECT_FALSE(recording.Active());
  const auto gif = ReadGifFrames(path);
  ASSERT_TRUE(gif.has_value());
  EXPECT_EQ(gif->width, 640);
  EXPECT_EQ(gif->height, 400);
  EXPECT_EQ(NextFreeFile(folder_.string(), "r", ".gif"), (folder_ / "r-001.gif").string());
}

TEST_F(CaptureTest, ARecordingCutShortByAFullDiskLeavesNoFile) {
  fs::create_directories(folder_);
  const std::string path = (folder_ / "r.gif").string();
  Display display;
  display.OpenMode(12);
  GifRecording recording;
  ASSERT_TRUE(recording.Start(path, display.Frame(), 0.0));
  GifRecording::Step step = GifRecording::Step::Recorded;
  {
    // The block ends the limit before the results are checked. 16 KiB holds only a few scribbled
    // frames, so the failure comes well within the 200 passes, and the loop stops at the first
    // step that is not Recorded.
    FileSizeLimit limit(16 * 1024);
    if (!limit.Ok()) GTEST_SKIP() << "file sizes cannot be limited here (setrlimit), so no disk can be full";
    for (int frame = 1; frame <= 200 && step == GifRecording::Step::Recorded; ++frame) {
      Scribble(display, frame);
      step = recording.Advance(display.Frame(), frame * 0.1);
    }
  }
  EXPECT_EQ(step, GifRecording::Step::Failed);
  EXPECT_FALSE(recording.Active());
  EXPECT_TRUE(fs::is_empty(folder_)) << "neither the recording nor a temporary file is left";
}

TEST_F(CaptureTest, ACaptureIsBothPicturesOrNone) {
  Display display;
  // A 640 x 350 screen: its 4:3 picture (640 x 480) is the larger file, so a limit between the two
  // sizes lets the native one be written and not the other.
  display.OpenMode(10);
  Scribble(display, 5);
  const std::string first = WriteCapture(display, folder_.string(), "bulksim");
  ASSERT_FALSE(first.empty());
  const auto native = fs::file_size(first);
  const auto shown = fs::file_size(folder_ / "bulksim-001-4x3.png");
  ASSERT_LT(native, shown);
  {
    // Nothing is drawn between the two captures, so the sizes measured on the first pair apply to
    // the second. The midpoint lets the smaller file through and stops the larger one.
    FileSizeLimit limit((native + shown) / 2);
    if (!limit.Ok()) GTEST_SKIP() << "file sizes cannot be limited here (setrlimit), so no disk can be full";
    EXPECT_EQ(WriteCapture(display, folder_.string(), "bulksim"), "");
  }
  // The native picture had been within the limit, so its absence shows that it is withdrawn when
  // its 4:3 partner fails.
  EXPECT_FALSE(fs::exists(folder_ / "bulksim-002.png"));
  EXPECT_FALSE(fs::exists(folder_ / "bulksim-002-4x3.png"));
}

TEST_F(CaptureTest, AFailedRecordingIsOneLineAndIsNotStartedAgain) {
  Display display;
  display.OpenMode(12);
  HeadlessBackend backend;
  Clock clock(0.0, true);
  MachineControls controls("bulksim", Speed::Level(0), backend, display, clock, folder_.string());
  controls.Handle(keys::kCtrlF7);
  ASSERT_TRUE(controls.Recording());
  ::testing::internal::CaptureStderr();
  {
    FileSizeLimit limit(16 * 1024);
    if (!limit.Ok()) GTEST_SKIP() << "file sizes cannot be limited here (setrlimit), so no disk can be full";
    // Unlike the test above, this loop goes on ticking after the failure. A recording that was
    // started again would leave a second message or a file behind, and the checks below would see
    // it.
    for (int frame = 1; frame <= 200; ++frame) {
      Scribble(display, frame);
      clock.Advance(0.1);
      controls.Tick();
    }
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(controls.Recording());
  EXPECT_TRUE(controls.OutputLost()) << "the program's end must report the lost recording";
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("bulksim-001.gif could not be written"), std::string::npos) << errors;
  EXPECT_TRUE(fs::is_empty(folder_)) << "no recording holding only the end";
}

}  // namespace
}  // namespace emc::platform
