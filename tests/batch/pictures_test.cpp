// emcsim's pictures: file names, the first electrons of a run on the tracks picture, 64-bit counts on
// the chart, and the real binary's PNG files against the programs' drawing.
#include "batch/pictures.h"

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "batch/process_support.h"
#include "batch/runs.h"
#include "common/number_format.h"
#include "platform/png.h"
#include "support/screen_test.h"

namespace emc::batch {
namespace {

namespace fs = std::filesystem;
using testing::Process;
using testing::RunEmcsim;

constexpr std::int64_t kLargest = 2147483647;

// The conditions are energy, tilt and thickness in that order. A bulk plan has no thickness and
// passes 0 for it.
RunPlan Bulk(const char* symbol, std::int16_t z, double a, double rho, double e0, double tilt) {
  RunPlan plan;
  plan.program = models::Program::Bulk;
  plan.material = {symbol, z, a, rho};
  plan.conditions = {e0, tilt, 0};
  return plan;
}

// A film plan fixes the tilt at 0 and puts the thickness last, in the angstroms that file names
// show as "500A".
RunPlan Film(const char* symbol, std::int16_t z, double a, double rho, double e0, double t) {
  RunPlan plan;
  plan.program = models::Program::Film;
  plan.material = {symbol, z, a, rho};
  plan.conditions = {e0, 0, t};
  return plan;
}

const RunPlan kCopper = Bulk("CU", 29, 63.55, 8.96, 20, 0);
const RunPlan kGold = Film("AU", 79, 197.0, 19.3, 100, 500);

// The process id keeps test programs running side by side apart, and the counter keeps the calls
// within one program apart. A folder left under the same name is cleared first, so a test can
// compare the whole content. The caller removes the folder.
fs::path FreshFolder() {
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("emcsim-pictures-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Lists the bare names directly in the folder, without descending. Directory order is unspecified,
// so a set makes the comparison with an expected list independent of it.
std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Pixels of palette index `colour` in rows top..bottom and columns left..right of the frame.
int CountColour(const platform::Picture& frame, int colour, int left, int top, int right, int bottom) {
  int n = 0;
  // Both ends of the rows and columns are included, so a whole 640 x 480 frame is 0, 0, 639, 479.
  // Nothing is clipped: the caller must stay inside the frame.
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      if (frame.pixels[static_cast<std::size_t>(row) * frame.width + column] == colour) ++n;
    }
  }
  return n;
}

// Whether the PNG shows exactly the frame, colour for colour.
bool SamePicture(const platform::RgbImage& png, const platform::Picture& frame) {
  // The sizes must agree before the loops start, since they index both pictures with the frame's
  // width and height.
  if (png.width != frame.width || png.height != frame.height) return false;
  for (int row = 0; row < frame.height; ++row) {
    for (int column = 0; column < frame.width; ++column) {
      // The frame holds palette indexes and the PNG holds colours, so each index is looked up
      // first. Two indexes of the same colour therefore count as equal.
      const platform::Rgb expected =
          frame.palette[frame.pixels[static_cast<std::size_t>(row) * frame.width + column]];
      const platform::Rgb actual = png.At(column, row);
      if (actual.r != expected.r || actual.g != expected.g || actual.b != expected.b) return false;
    }
  }
  return true;
}

// The counter at text row `row`, column 18, as the panel prints it.
bool ShowsCount(const platform::Display& display, int row, std::int64_t count) {
  // Column 18 counted from one is offset 17 in the string. Without the padding to 80, a row
  // shorter than 17 characters would make compare throw std::out_of_range instead of giving false.
  const std::string number = common::PlainNumber(count);
  std::string text = display.TextRow(row);
  text.resize(80, ' ');  // the row comes without its trailing blanks
  return text.compare(17, number.size(), number) == 0;
}

// ---- File names ---------------------------------------------------------------------------------

struct NameCase {
  const char* given;
  RunPlan plan;
  // With several runs the conditions go into the name; with a single run the given name is kept as
  // it is.
  bool several;
  const char* expected;
};

class PictureNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PictureNames, CarryTheRunsConditionsWhenThereAreSeveralRuns) {
  const NameCase& c = GetParam();
  EXPECT_EQ(PictureFileName(c.given, c.plan, c.several), c.expected);
}

// The tilt appears only when it is not zero, and the thickness only for films. The conditions go
// before the extension, where a dot in a folder ("run.d/tracks") or at the start of the name
// (".hidden") does not begin one. The material "User" is spelled out by its Z, A and density
// instead of its symbol.
INSTANTIATE_TEST_SUITE_P(Cases, PictureNames,
                         ::testing::Values(NameCase{"chart.png", kCopper, false, "chart.png"},
                                           NameCase{"chart.png", kCopper, true, "chart-CU-20kev.png"},
                                           NameCase{"out/chart.png", Bulk("CU", 29, 63.55, 8.96, 0.5, 45),
                                                    true, "out/chart-CU-0.5kev-45deg.png"},
                                           NameCase{"tracks.png", kGold, true, "tracks-AU-100kev-500A.png"},
                                           NameCase{"run.d/tracks", kGold, true,
                                                    "run.d/tracks-AU-100kev-500A"},
                                           NameCase{"pics/.hidden", kCopper, true, "pics/.hidden-CU-20kev"},
                                           NameCase{"c.png", Film("User", 79, 197, 19.3, 100, 1000), true,
                                                    "c-Z79-A197-D19.3-100kev-1000A.png"}),
                         [](const ::testing::TestParamInfo<NameCase>& param) {
                           // GoogleTest needs a distinct name for each case. The given name alone
                           // would not do, as "chart.png" occurs twice.
                           return testing::ParamName(std::string(param.param.given) + " " +
                                                     (param.param.several ? "several " : "") +
                                                     param.param.expected);
                         });

// ---- The tracks picture -------------------------------------------------------------------------

struct TrackCase {
  RunPlan plan;
  std::uint64_t runElectrons;
  std::uint64_t trackCount;
  // The smaller of the two numbers above: 100 tracks of 5000 electrons show 100, but 100 tracks of
  // a run of 40 show 40.
  std::uint64_t shown;  // the electrons the picture draws and counts
};

class TracksPicture : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TracksPicture, ShowsTheFirstElectronsOfTheRunWithTheirCounts) {
  const TrackCase& c = GetParam();
  const std::uint64_t seed = 4242;
  // The run is made with 4 as the last argument and the reference below with 1, both from the same
  // seed. The counts can agree only if the electrons' results and order do not depend on that
  // argument.
  const RunResult run = RunElectrons(c.plan, c.runElectrons, seed, 4);
  platform::Display display(platform::AdapterKind::Vga);
  DrawTracks(display, run, c.trackCount);
  const platform::Picture& frame = display.Frame();
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 480);

  // The first electrons of a run are a run of that many electrons with the same seed.
  const RunResult first = RunElectrons(c.plan, c.shown, seed, 1);
  const bool bulk = c.plan.program == models::Program::Bulk;
  // The panel's three counters start one row lower for bulk than for film: rows 20 to 22 against
  // 19 to 21.
  const int top = bulk ? 20 : 19;
  if (bulk) {
    const BulkCounts& n = first.GetBulkCounts();
    EXPECT_TRUE(ShowsCount(display, top, n.total)) << display.TextRow(top);
    EXPECT_TRUE(ShowsCount(display, top + 1, n.backscattered)) << display.TextRow(top + 1);
    // The third bulk counter is what did not come back, derived here by subtraction. The film's
    // third counter is the transmitted electrons, which have a count of their own.
    EXPECT_TRUE(ShowsCount(display, top + 2, n.total - n.backscattered)) << display.TextRow(top + 2);
  } else {
    const FilmCounts& n = first.GetFilmCounts();
    EXPECT_TRUE(ShowsCount(display, top, n.total)) << display.TextRow(top);
    EXPECT_TRUE(ShowsCount(display, top + 1, n.backscattered)) << display.TextRow(top + 1);
    EXPECT_TRUE(ShowsCount(display, top + 2, n.transmitted)) << display.TextRow(top + 2);
  }
  EXPECT_EQ(first.electrons, c.shown);
  EXPECT_EQ(display.TextRow(25), "");  // no "push ESC for options" on a slide
  // Paths in the trace colour (yellow) inside the specimen, below its surface.
  EXPECT_GT(CountColour(frame, 14, 100, 60, 540, 250), 200);
}

