#include "batch/pictures.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "batch/number_texts.h"
#include "batch/tracks_svg.h"
#include "bulk/bulk_run_screen.h"
#include "common/number_format.h"
#include "common/status_line.h"
#include "film/film_run_screen.h"
#include "models/random.h"
#include "platform/output_file.h"
#include "platform/png.h"

namespace emc::batch {
namespace {

// The screen every picture is drawn on: the VGA adapter in mode 12 with the world window of the run
// screen, as the programs open it after the display menu.
void OpenPictureScreen(platform::Display& display, double x1, double y1, double x2, double y2) {
  display.OpenMode(12);
  display.SetWorldWindow(x1, y1, x2, y2);
  display.ClearScreen();
}

// The film view of the pictures: draws every flight and shows the energy like the live program, and
// never stops.
struct TrackView {
  platform::Display& display;
  const common::DisplayProfile& profile;
  void Segment(double fromX, double fromY, double toX, double toY) {
    film::DrawSegment(display, profile, fromX, fromY, toX, toY);
  }
  bool stopRequested() { return false; }
  void ShowEnergy(double keV) { film::ShowEnergy(display, keV); }
};

// Runs `electron(uniforms)` for the first `count` electrons of a run, with the run's random numbers:
// chunk k of 1024 electrons seeded with ChunkSeed(seed, k).
template <class Electron>
void ForFirstElectrons(const RunResult& result, std::uint64_t count, Electron&& electron) {
  models::Uniforms uniforms;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % kChunkSize == 0) uniforms.Reseed(models::ChunkSeed(result.seed, i / kChunkSize));
    electron(uniforms);
  }
}

void DrawBulkTracks(platform::Display& display, const RunResult& result, std::uint64_t count) {
  const common::DisplayProfile profile = PictureProfile();
  const models::BulkModel& model = result.GetBulkModel();
  OpenPictureScreen(display, bulk::kViewX1, bulk::kViewY1, bulk::kViewX2, bulk::kViewY2);
  bulk::DrawRunScreen(display, profile, result.plan.material, result.plan.conditions, model);
  common::ShowStatusLine(display, "");
  const std::array<std::string, 51> readouts = bulk::EnergyReadouts(model);
  const auto afterStep = [&](int n) {
    display.Locate(23, 20);
    display.Print(readouts[n]);
    return false;
  };
  models::BulkTally tally;
  ForFirstElectrons(result, count, [&](models::Uniforms& uniforms) {
    int exitStep = 0;
    const bulk::ElectronEnd end = bulk::DrawElectron(display, profile, model, result.plan.conditions.tilt,
                                                     uniforms, exitStep, afterStep);
    if (end == bulk::ElectronEnd::Backscattered) ++tally.backscattered;
    ++tally.total;
    bulk::ShowCounters(display, tally);
  });
}

void DrawFilmTracks(platform::Display& display, const RunResult& result, std::uint64_t count) {
  const common::DisplayProfile profile = PictureProfile();
  const models::FilmModel& model = result.GetFilmModel();
  OpenPictureScreen(display, film::kViewX1, film::kViewY1, film::kViewX2, film::kViewY2);
  film::DrawRunScreen(display, profile, result.plan.material, result.plan.conditions, model);
  common::ShowStatusLine(display, "");
  TrackView view{display, profile};
  models::RunTally tally;
  models::RadiusHistogram histogram{};
  ForFirstElectrons(result, count, [&](models::Uniforms& uniforms) {
    const models::ElectronResult r = models::FollowElectron(model, result.plan.conditions, uniforms, view);
    models::CountOutcome(r, model, result.plan.conditions, tally, histogram);
    film::ShowCounters(display, tally);
  });
}

// The point where the segment from `inside` to `outside` crosses the plane at `depth`; `outside`
// itself when the segment does not cross it.
TrackPoint CrossingAt(const TrackPoint& inside, const TrackPoint& outside, double depth) {
  const double span = outside.depth - inside.depth;
  const bool crosses = (inside.depth - depth) * (outside.depth - depth) <= 0.0 && span != 0.0;
  if (!crosses) return outside;
  const double f = (depth - inside.depth) / span;
  return {inside.across + f * (outside.across - inside.across), depth};
}

