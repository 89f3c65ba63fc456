// emcsim's output files: every one is written through the safe-write route, so a failed write never
// costs the previous file, a FIFO without a reader fails at once and a reader that leaves is one line;
// and every path is checked before the first electron.
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/process_support.h"

namespace emc::batch {
namespace {

namespace fs = std::filesystem;
using testing::FreshFolder;
using testing::Process;
using testing::ReadText;
using testing::RunEmcsim;
using testing::RunEmcsimWithin;
using testing::SmallDisk;

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Removes a test's folder at the end of the test (declared before anything mounted in it).
struct RemovedAtEnd {
  fs::path folder;
  ~RemovedAtEnd() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

void ExpectOneLine(const Process& p, const std::string& names) {
  ASSERT_FALSE(p.err.empty());
  EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
  EXPECT_NE(p.err.find(names), std::string::npos) << p.err;
}

// The outputs of one run that may go to a full disk or a FIFO: the option and a file name for it.
struct OutputCase {
  const char* name;
  const char* option;  // the option naming the file
  const char* file;
  const char* what;  // the output's name in the error line
  bool counted;      // --track-count applies
};

const OutputCase kOutputs[] = {
    {"ElectronLog", "--electron-log", "log.csv", "electron log", false},
    {"SvgTracks", "--tracks", "tracks.svg", "tracks", true},
    {"Chart", "--chart", "chart.png", "chart", false},
};

class EmcsimOutput : public ::testing::TestWithParam<OutputCase> {
 protected:
  // A run of `electrons` electrons writing `file` (all of them drawn in the tracks).
  static std::string Run(const fs::path& file, int electrons) {
    const std::string count = GetParam().counted ? " --track-count " + std::to_string(electrons) : "";
    return "bulk --element CU --energy 20 --seed 3 --electrons " + std::to_string(electrons) + count + " " +
           GetParam().option + " " + file.string();
  }
};

// On a full disk the write fails with one line and exit 1, and the file of an earlier run is left whole.
TEST_P(EmcsimOutput, AFailedWriteOnAFullDiskLeavesThePreviousFile) {
  const fs::path folder = FreshFolder("emcsim-full");
  const RemovedAtEnd removed{folder};
  const SmallDisk disk(folder / "disk", 64);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): no full disk to test";
  const fs::path file = folder / "disk" / GetParam().file;
  ASSERT_EQ(RunEmcsim(Run(file, 20)).exitCode, 0);
  const std::string before = ReadText(file);
  ASSERT_FALSE(before.empty());
  disk.Fill("filler");
  const Process p = RunEmcsim(Run(file, 3000));
  EXPECT_EQ(p.exitCode, 1);
  ExpectOneLine(p, std::string("could not write the ") + GetParam().what + " " + file.string());
  EXPECT_EQ(ReadText(file), before);
  EXPECT_EQ(FilesIn(folder / "disk"), (std::set<std::string>{GetParam().file, "filler"}));
}

// A FIFO nobody reads fails at once (never waits for a reader), with one line.
TEST_P(EmcsimOutput, AFifoWithoutAReaderFailsAtOnce) {
  const fs::path folder = FreshFolder("emcsim-fifo");
  const RemovedAtEnd removed{folder};
  const fs::path fifo = folder / GetParam().file;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Process p = RunEmcsimWithin(30, Run(fifo, 3000));
  EXPECT_EQ(p.exitCode, 1) << "137: it waited for a reader";
  ExpectOneLine(p, fifo.string());
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// A reader that leaves a FIFO after its first bytes makes the next write fail: one line and exit 1,
// never the end by SIGPIPE (exit 141).
// The outputs larger than a pipe's buffer (a small chart fits whole into it).
class EmcsimLargeOutput : public EmcsimOutput {};

TEST_P(EmcsimLargeOutput, AReaderThatLeavesAFifoIsOneLine) {
  const fs::path folder = FreshFolder("emcsim-fifo");
  const RemovedAtEnd removed{folder};
  const fs::path fifo = folder / GetParam().file;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_CLOEXEC: emcsim must not inherit a reader of its own.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::future<Process> run =
      std::async(std::launch::async, [&] { return RunEmcsimWithin(60, Run(fifo, 3000)); });
  pollfd wait{reader, POLLIN, 0};
  char bytes[100];
  bool read = false;
  for (int i = 0; i < 600 && !read; ++i) {
    if (::poll(&wait, 1, 100) == 1 && (wait.revents & POLLIN) != 0)
      read = ::read(reader, bytes, sizeof bytes) > 0;
  }
  ::close(reader);
  const Process p = run.get();
  ASSERT_TRUE(read) << "nothing came through the FIFO";
  EXPECT_EQ(p.exitCode, 1);
  ExpectOneLine(p, std::string("could not write the ") + GetParam().what);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmcsimOutput, ::testing::ValuesIn(kOutputs),
                         [](const ::testing::TestParamInfo<OutputCase>& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Cases, EmcsimLargeOutput, ::testing::Values(kOutputs[0], kOutputs[1]),
                         [](const ::testing::TestParamInfo<OutputCase>& p) { return p.param.name; });

// Two outputs of one invocation on one path: refused with one line before anything runs or is written.
TEST(EmcsimOutputPaths, NoTwoOutputsShareAPath) {
  const fs::path folder = FreshFolder("emcsim-paths");
  const RemovedAtEnd removed{folder};
  const std::string sweep = "bulk --element CU,AU --energy 20 --electrons 100 ";
  const std::string one = "bulk --element CU --energy 20 --electrons 100 ";
  const fs::path c = folder / "c.png";
  const struct {
    std::string arguments;
    const char* says;
  } cases[] = {
      {sweep + "--chart " + c.string() + " --plot " + (folder / "c-CU-20kev.png").string(),
       "--chart and --plot would both write"},
      {one + "--chart " + c.string() + " --tracks " + (folder / "." / "c.png").string(),
       "--chart and --tracks would both write"},
      {one + "--chart " + c.string() + " --tracks " + (folder / "sub" / ".." / "c.png").string(),
       "--chart and --tracks would both write"},
  };
  fs::create_directories(folder / "sub");
  for (const auto& test : cases) {
    const Process p = RunEmcsim(test.arguments);
    EXPECT_EQ(p.exitCode, 2) << test.arguments;
    EXPECT_TRUE(p.out.empty()) << test.arguments;
    ExpectOneLine(p, test.says);
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"sub"}) << test.arguments;
  }
}

// An output that cannot be written is refused before the first electron (no results on stdout), also
// when it is only the file of a sweep's second run.
TEST(EmcsimOutputPaths, AnUnwritableOutputIsRefusedBeforeTheFirstElectron) {
  const fs::path folder = FreshFolder("emcsim-paths");
  const RemovedAtEnd removed{folder};
  const fs::path missing = folder / "no-such-folder";
  fs::create_directories(folder / "log-AU-20kev.csv");  // a folder where run 2's log would go
  const std::string sweep = "bulk --element CU,AU --energy 20 --electrons 2000 ";
  const struct {
    std::string arguments;
    std::string says;
  } cases[] = {
      {sweep + "--chart " + (missing / "c.png").string(),
       "could not write the chart " + (missing / "c-CU-20kev.png").string()},
      {sweep + "--tracks " + (missing / "t.svg").string(), "could not write the tracks"},
      {sweep + "--plot " + (missing / "p.pdf").string(),
       "could not write the plot " + (missing / "p.pdf").string()},
      {sweep + "--electron-log " + (folder / "log.csv").string(),
       "could not write the electron log " + (folder / "log-AU-20kev.csv").string()},
  };
  for (const auto& test : cases) {
    const Process p = RunEmcsim(test.arguments);
    EXPECT_EQ(p.exitCode, 1) << test.arguments;
    EXPECT_TRUE(p.out.empty()) << test.arguments << ": " << p.out.substr(0, 100);
    ExpectOneLine(p, test.says);
  }
  EXPECT_EQ(FilesIn(folder), std::set<std::string>{"log-AU-20kev.csv"});
}

}  // namespace
}  // namespace emc::batch
