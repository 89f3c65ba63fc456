// Sweep plots: the choice of the swept variable, the curves and references of a figure, and the
// real binary's PNG, SVG and PDF files with their sizes (PDF read back by poppler's pdfinfo).
#include "batch/plot.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "batch/process_support.h"
#include "batch/references.h"
#include "batch/sweep_plot.h"
#include "platform/png.h"

namespace emc::batch {
namespace {

namespace fs = std::filesystem;

// Leaves the program at its default and sets the third condition, the thickness, to 0. The tilt is
// in degrees and the energy in keV.
RunPlan Bulk(const char* symbol, std::int16_t z, double a, double rho, double e0, double tilt) {
  RunPlan plan;
  plan.material = {symbol, z, a, rho};
  plan.conditions = {e0, tilt, 0};
  return plan;
}

// The material is always the same gold, so two films can differ only in energy and thickness.
RunPlan Film(double e0, double t) {
  RunPlan plan;
  plan.program = models::Program::Film;
  plan.material = {"AU", 79, 197.0, 19.3};
  plan.conditions = {e0, 0, t};
  return plan;
}

const RunPlan kCarbon = Bulk("C", 6, 12.01, 2.34, 20, 0);
const RunPlan kCopper = Bulk("CU", 29, 63.55, 8.96, 20, 0);
const RunPlan kGold = Bulk("AU", 79, 197.0, 19.3, 20, 0);

// Takes the plan by value, so the shared constants such as kCopper stay as they are; the thickness
// is carried over unchanged.
RunPlan With(RunPlan plan, double e0, double tilt) {
  plan.conditions.beamEnergy = e0;
  plan.conditions.tilt = tilt;
  return plan;
}

// The process id keeps test processes that run side by side apart, and the counter keeps the calls
// within one process apart. An earlier process may have had the same id, so leftovers are removed
// first.
fs::path FreshFolder() {
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("emcsim-plot-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A file that cannot be opened gives an empty string, so the searches in the tests then fail with
// a plain mismatch.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shell runs the command, so redirections in it work. The exit status is dropped: callers
// judge by the text, which is also empty when the pipe cannot be opened.
std::string Command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// ---- The swept variable -------------------------------------------------------------------------

struct AxisCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::vector<RunPlan> runs;
  // No value means that the runs leave nothing to plot against.
  std::optional<SweepAxis> axis;
};

class SweepAxes : public ::testing::TestWithParam<AxisCase> {};

TEST_P(SweepAxes, AreTheVariableWithTheMostValues) {
  EXPECT_EQ(ChooseSweepAxis(GetParam().runs), GetParam().axis);
}

// Three elements beat two energies, so Z is the axis there. With two energies and two tilts the
// counts are equal and the tilt wins. The two densities share Z = 29, so they would fall on one x
// and give no axis at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SweepAxes,
    ::testing::Values(AxisCase{"OneRun", {kCopper}, std::nullopt},
                      AxisCase{"Energies", {With(kCopper, 10, 0), With(kCopper, 20, 0)}, SweepAxis::Energy},
                      AxisCase{"ElementsBeforeEnergies",
                               {With(kCarbon, 10, 0), With(kCarbon, 20, 0), With(kCopper, 10, 0),
                                With(kCopper, 20, 0), With(kGold, 10, 0), With(kGold, 20, 0)},
                               SweepAxis::Material},
                      AxisCase{"TiltOnATie",
                               {With(kCopper, 10, 0), With(kCopper, 10, 45), With(kCopper, 20, 0),
                                With(kCopper, 20, 45)},
                               SweepAxis::TiltOrThickness},
                      AxisCase{"OneZTwoDensities",
                               {Bulk("User", 29, 63.55, 8.96, 20, 0), Bulk("User", 29, 63.55, 4, 20, 0)},
                               std::nullopt},
                      AxisCase{"Thicknesses", {Film(100, 500), Film(100, 1000)}, SweepAxis::TiltOrThickness}),
    [](const ::testing::TestParamInfo<AxisCase>& param) { return std::string(param.param.name); });

// ---- The figure ---------------------------------------------------------------------------------

TEST(SweepFigure, OneCurvePerOtherValueWithItsErrorsAndTheReferences) {
  // Three elements at two energies: eta against Z, one curve per energy.
  std::vector<RunResult> results;
  // The energies run fastest, so the results are C 10, C 30, Cu 10, Cu 30, Au 10, Au 30; the index
  // 5 used below relies on this order.
  for (const RunPlan& m : {kCarbon, kCopper, kGold}) {
    for (const double e0 : {10.0, 30.0}) results.push_back(RunElectrons(With(m, e0, 0), 3000, 8, 2));
  }
  std::vector<SweepPoint> points;
  for (const RunResult& r : results) points.push_back(SweepPointOf(r));
  // Three values of Z against two energies make Z the axis and leave one curve for each energy.
  const Figure figure = SweepFigure(points, 8);
  ASSERT_EQ(figure.series.size(), 2u);
  EXPECT_EQ(figure.series[0].label, "10 keV");
  EXPECT_EQ(figure.series[1].label, "30 keV");
  EXPECT_EQ(figure.xLabel, "atomic number Z");
  EXPECT_NE(figure.title.find("(3000 electrons a run)"), std::string::npos) << figure.title;
  // Runs stopped early by a precision target: the title gives the range of their counts.
  points[0].electrons = 2048;
  // Only one of the six points was changed, so the smallest count is 2048 and the largest still
  // 3000; the title joins them with an en dash.
  EXPECT_NE(SweepFigure(points, 8).title.find("(2048\u20133000 electrons a run)"), std::string::npos);
  for (const PlotSeries& s : figure.series) {
    // Each curve has one point per element, from carbon at x = 6 to gold at x = 79.
    ASSERT_EQ(s.points.size(), 3u);
    EXPECT_EQ(s.points[0].x, 6);
    EXPECT_EQ(s.points[2].x, 79);
  }
  // The point of gold at 30 keV is its run's coefficient and binomial error.
  const BulkCounts& gold30 = results[5].GetBulkCounts();
  const Fraction f = FractionOf(gold30.backscattered, gold30.total);
  // Compared exactly, not nearly: the figure has to carry the very doubles that FractionOf gives
  // for these counts.
  EXPECT_EQ(figure.series[1].points[2].y, f.value);
  EXPECT_EQ(figure.series[1].points[2].error, f.standardError);
  // Without this the equality of the errors would also hold if both were 0.
  EXPECT_GT(f.standardError, 0.0);

  // Reuter once (it has no energy), Hunger-Kuechler per energy, over the whole Z range.
  ASSERT_EQ(figure.lines.size(), 3u);
  EXPECT_EQ(figure.lines[0].style, LineStyle::Dashed);
  // The colour -1 ties the line to no curve, as it serves both energies; the colour 1 further down
  // is the index of the 30 keV curve, whose reference takes the same colour.
  EXPECT_EQ(figure.lines[0].colour, -1);
  EXPECT_DOUBLE_EQ(figure.lines[0].points.front().second, ReuterBackscatter(6));
  EXPECT_DOUBLE_EQ(figure.lines[0].points.back().second, ReuterBackscatter(79));
  EXPECT_EQ(figure.lines[2].style, LineStyle::Dotted);
  EXPECT_EQ(figure.lines[2].colour, 1);
  EXPECT_DOUBLE_EQ(figure.lines[2].points.back().second, HungerKuechlerBackscatter(79, 30));
  // Three lines but two notes: the two dotted lines share one style and so one explanation.
  EXPECT_EQ(figure.styleNotes.size(), 2u);
}

// Element and energy are fixed, so the tilt is the axis and there is a single curve with a single
// reference line.
TEST(SweepFigure, ATiltSweepIsJudgedAtTheTiltTheModelApplies) {
  std::vector<RunResult> results;
  for (const double tilt : {0.0, 40.0, 80.0})
    results.push_back(RunElectrons(With(kCopper, 20, tilt), 1000, 3, 2));
  std::vector<SweepPoint> points;
  for (const RunResult& r : results) points.push_back(SweepPointOf(r));
  const Figure figure = SweepFigure(points, 3);
  ASSERT_EQ(figure.series.size(), 1u);
  ASSERT_EQ(figure.lines.size(), 1u);
  EXPECT_EQ(figure.lines[0].style, LineStyle::DashDot);
  // The x axis keeps the nominal degrees; only the argument of the reference formula is converted.
  EXPECT_DOUBLE_EQ(figure.lines[0].points.back().first, 80.0);
  // Dividing by 57.4 turns 80 degrees into 1.3937 radians, where the exact conversion gives
  // 1.3963. The curve and its reference are comparable only if both use the same angle.
  EXPECT_DOUBLE_EQ(figure.lines[0].points.back().second, TiltedBackscatter(29, 80.0 / 57.4));
}

TEST(AxisTicks, AreRoundValuesInsideTheRange) {
  struct Case {
    double low, high;
    std::vector<double> ticks;
  };
  // The 5 is a guide, not a limit: 0 to 1 in steps of 0.2 gives six ticks. From 3 to 81 the step
  // is 20, and 0 and 100 fall outside, which leaves four. From 0.31 to 0.52 the step is 0.05,
  // starting at 0.35.
  const std::vector<Case> cases{
      {0, 1, {0, 0.2, 0.4, 0.6, 0.8, 1}}, {3, 81, {20, 40, 60, 80}}, {0.31, 0.52, {0.35, 0.4, 0.45, 0.5}}};
  for (const Case& c : cases) {
    const std::vector<double> ticks = AxisTicks(c.low, c.high, 5);
    // Has to stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(ticks.size(), c.ticks.size()) << c.low << " " << c.high;
    // Multiples of steps such as 0.2 are not exact in binary, hence the small tolerance.
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12);
  }
  // A range without width has no step to divide it by, so the answer is an empty list.
  EXPECT_TRUE(AxisTicks(1, 1, 5).empty());
}

// The last case has its dot in a folder name: only the extension of the file itself counts.
TEST(PlotFormats, FollowTheExtensionInAnyCase) {
  EXPECT_EQ(PlotFormatOf("a.png"), PlotFormat::Png);
  EXPECT_EQ(PlotFormatOf("out/A.SVG"), PlotFormat::Svg);
  EXPECT_EQ(PlotFormatOf("plot.pdf"), PlotFormat::Pdf);
  EXPECT_EQ(PlotFormatOf("plot.jpg"), std::nullopt);
  EXPECT_EQ(PlotFormatOf("dir.png/plot"), std::nullopt);
}

// ---- The binary ---------------------------------------------------------------------------------

struct FileCase {
  const char* name;
  const char* arguments;
  // Its extension selects both the format the binary writes and the branch that checks it, so it
  // must be one that PlotFormatOf knows.
  const char* file;
};

class EmcsimPlot : public ::testing::TestWithParam<FileCase> {};

TEST_P(EmcsimPlot, WritesAValidFileOfThePlotsSize) {
  const FileCase& c = GetParam();
  const fs::path folder = FreshFolder();
  const fs::path file = folder / c.file;
  const testing::Process p =
      testing::RunEmcsim(std::string(c.arguments) + " --seed 4 --plot " + file.string());
  ASSERT_EQ(p.exitCode, 0) << p.err;
  ASSERT_TRUE(fs::exists(file));
  switch (*PlotFormatOf(c.file)) {
    case PlotFormat::Png: {
      const std::optional<platform::RgbImage> png = platform::ReadPng(file.string());
      ASSERT_TRUE(png);
      EXPECT_EQ(png->width, kPlotWidth * kPlotPngScale);
      EXPECT_EQ(png->height, kPlotHeight * kPlotPngScale);
      int coloured = 0;  // the curves: pixels that are not grey
      // The comparison adds 1 for a pixel whose channels differ: (200, 30, 30) counts, (90, 90,
      // 90) does not. Black text, grey axes and the white page therefore add nothing.
      for (const platform::Rgb& px : png->pixels) coloured += px.r != px.g || px.g != px.b;
      EXPECT_GT(coloured, 500);
      break;
    }
    case PlotFormat::Svg: {
      const std::string svg = Slurp(file);
      // Searching backwards from position 0 can match only at the very start, so this tests a
      // prefix.
      EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
      EXPECT_NE(svg.find("width=\"600pt\" height=\"400pt\""), std::string::npos);
      EXPECT_NE(svg.find("</svg>"), std::string::npos);
      break;
    }
    case PlotFormat::Pdf: {
      // Standard error is joined in, so a missing pdfinfo or a damaged file explains itself in the
      // failure message.
      const std::string info = Command("pdfinfo " + file.string() + " 2>&1");
      EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
      EXPECT_NE(info.find("Page size:       600 x 400 pts"), std::string::npos) << info;
      break;
    }
  }
  // Reached only when no ASSERT has stopped the test, so a failure there leaves the files behind
  // to look at.
  fs::remove_all(folder);
}

// The upper-case extension of film.PDF takes the any-case rule through the binary as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmcsimPlot,
    ::testing::Values(
        FileCase{"BulkPng", "bulk --element C,CU,AU --energy 10,20 --electrons 1000", "eta.png"},
        FileCase{"BulkSvg", "bulk --element CU --energy 20 --tilt 0,30,60 --electrons 1000", "tilt.svg"},
        FileCase{"FilmPdf", "film --element AL,AU --energy 100 --thickness 500,1000 --electrons 300",
                 "film.PDF"}),
    [](const ::testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

// Exit code 2 stands for arguments that make no sense together, 1 for a valid request that fails
// at the file.
TEST(EmcsimPlotArguments, ARunWithNothingToPlotAgainstOrAnUnknownFormatIsRefused) {
  const fs::path folder = FreshFolder();
  const testing::Process single = testing::RunEmcsim("bulk --element CU --energy 20 --electrons 10 --plot " +
                                                     (folder / "a.png").string());
  EXPECT_EQ(single.exitCode, 2);
  EXPECT_NE(single.err.find("--plot needs a comma list"), std::string::npos) << single.err;
  const testing::Process jpeg = testing::RunEmcsim("bulk --element CU --energy 10,20 --electrons 10 --plot " +
                                                   (folder / "a.jpg").string());
  EXPECT_EQ(jpeg.exitCode, 2);
  EXPECT_NE(jpeg.err.find("--plot must name a .png, .svg or .pdf file"), std::string::npos) << jpeg.err;
  // Sweep and format are both valid here, so the folder that does not exist is the only thing left
  // to fail.
  const testing::Process unwritable = testing::RunEmcsim(
      "bulk --element CU --energy 10,20 --electrons 10 --plot " + (folder / "missing" / "a.png").string());
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.err.find("could not write the plot"), std::string::npos) << unwritable.err;
  // None of the three runs may leave a file or create the missing folder.
  EXPECT_TRUE(fs::is_empty(folder));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace emc::batch