// A bulk path in micrometres: the positions after every step inside, then the exit step cut at the
// surface. The exit point comes back from the unclamped plot point (X = 125 - plotScale y,
// Y = 20 + plotScale z); with a plot scale of 0 (ranges of 240 um and more) the path ends at the last
// point inside.
Track RecordBulkTrack(const models::BulkModel& model, double tilt, models::Uniforms& uniforms) {
  Track track;
  track.outcome = TrackOutcome::Absorbed;
  track.points.push_back({0.0, 0.0});
  models::ElectronState state = models::StartElectron(tilt);
  for (int n = 1; n <= models::kStepCount; ++n) {
    const models::StepResult step = models::takeStep(model, state, n, uniforms);
    if (step.outcome == models::StepOutcome::Backscattered) {
      track.outcome = TrackOutcome::Backscattered;
      if (model.plotScale > 0.0) {
        const TrackPoint end{(step.plotX - models::BulkModel::kEntryX) / model.plotScale,
                             (step.plotY - models::BulkModel::kEntryY) / model.plotScale};
        track.points.push_back(CrossingAt(track.points.back(), end, 0.0));
      }
      break;
    }
    track.points.push_back({-state.y, state.z});
  }
  return track;
}

// The film view that records the walk's own positions (Angstrom): the entry point, then the point
// after every flight that stays inside, as the walk hands them to Moved; never the view's rounded and
// clamped plot points. The across coordinate is -y, as in the view (X = 125 - y / viewScale).
struct TrackRecorder {
  std::vector<TrackPoint> points{{0.0, 0.0}};
  void Segment(double, double, double, double) {}
  void Moved(double, double y, double z) { points.push_back({-y, z}); }
  bool stopRequested() { return false; }
  void ShowEnergy(double) {}
};

Track RecordFilmTrack(const models::FilmModel& model, const models::RunConditions& conditions,
                      models::Uniforms& uniforms) {
  TrackRecorder recorder;
  const models::ElectronResult r = models::FollowElectron(model, conditions, uniforms, recorder);
  Track track;
  track.points = std::move(recorder.points);
  switch (r.outcome) {
    case models::FilmOutcome::Backscattered:
      track.outcome = TrackOutcome::Backscattered;
      break;
    case models::FilmOutcome::Transmitted:
      track.outcome = TrackOutcome::Transmitted;
      break;
    default:
      track.outcome = TrackOutcome::Discarded;
      break;
  }
  // A leaving electron's path ends where it crosses the surface it leaves by: on its last flight, or
  // on an earlier one where the walk's surface test (on the view's 5-Angstrom rows) still counted a
  // point a little beyond the surface as inside; the path beyond that crossing is not drawn.
  if (track.outcome != TrackOutcome::Discarded) {
    const bool back = track.outcome == TrackOutcome::Backscattered;
    const double surface = back ? 0.0 : conditions.thickness;
    auto beyond = [&](const TrackPoint& p) { return back ? p.depth < surface : p.depth > surface; };
    std::vector<TrackPoint>& points = track.points;
    points.push_back({-r.flightEnd.y, r.flightEnd.z});
    std::size_t out = points.size() - 1;  // the first point beyond, after the last one within
    while (out > 1 && beyond(points[out - 1])) --out;
    const TrackPoint crossing = CrossingAt(points[out - 1], points[out], surface);
    points.resize(out);
    points.push_back(crossing);
  }
  return track;
}

// Whether a file name ends in ".svg", in any case.
bool IsSvgName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".svg";
}

}  // namespace

common::DisplayProfile PictureProfile() {
  common::DisplayProfile profile;
  profile.mode = 12;
  profile.traceColour = 14;
  profile.scaleColour = 10;
  profile.maxX = 639;
  profile.maxY = 479;
  return profile;
}