// The case of 40 electrons with 100 tracks asked for covers a run shorter than the track count;
// the others draw only the first part of a longer run.
INSTANTIATE_TEST_SUITE_P(Cases, TracksPicture,
                         ::testing::Values(TrackCase{kCopper, 5000, 100, 100},
                                           TrackCase{Bulk("AU", 79, 197.0, 19.3, 30, 45), 3000, 1500, 1500},
                                           TrackCase{kCopper, 40, 100, 40},
                                           TrackCase{Film("AU", 79, 197.0, 19.3, 20, 400), 1500, 1100, 1100}),
                         [](const ::testing::TestParamInfo<TrackCase>& param) {
                           const TrackCase& c = param.param;
                           return testing::ParamName(
                               std::string(c.plan.program == models::Program::Bulk ? "bulk " : "film ") +
                               c.plan.material.symbol + " " + std::to_string(c.trackCount) + " of " +
                               std::to_string(c.runElectrons));
                         });

// ---- The chart ----------------------------------------------------------------------------------

TEST(ChartPicture, CountsArePassedAsTheyAre) {
  // The total is above 2^32 (4294967296), so it would not survive a 32-bit field. The two bins add
  // up to the backscattered count: 600 + 1499999400 = 1500000000. The small bin beside the huge
  // one would show any scaling down.
  BulkCounts counts;
  counts.total = 5000000000;
  counts.backscattered = 1500000000;
  counts.energyHistogram[7] = 600;
  counts.energyHistogram[12] = 1499999400;
  const BulkChartCounts chart = ChartCounts(counts);
  EXPECT_EQ(chart.tally.total, 5000000000);
  EXPECT_EQ(chart.tally.backscattered, 1500000000);
  EXPECT_EQ(chart.histogram[7], 600);
  EXPECT_EQ(chart.histogram[12], 1499999400);

  FilmCounts film;
  film.total = 40000000000;
  film.radiusHistogram[3] = 4321;
  film.radiusHistogram[4] = 30000000000;
  EXPECT_EQ(ChartCounts(film)[3], 4321);
  EXPECT_EQ(ChartCounts(film)[4], 30000000000);
}

