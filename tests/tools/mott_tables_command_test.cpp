// The generator's command line: bad arguments exit 2, missing data or output 1, each with one line;
// a run writes an element file and an index that names it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kData = std::string(EMC_SOURCE_DIR) + "/third_party/atomic";

struct Result {
  int status;
  std::string err;
};

// The command goes through the shell, which splits the arguments and does the redirections, so a
// path containing spaces would need quoting by the caller. The process id in the file name keeps
// test programs running in parallel apart; calls within one program reuse the name one after
// another.
Result RunTool(const std::string& arguments) {
  const std::string errFile = testing::TempDir() + "mott_tables_err_" + std::to_string(getpid());
  const std::string command = std::string(EMC_MOTT_TABLES) + " " + arguments + " > /dev/null 2> " + errFile;
  const int raw = std::system(command.c_str());
  std::ifstream in(errFile);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(errFile);
  // std::system returns a wait status, not the exit code, so it has to be unpacked. A tool ended
  // by a signal gives -1, which matches none of the expected statuses.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// The message is a fragment to be found anywhere in stderr, not the whole text.
struct ErrorCase {
  const char* name;
  std::string arguments;
  int status;
  const char* message;
};

class MottTablesErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(MottTablesErrors, OneLineAndTheExitStatus) {
  const ErrorCase& c = GetParam();
  const Result r = RunTool(c.arguments);
  EXPECT_EQ(r.status, c.status);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // CLI11 adds a --help hint
}

// Each case has one thing wrong. NoData names an existing output folder, so the density file is
// what fails, and NoOutput reads real data, so the folder is. Elements 0 and 93 lie just outside
// the accepted range of 1 to 92.
INSTANTIATE_TEST_SUITE_P(
    Cases, MottTablesErrors,
    testing::Values(ErrorCase{"ElementZero", "--elements 0", 2, "bad element '0'"},
                    ErrorCase{"ElementText", "--elements 6,x", 2, "bad element 'x'"},
                    ErrorCase{"ElementTooBig", "--elements 93", 2, "bad element '93'"},
                    ErrorCase{"NoThreads", "--threads 0", 2, "--threads"},
                    ErrorCase{"UnknownModel", "--model tf", 2, "--model"},
                    ErrorCase{"NoData", "--data /nonexistent --elements 6 --output /tmp", 1,
                              "cannot read /nonexistent/densities/z_006.den"},
                    ErrorCase{"NoOutput", "--data " + kData + " --elements 1 --output /nonexistent/out", 1,
                              "no folder /nonexistent/out"}),
    [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

// Hydrogen (the quickest element) into a fresh folder: its file, and an index naming only it.
TEST(MottTablesCommand, WritesTheElementAndTheIndex) {
  const std::filesystem::path out =
      std::filesystem::path(testing::TempDir()) / ("mott_tables_out_" + std::to_string(getpid()));
  // The folder must exist before the run, because the tool reports a missing output folder as an
  // error, as the NoOutput case expects.
  std::filesystem::create_directories(out);
  const Result r = RunTool("--data " + kData + " --elements 1 --threads 2 --output " + out.string());
  // Stops the test here on failure, since the searches below mean nothing without the generated
  // files.
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream element(out / "mott_z001.cpp");
  std::stringstream text;
  text << element.rdbuf();
  EXPECT_NE(text.str().find("const RawTable kZ001 = {1,"), std::string::npos);
  std::ifstream index(out / "mott_index.cpp");
  std::stringstream indexText;
  indexText << index.rdbuf();
  EXPECT_NE(indexText.str().find("&kZ001"), std::string::npos);
  // The index has to name just the elements that were asked for; an entry for element 2 would
  // refer to a table this run did not write.
  EXPECT_EQ(indexText.str().find("&kZ002"), std::string::npos);
  std::filesystem::remove_all(out);
}

}  // namespace
