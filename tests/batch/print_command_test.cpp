// emcsim print: a printer byte file put on pages, as a PDF or as numbered PNGs, and its errors.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "batch/process_support.h"
#include "platform/png.h"
#include "support/pdf_pages.h"

namespace emc::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder named after the process and the test, so tests running at the same time
// cannot see each other's pages.
class PrintCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("emcsim-print-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Returns the path as text for the command line. The stream closes on return, so all bytes are
  // in the file before emcsim opens it.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  fs::path folder_;
};

// Two sheets: a band of bit image and a line of text, a form feed, text again; one unknown escape.
const std::vector<std::uint8_t> kTwoSheets = {0x1B, '3',  24,   0x1B, 'L', 3,   0,    0xFF,
                                              0x81, 0xFF, 0x0D, 0x0A, 'H', 'I', 0x0D, 0x0A,
                                              0x0C, 0x1B, '~',  'B',  'Y', 'E', 0x0D, 0x0A};

TEST_F(PrintCommandTest, RendersAPdfAndNumberedPngs) {
  const std::string prn = Write("lpt1.prn", kTwoSheets);
  const Process pdf = RunEmcsim("print " + prn + " --to " + (folder_ / "out.pdf").string());
  EXPECT_EQ(pdf.exitCode, 0) << pdf.err;
  // Standard output holds just the result line; the note on the skipped escape goes to standard
  // error and does not change the exit code.
  EXPECT_EQ(pdf.out, (folder_ / "out.pdf").string() + ": 2 pages\n");
  EXPECT_NE(pdf.err.find("skipped 1 escape sequence"), std::string::npos) << pdf.err;
  EXPECT_EQ(PdfPages((folder_ / "out.pdf").string()), 2);

  // The given name is only a pattern: page.png becomes page-001.png and page-002.png, and no file
  // with the plain name appears.
  const Process png = RunEmcsim("print " + prn + " --to " + (folder_ / "page.png").string());
  EXPECT_EQ(png.exitCode, 0) << png.err;
  EXPECT_TRUE(fs::exists(folder_ / "page-001.png"));
  EXPECT_TRUE(fs::exists(folder_ / "page-002.png"));
  EXPECT_FALSE(fs::exists(folder_ / "page-003.png"));
  EXPECT_FALSE(fs::exists(folder_ / "page.png"));
  // The band's first column: a dot at the print line's top-left corner (0.75 and 0.5 inch in).
  const auto first = platform::ReadPng((folder_ / "page-001.png").string());
  ASSERT_TRUE(first.has_value());
  // At 360 pixels to the inch, 0.75 and 0.5 inch are 270 and 180, so this pixel lies just inside
  // the dot. Below 96 is dark ink.
  EXPECT_LT(first->At(271, 182).r, 96);
  // The columns are 3 pixels apart, at 271, 274 and 277; a fourth would be at 280, where the paper
  // must still be nearly white.
  EXPECT_GT(first->At(271 + 3 * 3, 182).r, 224);  // the band has three columns only
}

TEST_F(PrintCommandTest, ErrorsAreOneLineWithTheirExitCode) {
  const std::string prn = Write("lpt1.prn", kTwoSheets);
  const std::string empty = Write("empty.prn", {});
  // Two cases name things that exist but cannot be read as a file: a folder, and /proc/self/mem,
  // which opens but fails when read from address 0. The second shows that a failing read is not
  // taken for an empty file.
  const struct {
    std::string arguments;
    int exitCode;
    const char* says;
  } cases[] = {
      {"print", 2, "FILE.prn"},
      {"print " + prn, 2, "--to"},
      {"print " + prn + " --to out.txt", 2, ".pdf or .png"},
      {"print " + (folder_ / "missing.prn").string() + " --to " + (folder_ / "x.pdf").string(), 1,
       "cannot read"},
      {"print " + folder_.string() + " --to " + (folder_ / "x.pdf").string(), 1, "it is a folder"},
      {"print /proc/self/mem --to " + (folder_ / "x.pdf").string(), 1, "cannot read /proc/self/mem"},
      {"print " + empty + " --to " + (folder_ / "x.pdf").string(), 1, "nothing to print"},
      {"print " + prn + " --to " + (folder_ / "no" / "x.pdf").string(), 1, "cannot write"},
  };
  for (const auto& c : cases) {
    const Process p = RunEmcsim(c.arguments);
    EXPECT_EQ(p.exitCode, c.exitCode) << c.arguments << ": " << p.err;
    EXPECT_NE(p.err.find(c.says), std::string::npos) << c.arguments << ": " << p.err;
    // The first line break must be the last character. An empty message would pass too, since npos
    // equals 0 - 1, but the search above has already ruled that out.
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << c.arguments << ": " << p.err;
  }
  // The failing reads and the empty input all aim at this one file, so a single check covers them.
  EXPECT_FALSE(fs::exists(folder_ / "x.pdf"));
}

}  // namespace
}  // namespace emc::testing