// Counts beyond 32 bits are shown as they are: the total, the coefficient, the table and the average.
TEST(ChartPicture, CountsBeyondThirtyTwoBitsShowTrue) {
  // The result is put together by hand, since simulating five billion electrons would take far too
  // long for a test. Plan, model and counts have to describe the same run.
  RunResult run;
  run.plan = kCopper;
  run.electrons = 5000000000;
  run.model = models::BuildBulkModel(kCopper.material, kCopper.conditions.beamEnergy);
  BulkCounts counts;
  counts.total = 5000000000;
  // The backscattered share is 1.5e9 / 5e9 = 0.3, the coefficient expected below, and the two bins
  // add up to the same 1.5e9.
  counts.backscattered = 1500000000;
  counts.energyHistogram[10] = 1000000000;
  counts.energyHistogram[15] = 500000000;
  run.counts = counts;

  platform::Display display(platform::AdapterKind::Vga);
  DrawChart(display, run);
  // Searching backwards from position 0 can match only at the start of the row, so this tests a
  // prefix.
  EXPECT_EQ(display.TextRow(1).rfind("TOTAL NUMBER OF ELECTRONS 5000000000 IN CU", 0), 0u)
      << display.TextRow(1);
  EXPECT_NE(display.TextRow(2).find("COEFFICIENT 0.3000000"), std::string::npos) << display.TextRow(2);
  // Bins 10 and 15 in the ratio 2 : 1: the averaged energy is 11.66667 keV.
  EXPECT_NE(display.TextRow(2).find("AVERAGED ENERGY 11.66667"), std::string::npos) << display.TextRow(2);
  // The table prints the bin's number and then its full count. Bin 10 stands on text row 13.
  EXPECT_EQ(display.TextRow(13).rfind(" 10  1000000000", 0), 0u) << display.TextRow(13);
  EXPECT_GT(CountColour(display.Frame(), 10, 0, 0, 639, 479), 100);  // the bars

  // The same result is turned into a film run, so the plan, the model and the counts are all
  // replaced before it is drawn again.
  run.plan = kGold;
  run.model = models::BuildFilmModel(kGold.material, kGold.conditions);
  FilmCounts film;
  film.total = 40000000000;
  film.transmitted = 40000000000;
  for (int i = 1; i <= 50; ++i) film.radiusHistogram[i] = 800000000;  // the sum of the bars is 4e10
  run.counts = film;
  // A new display, so that no text of the bulk chart can be left in the rows read here.
  platform::Display filmDisplay(platform::AdapterKind::Vga);
  DrawChart(filmDisplay, run);
  // Equal bars: 90% of the electrons lie within bar 45.
  EXPECT_NE(filmDisplay.TextRow(23).find("90% BEAM RADIUS 450 ANGSTROMS"), std::string::npos)
      << filmDisplay.TextRow(23);
}

