// The SVG tracks picture: the same electrons as the PNG picture, paths that end on the surface they
// crossed, and a file that parses back into its polylines, legend and scale bar.
#include "batch/tracks_svg.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "batch/process_support.h"
#include "batch/runs.h"
#include "models/film_model.h"
#include "models/random.h"
#include "support/screen_test.h"

namespace emc::batch {
namespace {

namespace fs = std::filesystem;

RunPlan Plan(models::Program program, const char* symbol, std::int16_t z, double a, double rho, double e0,
             double second) {
  RunPlan plan;
  plan.program = program;
  plan.material = {symbol, z, a, rho};
  plan.conditions = {e0, program == models::Program::Bulk ? second : 0,
                     program == models::Program::Film ? second : 0};
  return plan;
}

const RunPlan kCopper = Plan(models::Program::Bulk, "CU", 29, 63.55, 8.96, 20, 0);
const RunPlan kTiltedGold = Plan(models::Program::Bulk, "AU", 79, 197.0, 19.3, 30, 45);
const RunPlan kGoldFilm = Plan(models::Program::Film, "AU", 79, 197.0, 19.3, 100, 500);

// ---- A small XML reader: elements with their attributes, text and parent --------------------------

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  int parent = -1;
};

// Parses `xml` into its elements in document order; fails the test on a malformed document (an
// unclosed or mismatched tag, an attribute without a quoted value).
std::vector<Element> ParseXml(const std::string& xml) {
  std::vector<Element> elements;
  std::vector<int> open;
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string::npos) {
    if (xml.compare(i, 2, "<?") == 0) {
      i = xml.find("?>", i);
      EXPECT_NE(i, std::string::npos);
      if (i == std::string::npos) break;
      continue;
    }
    const std::size_t end = xml.find('>', i);
    EXPECT_NE(end, std::string::npos) << "unclosed tag at " << i;
    if (end == std::string::npos) break;
    std::string tag = xml.substr(i + 1, end - i - 1);
    if (tag[0] == '/') {
      EXPECT_FALSE(open.empty()) << "closing tag without an opening one: " << tag;
      if (open.empty()) break;
      EXPECT_EQ(elements[open.back()].name, tag.substr(1));
      open.pop_back();
    } else {
      const bool selfClosing = tag.back() == '/';
      if (selfClosing) tag.pop_back();
      Element e;
      std::istringstream in(tag);
      in >> e.name;
      std::size_t pos = e.name.size();
      while (true) {
        const std::size_t eq = tag.find('=', pos);
        if (eq == std::string::npos) break;
        const std::size_t nameStart = tag.find_first_not_of(' ', pos);
        EXPECT_EQ(tag[eq + 1], '"') << tag;
        const std::size_t close = tag.find('"', eq + 2);
        EXPECT_NE(close, std::string::npos) << tag;
        if (close == std::string::npos) break;
        e.attributes[tag.substr(nameStart, eq - nameStart)] = tag.substr(eq + 2, close - eq - 2);
        pos = close + 1;
      }
      e.parent = open.empty() ? -1 : open.back();
      const std::size_t next = xml.find('<', end);
      if (!selfClosing && next != std::string::npos) e.text = xml.substr(end + 1, next - end - 1);
      elements.push_back(e);
      if (!selfClosing) open.push_back(static_cast<int>(elements.size()) - 1);
    }
    i = end + 1;
  }
  EXPECT_TRUE(open.empty()) << "unclosed elements: " << open.size();
  return elements;
}

// The elements inside the first group with id `id` (at any depth).
std::vector<Element> InGroup(const std::vector<Element>& elements, const std::string& id) {
  int group = -1;
  for (std::size_t k = 0; k < elements.size(); ++k) {
    const auto it = elements[k].attributes.find("id");
    if (it != elements[k].attributes.end() && it->second == id) group = static_cast<int>(k);
  }
  std::vector<Element> inside;
  for (const Element& e : elements) {
    for (int p = e.parent; p >= 0; p = elements[p].parent) {
      if (p == group) {
        inside.push_back(e);
        break;
      }
    }
  }
  return inside;
}

