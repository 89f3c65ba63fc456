// Output files: a failed write never removes what was at the path, a device or FIFO is written in
// place, a regular file is replaced whole or not at all.
#include "platform/output_file.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/png.h"

namespace emc::platform {
namespace {

namespace fs = std::filesystem;

fs::path FreshFolder() {
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("emcsim-output-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int FilesIn(const fs::path& folder) {
  int n = 0;
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

Picture SmallPicture() {
  Picture picture;
  picture.width = 2;
  picture.height = 1;
  picture.pixels = {0, 1};
  return picture;
}

// A character device node of our own (major 1: 3 is /dev/null, 7 is /dev/full); false where the
// process may not make one.
bool MakeDevice(const fs::path& path, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

// libpng's write-to-file removes the path after a failed write; a device node must survive it.
TEST(OutputFile, AFailedWriteToADeviceLeavesTheDevice) {
  const fs::path folder = FreshFolder();
  const fs::path full = folder / "full";
  if (!MakeDevice(full, 7)) GTEST_SKIP() << "cannot make a device node here";
  EXPECT_FALSE(WritePng(full.string(), SmallPicture()));
  EXPECT_FALSE(WriteOutputFile(full.string(), "bytes"));
  EXPECT_TRUE(fs::is_character_file(full));
  EXPECT_EQ(FilesIn(folder), 1);

  const fs::path null = folder / "null";
  ASSERT_TRUE(MakeDevice(null, 3));
  EXPECT_TRUE(WritePng(null.string(), SmallPicture()));  // written in place, never replaced
  EXPECT_TRUE(fs::is_character_file(null));
  EXPECT_EQ(FilesIn(folder), 2);
}

TEST(OutputFile, AFifoWithoutReaderFailsAtOnceAndStays) {
  const fs::path folder = FreshFolder();
  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(WritePng(fifo.string(), SmallPicture()));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(FilesIn(folder), 1);
}

// The old file stays whole while the new one is written, and is replaced at once when it is complete,
// keeping its permissions; nothing else is left in the folder.
TEST(OutputFile, ARegularFileIsReplacedWholeAtCommit) {
  const fs::path folder = FreshFolder();
  const fs::path path = folder / "chart.png";
  WriteOutputFile(path.string(), "old");
  ::chmod(path.c_str(), 0640);
  OutputFile file;
  ASSERT_TRUE(file.Open(path.string()));
  std::fputs("new contents", file.Stream());
  std::fflush(file.Stream());
  EXPECT_EQ(Contents(path), "old");
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Contents(path), "new contents");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FilesIn(folder), 1);

  ASSERT_TRUE(file.Open(path.string()));
  std::fputs("abandoned", file.Stream());
  file.Abandon();
  EXPECT_EQ(Contents(path), "new contents");
  EXPECT_EQ(FilesIn(folder), 1);
}

TEST(OutputFile, ALinkIsFollowedAndKept) {
  const fs::path folder = FreshFolder();
  fs::create_directories(folder / "real");
  WriteOutputFile((folder / "real" / "file.txt").string(), "old");
  fs::create_symlink(folder / "real" / "file.txt", folder / "link.txt");
  ASSERT_TRUE(WriteOutputFile((folder / "link.txt").string(), "new"));
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
  EXPECT_EQ(Contents(folder / "real" / "file.txt"), "new");
}

// A link to a file that does not exist yet (absolute or relative to the link's folder) makes that file
// and stays a link; a loop of links is refused.
TEST(OutputFile, ADanglingLinkIsFollowedAndKept) {
  const fs::path folder = FreshFolder();
  fs::create_directories(folder / "real");
  fs::create_symlink(folder / "real" / "absolute.txt", folder / "absolute.txt");
  fs::create_symlink(fs::path("real") / "relative.txt", folder / "relative.txt");
  fs::create_symlink("relative.txt", folder / "chained.txt");  // a link to a dangling link
  for (const char* name : {"absolute.txt", "relative.txt", "chained.txt"}) {
    ASSERT_TRUE(WriteOutputFile((folder / name).string(), name)) << name;
    EXPECT_TRUE(fs::is_symlink(folder / name)) << name;
  }
  EXPECT_EQ(Contents(folder / "real" / "absolute.txt"), "absolute.txt");
  EXPECT_EQ(Contents(folder / "real" / "relative.txt"), "chained.txt");
  fs::create_symlink("loop-b", folder / "loop-a");
  fs::create_symlink("loop-a", folder / "loop-b");
  EXPECT_FALSE(WriteOutputFile((folder / "loop-a").string(), "x"));
  EXPECT_FALSE(CanWriteOutputFile((folder / "loop-a").string()));
  EXPECT_TRUE(fs::is_symlink(folder / "loop-a"));
}

// A /proc/self/fd link to a pipe (what /dev/stdout is under a shell pipe) names no file of its own:
// the pipe is written through the link.
TEST(OutputFile, AMagicLinkToAPipeIsWrittenThrough) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string link = "/proc/self/fd/" + std::to_string(ends[1]);
  EXPECT_TRUE(CanWriteOutputFile(link));
  EXPECT_TRUE(WriteOutputFile(link, "through"));
  ::close(ends[1]);
  char bytes[16] = {};
  EXPECT_EQ(::read(ends[0], bytes, sizeof bytes), 7);
  EXPECT_EQ(std::string(bytes), "through");
  ::close(ends[0]);
}

// The check before the work: true exactly where a write would start, and nothing is left behind; a
// FIFO is not opened (its reader would see the end of the data).
TEST(OutputFile, CanWriteLeavesThePathAsItWas) {
  const fs::path folder = FreshFolder();
  fs::create_directories(folder / "sub");
  EXPECT_TRUE(CanWriteOutputFile((folder / "new.png").string()));
  EXPECT_FALSE(CanWriteOutputFile((folder / "sub").string()));
  EXPECT_FALSE(CanWriteOutputFile((folder / "missing" / "x.png").string()));
  EXPECT_FALSE(CanWriteOutputFile(""));
  fs::create_symlink(folder / "missing" / "x.png", folder / "dangling.png");
  EXPECT_FALSE(CanWriteOutputFile((folder / "dangling.png").string()));
  fs::create_symlink(folder / "sub" / "x.png", folder / "into-sub.png");
  EXPECT_TRUE(CanWriteOutputFile((folder / "into-sub.png").string()));
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  const int reader = ::open((folder / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(CanWriteOutputFile((folder / "fifo").string()));
  ASSERT_TRUE(WriteOutputFile((folder / "fifo").string(), "data"));
  char bytes[8] = {};
  EXPECT_EQ(::read(reader, bytes, sizeof bytes), 4);  // the check did not open (and close) the FIFO
  ::close(reader);
  EXPECT_EQ(FilesIn(folder), 4);
  EXPECT_TRUE(fs::is_empty(folder / "sub"));
}

TEST(OutputFile, AFolderOrAMissingFolderIsRefusedAndLeftAlone) {
  const fs::path folder = FreshFolder();
  fs::create_directories(folder / "sub");
  EXPECT_FALSE(WriteOutputFile((folder / "sub").string(), "x"));
  EXPECT_TRUE(fs::is_directory(folder / "sub"));
  EXPECT_FALSE(WriteOutputFile((folder / "missing" / "x.png").string(), "x"));
  EXPECT_FALSE(fs::exists(folder / "missing"));
  EXPECT_FALSE(WriteOutputFile("", "x"));
  EXPECT_EQ(FilesIn(folder), 1);
}

}  // namespace
}  // namespace emc::platform