// ---- The binary ---------------------------------------------------------------------------------

struct BinaryCase {
  // The arguments and the plan state the same run twice, once for the binary and once for the
  // drawing inside the test. Change both together, or the pictures will differ.
  const char* arguments;  // the run, without the electrons, seed and picture options
  RunPlan plan;
};

class EmcsimPictures : public ::testing::TestWithParam<BinaryCase> {};

// The binary writes both pictures, then the test repeats the run in its own process, draws it with
// DrawChart and DrawTracks and compares every pixel. The binary uses three threads, so the result
// must not depend on how the electrons are shared out.
TEST_P(EmcsimPictures, WritesTheRunsChartAndTracksAsTheProgramsDrawThem) {
  const BinaryCase& c = GetParam();
  const fs::path folder = FreshFolder();
  const fs::path chartFile = folder / "chart.png";
  const fs::path tracksFile = folder / "tracks.png";
  const Process p =
      RunEmcsim(std::string(c.arguments) + " --electrons 3000 --seed 31 --threads 3 --chart " +
                chartFile.string() + " --tracks " + tracksFile.string() + " --track-count 1200");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  // A single run keeps the names as given, and comparing the whole folder also shows that no
  // temporary file stays behind.
  EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"chart.png", "tracks.png"}));

  // The electrons and the seed must be those of the command line above, and so must the 1200
  // tracks passed to DrawTracks.
  const RunResult run = RunElectrons(c.plan, 3000, 31, 1);
  platform::Display chart(platform::AdapterKind::Vga);
  DrawChart(chart, run);
  platform::Display tracks(platform::AdapterKind::Vga);
  DrawTracks(tracks, run, 1200);

  const std::optional<platform::RgbImage> chartPng = platform::ReadPng(chartFile.string());
  const std::optional<platform::RgbImage> tracksPng = platform::ReadPng(tracksFile.string());
  // Both files must have been read before the optionals are dereferenced below.
  ASSERT_TRUE(chartPng && tracksPng);
  EXPECT_EQ(chartPng->width, 640);
  EXPECT_EQ(chartPng->height, 480);
  EXPECT_EQ(tracksPng->width, 640);
  EXPECT_EQ(tracksPng->height, 480);
  EXPECT_TRUE(SamePicture(*chartPng, chart.Frame()));
  EXPECT_TRUE(SamePicture(*tracksPng, tracks.Frame()));

  // The chart's bars in light green, the paths in yellow.
  int green = 0;
  // The comparison with the frame would also pass if both drawings were empty or in wrong colours,
  // so the bars are counted by their literal RGB value. Each comparison adds 0 or 1.
  for (const platform::Rgb& px : chartPng->pixels) green += px.r == 85 && px.g == 255 && px.b == 85;
  EXPECT_GT(green, 300);
  int yellow = 0;
  // The same area, ends included, in which the tracks test above looks for the yellow palette
  // index.
  for (int row = 60; row <= 250; ++row) {
    for (int column = 100; column <= 540; ++column) {
      const platform::Rgb& px = tracksPng->At(column, row);
      yellow += px.r == 255 && px.g == 255 && px.b == 85;
    }
  }
  EXPECT_GT(yellow, 500);
  fs::remove_all(folder);
}