std::vector<TrackPoint> PointsOf(const std::string& text) {
  std::vector<TrackPoint> points;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) {
    const std::size_t comma = pair.find(',');
    TrackPoint p;
    std::from_chars(pair.data(), pair.data() + comma, p.across);
    std::from_chars(pair.data() + comma + 1, pair.data() + pair.size(), p.depth);
    points.push_back(p);
  }
  return points;
}

// ---- The recorded paths -------------------------------------------------------------------------

struct TrackCase {
  RunPlan plan;
  std::uint64_t count;
};

class RecordedTracks : public ::testing::TestWithParam<TrackCase> {};

TEST_P(RecordedTracks, AreTheRunsFirstElectronsAndEndOnTheSurfaceTheyCrossed) {
  const TrackCase& c = GetParam();
  const std::uint64_t seed = 977;
  const RunResult run = RunElectrons(c.plan, 5000, seed, 3);
  const std::vector<Track> tracks = RecordTracks(run, c.count);
  ASSERT_EQ(tracks.size(), c.count);

  // Outcome for outcome the same counts as a run of that many electrons with the same seed.
  const RunResult first = RunElectrons(c.plan, c.count, seed, 1);
  std::map<TrackOutcome, std::int64_t> n;
  for (const Track& t : tracks) ++n[t.outcome];
  const bool bulk = c.plan.program == models::Program::Bulk;
  if (bulk) {
    EXPECT_EQ(n[TrackOutcome::Backscattered], first.GetBulkCounts().backscattered);
    EXPECT_EQ(n[TrackOutcome::Absorbed], first.GetBulkCounts().total - first.GetBulkCounts().backscattered);
  } else {
    EXPECT_EQ(n[TrackOutcome::Backscattered], first.GetFilmCounts().backscattered);
    EXPECT_EQ(n[TrackOutcome::Transmitted], first.GetFilmCounts().transmitted);
    EXPECT_EQ(n[TrackOutcome::Absorbed], 0);
  }
  EXPECT_GT(n[TrackOutcome::Backscattered], 0);

  const double thickness = c.plan.conditions.thickness;
  const double resolution = bulk ? 1e-9 : run.GetFilmModel().viewScale;  // the film's plot rows
  for (const Track& t : tracks) {
    ASSERT_GE(t.points.size(), 2u);
    EXPECT_EQ(t.points.front().across, 0.0);
    EXPECT_EQ(t.points.front().depth, 0.0);
    for (std::size_t i = 1; i + 1 < t.points.size(); ++i) {
      EXPECT_GE(t.points[i].depth, -resolution);
      if (!bulk) {
        EXPECT_LE(t.points[i].depth, thickness + resolution);
      }
    }
    if (t.outcome == TrackOutcome::Backscattered) {
      EXPECT_NEAR(t.points.back().depth, 0.0, 1e-9);
    }
    if (t.outcome == TrackOutcome::Transmitted) {
      EXPECT_NEAR(t.points.back().depth, thickness, 1e-9);
    }
  }
  if (bulk) {
    // Every step is one fiftieth of the range long; the path of an absorbed electron has all 50.
    for (const Track& t : tracks) {
      if (t.outcome == TrackOutcome::Absorbed) {
        EXPECT_EQ(t.points.size(), 51u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordedTracks,
                         ::testing::Values(TrackCase{kCopper, 300}, TrackCase{kTiltedGold, 1500},
                                           TrackCase{kGoldFilm, 1100}),
                         [](const ::testing::TestParamInfo<TrackCase>& param) {
                           const TrackCase& c = param.param;
                           return testing::ParamName(
                               std::string(c.plan.program == models::Program::Bulk ? "bulk " : "film ") +
                               c.plan.material.symbol + " " + std::to_string(c.count));
                         });

// The film's recorded paths are the walk's own positions, never the view's plot points (rounded to
// 5 Angstrom rows and columns and clamped at the view's edges): the entry point, every point after a
// flight inside, and the crossing of the last flight with the surface it left by.
TEST(RecordedTracks, FilmPathsAreTheWalksTruePositions) {
  const RunResult run = RunElectrons(kGoldFilm, 500, 31, 1);
  const std::vector<Track> tracks = RecordTracks(run, 500);
  models::Uniforms uniforms(models::ChunkSeed(31, 0));
  struct Positions {
    std::vector<TrackPoint> points{{0.0, 0.0}};
    void Segment(double, double, double, double) {}
    void Moved(double, double y, double z) { points.push_back({-y, z}); }
    bool stopRequested() { return false; }
    void ShowEnergy(double) {}
  };
  double widest = 0.0;
  int offGrid = 0;
  for (const Track& track : tracks) {
    Positions walk;
    const models::ElectronResult r =
        models::FollowElectron(run.GetFilmModel(), kGoldFilm.conditions, uniforms, walk);
    const bool leaves = r.outcome != models::FilmOutcome::Discarded;
    // Up to the crossing point the track is the walk; a leaving track then ends at the surface, on the
    // segment from the walk's point before it to the next one (or to the last flight's end).
    const std::size_t kept = track.points.size() - (leaves ? 1 : 0);
    ASSERT_LE(kept, walk.points.size());
    if (!leaves) {
      ASSERT_EQ(kept, walk.points.size());
    }
    for (std::size_t i = 0; i < kept; ++i) {
      EXPECT_EQ(track.points[i].across, walk.points[i].across);
      EXPECT_EQ(track.points[i].depth, walk.points[i].depth);
      offGrid += std::remainder(walk.points[i].depth, run.GetFilmModel().viewScale) != 0.0 ? 1 : 0;
    }
    if (leaves) {
      const double surface =
          r.outcome == models::FilmOutcome::Backscattered ? 0.0 : kGoldFilm.conditions.thickness;
      const TrackPoint from = walk.points[kept - 1];
      const TrackPoint to =
          kept < walk.points.size() ? walk.points[kept] : TrackPoint{-r.flightEnd.y, r.flightEnd.z};
      const double f = (surface - from.depth) / (to.depth - from.depth);
      EXPECT_EQ(track.points.back().depth, surface);
      EXPECT_GE(f, 0.0);
      EXPECT_LE(f, 1.0);
      EXPECT_NEAR(track.points.back().across, from.across + f * (to.across - from.across),
                  1e-9 * std::max(1.0, std::abs(to.across)));
    }
    for (const TrackPoint& p : track.points) widest = std::max(widest, std::abs(p.across));
  }
  EXPECT_GT(offGrid, 100);
  // The view clamps at 625 Angstrom across; the true paths of 500 electrons through 500 Angstrom of gold
  // at 100 keV reach further.
  EXPECT_GT(widest, 625.0);
}

// ---- The document -------------------------------------------------------------------------------

TEST(TracksSvg, ParsesBackIntoPolylinesLegendAndScaleBar) {
  for (const RunPlan& plan : {kCopper, kGoldFilm}) {
    const bool bulk = plan.program == models::Program::Bulk;
    const RunResult run = RunElectrons(plan, 2000, 12, 2);
    const std::vector<Track> tracks = RecordTracks(run, 150);
    const std::string svg = TracksSvg(run, tracks);
    const std::vector<Element> elements = ParseXml(svg);
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements.front().name, "svg");
    EXPECT_EQ(elements.front().attributes.at("width"), std::to_string(kTracksSvgWidth));
    EXPECT_EQ(elements.front().attributes.at("height"), std::to_string(kTracksSvgHeight));

    // One polyline per electron, its class the outcome, its points the recorded ones (6 digits).
    const std::vector<Element> paths = InGroup(elements, "paths");
    ASSERT_EQ(paths.size(), tracks.size());
    std::map<std::string, int> classes;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      EXPECT_EQ(paths[k].name, "polyline");
      ++classes[paths[k].attributes.at("class")];
      const std::vector<TrackPoint> points = PointsOf(paths[k].attributes.at("points"));
      ASSERT_EQ(points.size(), tracks[k].points.size());
      for (std::size_t i = 0; i < points.size(); ++i) {
        const TrackPoint& expected = tracks[k].points[i];
        EXPECT_NEAR(points[i].across, expected.across, 1e-5 * (1 + std::abs(expected.across)));
        EXPECT_NEAR(points[i].depth, expected.depth, 1e-5 * (1 + std::abs(expected.depth)));
      }
    }

    // The legend names every outcome of the program with its count, and nothing else.
    std::vector<std::string> legend;
    for (const Element& e : InGroup(elements, "legend")) {
      if (e.name == "text") legend.push_back(e.text);
    }
    const std::vector<std::string> outcomes =
        bulk ? std::vector<std::string>{"backscattered", "absorbed"}
             : std::vector<std::string>{"backscattered", "transmitted", "discarded"};
    ASSERT_EQ(legend.size(), outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const std::string label = outcomes[i] == "discarded" ? "M.I.A." : outcomes[i];
      EXPECT_EQ(legend[i], label + " (" + std::to_string(classes[outcomes[i]]) + ")");
    }
    EXPECT_GT(classes["backscattered"], 0);

    // The scale bar: a horizontal line with its length in the specimen's unit below it.
    const std::vector<Element> bar = InGroup(elements, "scale-bar");
    ASSERT_EQ(bar.size(), 4u);
    EXPECT_EQ(bar[0].attributes.at("y1"), bar[0].attributes.at("y2"));
    const std::string unit = bulk ? " \u00b5m" : " \u00c5";
    ASSERT_GT(bar[3].text.size(), unit.size());
    EXPECT_EQ(bar[3].text.substr(bar[3].text.size() - unit.size()), unit) << bar[3].text;
    // Its drawn length is its stated length at the paths' scale.
    const double stated = std::stod(bar[3].text);
    const double drawn = std::stod(bar[0].attributes.at("x2")) - std::stod(bar[0].attributes.at("x1"));
    std::string transform;
    for (const Element& e : elements) {
      const auto it = e.attributes.find("id");
      if (it != e.attributes.end() && it->second == "paths") transform = e.attributes.at("transform");
    }
    const double scale = std::stod(transform.substr(transform.find("scale(") + 6));
    EXPECT_NEAR(drawn, stated * scale, 1e-3 * drawn);

    // The surfaces: one for the bulk specimen, entry and exit for the film.
    int surfaces = 0;
    for (const Element& e : InGroup(elements, "surfaces")) {
      const auto it = e.attributes.find("class");
      surfaces += it != e.attributes.end() && it->second == "surface";
    }
    EXPECT_EQ(surfaces, bulk ? 1 : 2);
  }
}

TEST(TracksSvg, ScaleBarLengthIsOneTwoOrFiveTimesAPowerOfTen) {
  const std::vector<std::pair<double, double>> cases{{0.3, 0.2},    {7, 5},     {1, 1},
                                                     {0.099, 0.05}, {250, 200}, {19.9, 10}};
  for (const auto& [target, length] : cases)
    EXPECT_NEAR(ScaleBarLength(target), length, 1e-12 * length) << target;
}

TEST(TracksSvg, TheBinaryWritesSvgForASvgNameAndNamesEveryRun) {
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("emcsim-svg-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const testing::Process p = testing::RunEmcsim(
      "film --element AU --energy 100 --thickness 500,1000 --electrons 300 "
      "--seed 5 --track-count 40 --tracks " +
      (folder / "tracks.SVG").string());
  ASSERT_EQ(p.exitCode, 0) << p.err;
  for (const char* name : {"tracks-AU-100kev-500A.SVG", "tracks-AU-100kev-1000A.SVG"}) {
    std::ifstream in(folder / name);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<Element> elements = ParseXml(text.str());
    ASSERT_FALSE(elements.empty()) << name;
    EXPECT_EQ(elements.front().name, "svg");
    EXPECT_EQ(InGroup(elements, "paths").size(), 40u);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace emc::batch