std::string PictureFileName(const std::string& given, const RunPlan& plan, bool severalRuns) {
  if (!severalRuns) return given;
  const models::Material& m = plan.material;
  std::string conditions = m.symbol == "User" ? "Z" + std::to_string(m.atomicNumber) + "-A" +
                                                    Shortest(m.atomicWeight) + "-D" + Shortest(m.density)
                                              : m.symbol;
  conditions += "-" + Shortest(plan.conditions.beamEnergy) + "kev";
  if (plan.program == models::Program::Bulk) {
    if (plan.conditions.tilt != 0.0) conditions += "-" + Shortest(plan.conditions.tilt) + "deg";
  } else {
    conditions += "-" + Shortest(plan.conditions.thickness) + "A";
  }
  // The extension is the last "." of the file's own name, not of a folder, and not a leading one.
  const std::size_t slash = given.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = given.find_last_of('.');
  if (dot == std::string::npos || dot <= nameStart) return given + "-" + conditions;
  return given.substr(0, dot) + "-" + conditions + given.substr(dot);
}

BulkChartCounts ChartCounts(const BulkCounts& counts) {
  BulkChartCounts chart;
  chart.tally.total = counts.total;
  chart.tally.backscattered = counts.backscattered;
  chart.histogram = counts.energyHistogram;
  return chart;
}

models::RadiusHistogram ChartCounts(const FilmCounts& counts) {
  return counts.radiusHistogram;
}

void DrawChart(platform::Display& display, const RunResult& result) {
  const common::DisplayProfile profile = PictureProfile();
  if (result.plan.program == models::Program::Bulk) {
    OpenPictureScreen(display, bulk::kViewX1, bulk::kViewY1, bulk::kViewX2, bulk::kViewY2);
    BulkChartCounts chart = ChartCounts(result.GetBulkCounts());
    bulk::DrawResultsScreen(display, profile, result.plan.material, result.plan.conditions, chart.tally,
                            chart.histogram);
  } else {
    OpenPictureScreen(display, film::kViewX1, film::kViewY1, film::kViewX2, film::kViewY2);
    models::RadiusHistogram histogram = ChartCounts(result.GetFilmCounts());
    film::DrawResultsScreen(display, profile, result.GetFilmModel(), histogram);
  }
}

void DrawTracks(platform::Display& display, const RunResult& result, std::uint64_t count) {
  count = std::min(count, result.electrons);
  if (result.plan.program == models::Program::Bulk) {
    DrawBulkTracks(display, result, count);
  } else {
    DrawFilmTracks(display, result, count);
  }
}

std::vector<Track> RecordTracks(const RunResult& result, std::uint64_t count) {
  count = std::min(count, result.electrons);
  std::vector<Track> tracks;
  tracks.reserve(count);
  if (result.plan.program == models::Program::Bulk) {
    ForFirstElectrons(result, count, [&](models::Uniforms& uniforms) {
      tracks.push_back(RecordBulkTrack(result.GetBulkModel(), result.plan.conditions.tilt, uniforms));
    });
  } else {
    ForFirstElectrons(result, count, [&](models::Uniforms& uniforms) {
      tracks.push_back(RecordFilmTrack(result.GetFilmModel(), result.plan.conditions, uniforms));
    });
  }
  return tracks;
}

std::optional<std::string> WritePictures(const Request& request, const RunResult& result) {
  const bool several = request.runs.Count() > 1;
  if (!request.chartFile.empty()) {
    platform::Display display(platform::AdapterKind::Vga);
    DrawChart(display, result);
    const std::string path = PictureFileName(request.chartFile, result.plan, several);
    if (!platform::WritePng(path, display.Frame())) return "emcsim: could not write the chart " + path;
  }
  if (!request.tracksFile.empty() && IsSvgName(request.tracksFile)) {
    const std::string path = PictureFileName(request.tracksFile, result.plan, several);
    if (!platform::WriteOutputFile(path, TracksSvg(result, RecordTracks(result, request.trackCount))))
      return "emcsim: could not write the tracks " + path;
  } else if (!request.tracksFile.empty()) {
    platform::Display display(platform::AdapterKind::Vga);
    DrawTracks(display, result, request.trackCount);
    const std::string path = PictureFileName(request.tracksFile, result.plan, several);
    if (!platform::WritePng(path, display.Frame())) return "emcsim: could not write the tracks " + path;
  }
  return std::nullopt;
}

}  // namespace emc::batch