// The symbols are given as "cu" and "Au" while the plans hold "CU" and "AU". The chart prints the
// symbol, so the pixels match only if the binary brings it to upper case.
INSTANTIATE_TEST_SUITE_P(Cases, EmcsimPictures,
                         ::testing::Values(BinaryCase{"bulk --element cu --energy 20", kCopper},
                                           BinaryCase{"film --element Au --energy 100 --thickness 500",
                                                      kGold}),
                         [](const ::testing::TestParamInfo<BinaryCase>& param) {
                           return testing::ParamName(param.param.arguments);
                         });

// Two elements, two energies and two tilts make eight charts, and two thicknesses make two tracks
// pictures. Names that collided would overwrite each other and leave fewer than ten files.
TEST(EmcsimPictureFiles, EveryRunOfACommaListGetsItsOwnName) {
  const fs::path folder = FreshFolder();
  const Process bulk = RunEmcsim("bulk --element CU,au --energy 10,20 --tilt 0,45 --electrons 200 --chart " +
                                 (folder / "chart.png").string());
  ASSERT_EQ(bulk.exitCode, 0) << bulk.err;
  const Process film =
      RunEmcsim("film --element AU --energy 100 --thickness 500,1000 --electrons 200 --tracks " +
                (folder / "tracks.png").string() + " --track-count 20");
  ASSERT_EQ(film.exitCode, 0) << film.err;
  EXPECT_EQ(FilesIn(folder), (std::set<std::string>{
                                 "chart-CU-10kev.png", "chart-CU-10kev-45deg.png", "chart-CU-20kev.png",
                                 "chart-CU-20kev-45deg.png", "chart-AU-10kev.png", "chart-AU-10kev-45deg.png",
                                 "chart-AU-20kev.png", "chart-AU-20kev-45deg.png",
                                 "tracks-AU-100kev-500A.png", "tracks-AU-100kev-1000A.png"}));
  const std::optional<platform::RgbImage> png =
      platform::ReadPng((folder / "tracks-AU-100kev-1000A.png").string());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 640);
  EXPECT_EQ(png->height, 480);
  fs::remove_all(folder);
}

TEST(EmcsimPictureFiles, AFileThatCannotBeWrittenIsOneLineAndExitCodeOne) {
  // The fresh folder exists but the one inside it does not, so the file cannot be created whatever
  // the user's rights.
  const fs::path missing = FreshFolder() / "no-such-folder" / "chart.png";
  const Process p = RunEmcsim("bulk --element CU --energy 20 --electrons 100 --chart " + missing.string());
  EXPECT_EQ(p.exitCode, 1);
  EXPECT_TRUE(p.out.empty());  // refused before the first electron
  // This must come before the next check: for an empty text, find gives npos and size() - 1 wraps
  // round to the same value, so silence would pass as one line.
  ASSERT_FALSE(p.err.empty());
  EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
  EXPECT_NE(p.err.find(missing.string()), std::string::npos) << p.err;
  // Two levels up from the file is the fresh folder itself.
  fs::remove_all(missing.parent_path().parent_path());
}

// A picture that cannot be written to a device (here a node of /dev/full's kind) fails with one line
// and leaves the device where it was.
TEST(EmcsimPictureFiles, AFailedWriteNeverRemovesThePath) {
  const fs::path folder = FreshFolder();
  const fs::path device = folder / "fd";
  // On Linux, major 1 and minor 7 are /dev/full, where each write fails with "no space left".
  // Making a node needs privileges, so the test is skipped where they are lacking.
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node";
  const Process p = RunEmcsim("bulk --element CU --energy 20 --electrons 2000 --chart " + device.string());
  EXPECT_EQ(p.exitCode, 1);
  EXPECT_NE(p.err.find("could not write the chart"), std::string::npos) << p.err;
  // The path must still be the device, neither deleted nor replaced by a regular file, and the
  // check after it allows no temporary file beside it.
  EXPECT_TRUE(fs::is_character_file(device));
  EXPECT_EQ(FilesIn(folder), std::set<std::string>{"fd"});
  fs::remove_all(folder);
}

}  // namespace
}  // namespace emc::batch
