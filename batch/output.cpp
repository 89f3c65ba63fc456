/*
 * Writes finished runs as JSON, CSV or a text summary. The three formats take their derived
 * figures from the same summary functions, so they agree on a run, and each picks the bulk or the
 * film model and counts by the program in the run's plan. ResultWriter takes one run at a time
 * through Add, and its count of runs written decides whether an opening, a separator or a CSV
 * header comes first. Finish must follow the last Add, because it closes the JSON document.
 * RunJson, DistributionJson and AddWalkFigures give the JSON pieces to callers outside as well.
 */
#include "batch/output.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "batch/number_texts.h"
#include "models/random.h"

namespace emc::batch {
namespace {

using Json = nlohmann::ordered_json;

const char* ProgramName(models::Program p) {
  return p == models::Program::Bulk ? "bulk" : "film";
}

// A run with no measured time gives 0 instead of a division by zero, which would put an infinity
// or a NaN into the outputs. For example, 1000000 electrons in 2.5 s give 400000.
double ElectronsPerSecond(const RunResult& r) {
  return r.seconds > 0 ? static_cast<double>(r.electrons) / r.seconds : 0.0;
}

// The derived results of a bulk run, as the results screen forms them.
struct BulkSummary {
  int topBin = 0;
  std::int64_t peakCount = 0;
  // Empty when there is no average to give: JSON then writes null, CSV an empty cell, and the text
  // summary a sentence in its place.
  std::optional<double> averagedEnergy;
  Fraction backscatter;
};

BulkSummary SummariseBulk(const RunResult& r) {
  const BulkCounts& c = r.GetBulkCounts();
  BulkSummary s;
  // The top bin has to be known first, since both the peak count and the averaged energy are
  // worked out from the histogram up to a limit that depends on it.
  s.topBin = models::TopBin(r.plan.conditions.beamEnergy);
  s.peakCount = models::PeakCount(c.energyHistogram, s.topBin);
  s.averagedEnergy = models::AveragedEnergy(c.energyHistogram, s.topBin);
  s.backscatter = FractionOf(c.backscattered, c.total);
  return s;
}

// The derived results of a film run. They are formed afresh from the counts by SummariseFilm for
// each output, so nothing here has to be kept in step with the run.
struct FilmSummary {
  std::int64_t peakCount = 0;
  int bar90 = 0;
  double barWidth = 0.0;
  double beamRadius90 = 0.0;
  std::int64_t discarded = 0;
  std::int64_t beyondChart = 0;  // transmitted into bins 51..100
  Fraction backscatter;
  Fraction transmission;
};

FilmSummary SummariseFilm(const RunResult& r) {
  const FilmCounts& c = r.GetFilmCounts();
  const double viewScale = r.GetFilmModel().viewScale;
  FilmSummary s;
  s.peakCount = models::PeakCount(c.radiusHistogram);
  s.bar90 = models::Bar90(c.radiusHistogram);
  s.barWidth = models::BarWidth(viewScale);
  // Needs bar90 from above: the radius is worked out from that bar and the view scale.
  s.beamRadius90 = models::BeamRadius90(viewScale, s.bar90);
  // Formed by subtraction, so the three outcomes always add up to the total: 1000 electrons with
  // 300 backscattered and 600 transmitted leave 100 discarded.
  s.discarded = c.total - c.backscattered - c.transmitted;
  // The text summary's table ends at bar 50, and this sum tells its reader how many electrons lie
  // past it. The radius histogram must therefore reach at least bin 100.
  for (int i = 51; i <= 100; ++i) s.beyondChart += c.radiusHistogram[i];
  s.backscatter = FractionOf(c.backscattered, c.total);
  s.transmission = FractionOf(c.transmitted, c.total);
  return s;
}

// The distributions of a program's runs: names, titles (for the text summary), units and bins, in
// output order.
struct DistributionName {
  // Serves both as the key in the JSON and as the prefix of the CSV columns, so changing it
  // changes both formats.
  const char* name;
  const char* title;
  const char* unit;
  // Sets how many count columns the CSV header names, while the rows write as many counts as
  // Distribution::bins says. The two must be equal, or the columns after this distribution no
  // longer line up with their headings.
  int bins;
};
constexpr std::array<DistributionName, 3> kBulkDistributions{{
    {"penetrationDepth", "penetration depth", "um", kMaxBins},
    {"backscatterDepth", "depth of the backscattered electrons", "um", kMaxBins},
    {"backscatterRadius", "exit radius of the backscattered electrons", "um", kMaxBins},
}};
constexpr std::array<DistributionName, 3> kFilmDistributions{{
    {"transmittedEnergy", "energy of the transmitted electrons", "keV", kMaxBins},
    {"transmittedAngle", "angle of the transmitted electrons from the beam axis", "degrees", 90},
    {"backscatteredEnergy", "energy of the backscattered electrons", "keV", kMaxBins},
}};

// Returns a reference to a constant table that lives as long as the program, so callers may keep
// references to its entries.
const std::array<DistributionName, 3>& DistributionNames(models::Program program) {
  return program == models::Program::Bulk ? kBulkDistributions : kFilmDistributions;
}

// A run's distributions in the order of DistributionNames.
std::array<const Distribution*, 3> Distributions(const RunResult& r) {
  // The order here must match kBulkDistributions and kFilmDistributions, because callers pair the
  // two lists by index. Swapping two entries would compile and print depths under the title of
  // radii. The pointers lead into the run's own counts, so the run must outlive them.
  if (r.plan.program == models::Program::Bulk) {
    const BulkCounts& c = r.GetBulkCounts();
    return {&c.penetrationDepth, &c.backscatterDepth, &c.backscatterRadius};
  }
  const FilmCounts& c = r.GetFilmCounts();
  return {&c.transmittedEnergy, &c.transmittedAngle, &c.backscatteredEnergy};
}

// An empty value becomes null instead of a missing key, so a reader finds the same keys whether or
// not there was anything to average.
Json OptionalNumber(const std::optional<double>& v) {
  return v ? Json(*v) : Json(nullptr);
}

void AddDistributions(Json& j, const RunResult& r) {
  const std::array<const Distribution*, 3> distributions = Distributions(r);
  for (std::size_t i = 0; i < distributions.size(); ++i) {
    // The last argument makes a shard's distributions carry the extra keys for merging; a whole
    // run goes without them.
    j[DistributionNames(r.plan.program)[i].name] =
        DistributionJson(*distributions[i], DistributionNames(r.plan.program)[i].unit, r.shard.has_value());
  }
}

Json Inputs(const RunResult& r) {
  Json j;
  // Json is the ordered kind, which keeps keys as they are inserted, so the order of these
  // assignments is the order in the output.
  j["program"] = ProgramName(r.plan.program);
  const models::Material& m = r.plan.material;
  j["material"] = {{"symbol", m.symbol},
                   {"atomicNumber", m.atomicNumber},
                   {"atomicWeight", m.atomicWeight},
                   {"density", m.density}};
  // Only the conditions that belong to the program are written: tilt for bulk, thickness for film.
  if (r.plan.program == models::Program::Bulk) {
    j["runConditions"] = {{"beamEnergy", r.plan.conditions.beamEnergy}, {"tilt", r.plan.conditions.tilt}};
  } else {
    j["runConditions"] = {{"beamEnergy", r.plan.conditions.beamEnergy},
                          {"thickness", r.plan.conditions.thickness}};
  }
  AddWalkFigures(j, r.electrons, r.seed, r.mode, r.lanes, r.shard, r.precision);
  return j;
}

// The one part of a run's JSON that varies from one run of the same inputs to the next.
void AddTiming(Json& j, const RunResult& r, bool timing) {
  // Without timing the key is left out altogether, so that two runs of the same inputs can be
  // compared byte for byte.
  if (!timing) return;
  j["timing"] = {
      {"threads", r.threads}, {"seconds", r.seconds}, {"electronsPerSecond", ElectronsPerSecond(r)}};
}

Json BulkJson(const RunResult& r, bool timing) {
  Json j = Inputs(r);
  const models::BulkModel& m = r.GetBulkModel();
  j["bulkModel"] = {{"meanIonisationPotential", m.meanIonisationPotential},
                    {"deflectionConstant", m.deflectionConstant},
                    {"massRange", m.massRange},
                    {"massStep", m.massStep},
                    {"rangeMicrons", m.rangeMicrons},
                    {"stepMicrons", m.stepMicrons},
                    {"plotScale", m.plotScale},
                    {"stepEnergy", m.stepEnergy}};
  const BulkCounts& c = r.GetBulkCounts();
  const BulkSummary s = SummariseBulk(r);
  j["bulkTally"] = {
      {"total", c.total}, {"backscattered", c.backscattered}, {"absorbed", c.total - c.backscattered}};
  // The whole histogram is written, whatever the top bin is; only the text summary cuts its table
  // there.
  j["energyHistogram"] = c.energyHistogram;
  j["topBin"] = s.topBin;
  j["peakCount"] = s.peakCount;
  j["backscatterCoefficient"] = s.backscatter.value;
  j["backscatterCoefficientError"] = s.backscatter.standardError;
  j["averagedEnergy"] = s.averagedEnergy ? Json(*s.averagedEnergy) : Json(nullptr);
  AddDistributions(j, r);
  AddTiming(j, r, timing);
  return j;
}

Json FilmJson(const RunResult& r, bool timing) {
  Json j = Inputs(r);
  const models::FilmModel& m = r.GetFilmModel();
  j["filmModel"] = {{"discardEnergy", m.discardEnergy},
                    {"alpha", m.alpha},
                    {"crossSection", m.crossSection},
                    {"meanFreePath0", m.meanFreePath0},
                    {"meanIonisationPotential", m.meanIonisationPotential},
                    {"stoppingConstant", m.stoppingConstant},
                    {"viewScale", m.viewScale},
                    {"bottomY", m.bottomY}};
  const FilmCounts& c = r.GetFilmCounts();
  const FilmSummary s = SummariseFilm(r);
  j["runTally"] = {{"total", c.total},
                   {"backscattered", c.backscattered},
                   {"transmitted", c.transmitted},
                   {"discarded", s.discarded}};
  j["radiusHistogram"] = c.radiusHistogram;
  j["peakCount"] = s.peakCount;
  j["bar90"] = s.bar90;
  j["barWidth"] = s.barWidth;
  j["beamRadius90"] = s.beamRadius90;
  j["backscatterCoefficient"] = s.backscatter.value;
  j["backscatterCoefficientError"] = s.backscatter.standardError;
  j["transmissionCoefficient"] = s.transmission.value;
  j["transmissionCoefficientError"] = s.transmission.standardError;
  AddDistributions(j, r);
  AddTiming(j, r, timing);
  return j;
}

// The shortest form that reads back as typed for the values of a command line ("63.55", "8.96").
std::string Short(double v) {
  // Fifteen significant digits bring back any decimal typed with up to that many, without the
  // binary tail that seventeen would show: 0.1 prints as 0.1 and not as 0.10000000000000001.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}

// `decimals` places after the point; from 10^15 on (where a fixed form would run to hundreds of digits
// for the absurd materials a user may type in) the scientific form with as many places.
std::string Fixed(double v, int decimals) {
  // Below 10^15 there are at most 16 characters before the point, sign aside, so the few decimals
  // asked for in this code fit easily. With 3 decimals, 12.5 gives 12.500 and 2e15 gives
  // 2.000e+15. A NaN fails the comparison and takes the scientific form, which prints it as nan.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, std::fabs(v) < 1e15 ? "%.*f" : "%.*e", decimals, v);
  return buffer;
}

// Counts as a small table, `perRow` bins to a line, bins first..last.
template <class Array>
void HistogramTable(std::ostream& out, const Array& h, int first, int last, const char* unit) {
  // Counts the cells already on the current line, five at most, and goes back to 0 when the line
  // is ended.
  int column = 0;
  for (int i = first; i <= last; ++i) {
    char cell[48];
    // The cast matches %lld on every platform, since std::int64_t is plain long on some of them.
    std::snprintf(cell, sizeof cell, "%4d%s %10lld", i, unit, static_cast<long long>(h[i]));
    out << (column == 0 ? "    " : "  ") << cell;
    if (++column == 5) {
      out << "\n";
      column = 0;
    }
  }
  // Ends only a line that was left unfinished. Bins 0 to 11 make lines of five, five and two, and
  // the newline comes from here; bins 0 to 9 fill two lines that the loop has already ended.
  if (column != 0) out << "\n";
}

// A dash stands for a figure that does not exist, so that it cannot be mistaken for a measured
// zero.
std::string Optional(const std::optional<double>& v, int decimals) {
  return v ? Fixed(*v, decimals) : std::string("-");
}

// Each distribution: its figures, then its counts up to the last bin that holds any.
void DistributionsText(std::ostream& out, const RunResult& r) {
  const std::array<const Distribution*, 3> distributions = Distributions(r);
  for (std::size_t i = 0; i < distributions.size(); ++i) {
    const DistributionName& name = DistributionNames(r.plan.program)[i];
    const Distribution& d = *distributions[i];
    const DistributionSummary s = Summarise(d);
    out << "  " << name.title << " (" << name.unit << "): mean " << Optional(s.mean, 5) << ", p50 "
        << Optional(s.p50, 5) << ", p90 " << Optional(s.p90, 5) << " (percentiles from the "
        << (s.fromValues ? "values" : "bins") << ")\n";
    // Stays at -1 when every bin is empty, and then the table is left out. Counts of 0, 3, 0, 1,
    // 0, 0 give 3, so the table shows bins 0 to 3, with the empty ones in between.
    int lastUsed = -1;
    for (int b = 0; b < d.bins; ++b) {
      if (d.counts[b] != 0) lastUsed = b;
    }
    if (lastUsed < 0) continue;
    out << "  electrons per bin of " << SixDigits(d.binWidth) << " " << name.unit << " from "
        << SixDigits(d.binsFrom) << ":\n";
    HistogramTable(out, d.counts, 0, lastUsed, "");
  }
}

void WriteText(std::ostream& out, const RunResult& r, bool timing) {
  const models::Material& m = r.plan.material;
  out << "emcsim " << ProgramName(r.plan.program) << ": " << m.symbol << " (Z " << m.atomicNumber << ", A "
      << Short(m.atomicWeight) << " g/mol, density " << Short(m.density) << " g/cm3), E0 "
      << Short(r.plan.conditions.beamEnergy) << " keV, ";
  if (r.plan.program == models::Program::Bulk) {
    out << "tilt " << Short(r.plan.conditions.tilt) << " degrees\n";
  } else {
    out << "thickness " << Short(r.plan.conditions.thickness) << " Angstrom\n";
  }
  out << "  electrons " << r.electrons << ", seed " << r.seed
      << (r.mode == WalkMode::Fast ? ", fast walk" : "");
  // The width is printed only when it is known; a lane count of 0 leaves just the words "fast
  // walk".
  if (r.mode == WalkMode::Fast && r.lanes > 0) out << " (" << r.lanes << " lanes)";
  out << "\n";
  if (r.shard) {
    // The range is shown with its last chunk included, hence the minus one: first 10 and count 5
    // read "chunks 10 to 14". The number after "of" is that of the whole run, not of this shard.
    out << "  chunks " << r.shard->first << " to " << r.shard->first + r.shard->count - 1 << " of "
        << ChunkCount(r.shard->runElectrons) << " (a shard of a run of " << r.shard->runElectrons
        << " electrons)\n";
  }
  if (r.precision) {
    // Not finite when there is no estimate. The comparison with the target further down is then
    // false for an infinity and a NaN alike, so such a run also gets the note that the target was
    // not reached.
    const double reached = r.precision->reached;
    out << "  precision: target " << Short(r.precision->target) << ", reached "
        << (std::isfinite(reached)
                ? SixDigits(reached)
                : std::string("none (no estimate: every electron or none had the outcome)"))
        << " with " << r.precision->electrons << " electrons"
        << (reached <= r.precision->target ? "" : "; the target was not reached within the electrons allowed")
        << "\n";
  }
  if (timing) {
    out << "  " << r.threads << " threads, " << Fixed(r.seconds, 3) << " s, "
        << Fixed(ElectronsPerSecond(r), 0) << " electrons/s\n";
  }
  if (r.plan.program == models::Program::Bulk) {
    const models::BulkModel& model = r.GetBulkModel();
    const BulkCounts& c = r.GetBulkCounts();
    const BulkSummary s = SummariseBulk(r);
    out << "  range " << Fixed(model.rangeMicrons, 4) << " um, J " << Fixed(model.meanIonisationPotential, 5)
        << " keV, K " << Fixed(model.deflectionConstant, 4) << " keV, plot scale " << model.plotScale << "\n";
    out << "  total " << c.total << ", backscattered " << c.backscattered << ", absorbed "
        << c.total - c.backscattered << "\n";
    out << "  backscatter coefficient " << Fixed(s.backscatter.value, 5) << " +- "
        << Fixed(s.backscatter.standardError, 5) << "\n";
    if (s.averagedEnergy) {
      out << "  averaged energy " << Fixed(*s.averagedEnergy, 5) << " keV\n";
    } else {
      out << "  no electrons were backscattered above 0.5 keV\n";
    }
    out << "  backscattered electrons per 1-keV bin of exit energy:\n";
    // Bins above the top bin for this beam energy are not shown. The max keeps bin 0 in the table
    // even if the top bin were negative.
    HistogramTable(out, c.energyHistogram, 0, std::max(s.topBin, 0), "keV");
  } else {
    const models::FilmModel& model = r.GetFilmModel();
    const FilmCounts& c = r.GetFilmCounts();
    const FilmSummary s = SummariseFilm(r);
    out << "  mean free path " << Fixed(model.meanFreePath0, 3) << " Angstrom, J "
        << Fixed(model.meanIonisationPotential, 5) << " keV, discard at " << Short(model.discardEnergy)
        << " keV, view scale " << Short(model.viewScale) << "\n";
    out << "  total " << c.total << ", backscattered " << c.backscattered << ", transmitted " << c.transmitted
        << ", M.I.A. " << s.discarded << "\n";
    out << "  backscatter coefficient " << Fixed(s.backscatter.value, 5) << " +- "
        << Fixed(s.backscatter.standardError, 5) << ", transmission " << Fixed(s.transmission.value, 5)
        << " +- " << Fixed(s.transmission.standardError, 5) << "\n";
    // With an empty peak there is no bar from which a 90% radius could be read, so a sentence
    // replaces the figures.
    if (s.peakCount > 0) {
      out << "  " << Short(s.barWidth) << " Angstrom bars, 90% beam radius " << Short(s.beamRadius90)
          << " Angstrom (bar " << s.bar90 << ")\n";
    } else {
      // The radius covers 100 view-scale units: a view scale of 2.5 gives 250 Angstrom.
      out << "  no electrons were transmitted inside of a " << Short(core::IntegerPart(100 * model.viewScale))
          << " Angstrom radius\n";
    }
    out << "  transmitted electrons per bar (" << Short(s.barWidth) << " Angstrom), " << s.beyondChart
        << " beyond bar 50:\n";
    // Bin 0 is left out here as well, though JSON and CSV do write it.
    HistogramTable(out, c.radiusHistogram, 1, 50, "");
  }
  DistributionsText(out, r);
}

// The first run alone decides the columns: its program, and whether it is a shard or has a
// precision outcome. Each row is later laid out from its own run, so all runs of one CSV must
// agree on these points for the cells to stay under their headings.
void WriteCsvHeader(std::ostream& out, const RunResult& first, bool timing) {
  const models::Program program = first.plan.program;
  const bool bulk = program == models::Program::Bulk;
  std::string header = "program,symbol,atomicNumber,atomicWeight,density,beamEnergy,";
  header += bulk ? "tilt" : "thickness";
  header += ",electrons,seed";
  if (first.shard) header += ",firstChunk,chunkCount,runElectrons";
  if (first.precision) header += ",precisionTarget,precisionReached,precisionElectrons";
  if (timing) header += ",threads,seconds,electronsPerSecond";
  if (bulk) {
    header +=
        ",meanIonisationPotential,deflectionConstant,massRange,massStep,rangeMicrons,stepMicrons,plotScale"
        ",total,backscattered,absorbed,backscatterCoefficient,backscatterCoefficientError,averagedEnergy"
        ",topBin,peakCount";
    // Names bins 0 to 51. The rows write the histogram in full, so its length must be 52, and a
    // change of size has to be made here too.
    for (int i = 0; i <= 51; ++i) header += ",energyHistogram" + std::to_string(i);
  } else {
    header +=
        ",discardEnergy,alpha,crossSection,meanFreePath0,meanIonisationPotential,stoppingConstant,viewScale"
        ",bottomY,total,backscattered,transmitted,discarded,backscatterCoefficient,"
        "backscatterCoefficientError"
        ",transmissionCoefficient,transmissionCoefficientError,peakCount,bar90,barWidth,beamRadius90";
    // Likewise tied to the length of the radius histogram: 101 columns, from bin 0 to bin 100.
    for (int i = 0; i <= 100; ++i) header += ",radiusHistogram" + std::to_string(i);
  }
  for (const DistributionName& n : DistributionNames(program)) {
    const std::string name = n.name;
    // Six columns of figures come before the counts, in the order in which WriteCsvRow writes
    // them. With 90 bins, the counts of transmittedAngle run from transmittedAngle0 to
    // transmittedAngle89.
    header += "," + name + "BinsFrom," + name + "BinWidth," + name + "Mean," + name + "P50," + name + "P90," +
              name + "PercentilesFrom";
    for (int i = 0; i < n.bins; ++i) header += "," + name + std::to_string(i);
  }
  out << header << "\n";
}

// Writes the cells in exactly the order of WriteCsvHeader, under the same conditions. A column
// added, moved or removed in one has to be changed in the other, since nothing checks that they
// match.
void WriteCsvRow(std::ostream& out, const RunResult& r, bool timing) {
  const bool bulk = r.plan.program == models::Program::Bulk;
  const models::Material& m = r.plan.material;
  out << ProgramName(r.plan.program) << "," << m.symbol << "," << m.atomicNumber << ","
      << SeventeenDigits(m.atomicWeight) << "," << SeventeenDigits(m.density) << ","
      << SeventeenDigits(r.plan.conditions.beamEnergy) << ","
      << SeventeenDigits(bulk ? r.plan.conditions.tilt : r.plan.conditions.thickness) << "," << r.electrons
      << "," << r.seed;
  if (r.shard) out << "," << r.shard->first << "," << r.shard->count << "," << r.shard->runElectrons;
  if (r.precision) {
    const double reached = r.precision->reached;
    // A missing estimate leaves the cell empty but keeps its commas, so the later columns do not
    // shift.
    out << "," << SeventeenDigits(r.precision->target) << ","
        << (std::isfinite(reached) ? SeventeenDigits(reached) : "") << "," << r.precision->electrons;
  }
  if (timing)
    out << "," << r.threads << "," << SeventeenDigits(r.seconds) << ","
        << SeventeenDigits(ElectronsPerSecond(r));
  if (bulk) {
    const models::BulkModel& b = r.GetBulkModel();
    const BulkCounts& c = r.GetBulkCounts();
    const BulkSummary s = SummariseBulk(r);
    out << "," << SeventeenDigits(b.meanIonisationPotential) << "," << SeventeenDigits(b.deflectionConstant)
        << "," << SeventeenDigits(b.massRange) << "," << SeventeenDigits(b.massStep) << ","
        << SeventeenDigits(b.rangeMicrons) << "," << SeventeenDigits(b.stepMicrons) << ","
        << SeventeenDigits(b.plotScale) << "," << c.total << "," << c.backscattered << ","
        << c.total - c.backscattered << "," << SeventeenDigits(s.backscatter.value) << ","
        << SeventeenDigits(s.backscatter.standardError) << ","
        << (s.averagedEnergy ? SeventeenDigits(*s.averagedEnergy) : "") << "," << s.topBin << ","
        << s.peakCount;
    for (std::int64_t n : c.energyHistogram) out << "," << n;
  } else {
    const models::FilmModel& f = r.GetFilmModel();
    const FilmCounts& c = r.GetFilmCounts();
    const FilmSummary s = SummariseFilm(r);
    out << "," << SeventeenDigits(f.discardEnergy) << "," << SeventeenDigits(f.alpha) << ","
        << SeventeenDigits(f.crossSection) << "," << SeventeenDigits(f.meanFreePath0) << ","
        << SeventeenDigits(f.meanIonisationPotential) << "," << SeventeenDigits(f.stoppingConstant) << ","
        << SeventeenDigits(f.viewScale) << "," << f.bottomY << "," << c.total << "," << c.backscattered << ","
        << c.transmitted << "," << s.discarded << "," << SeventeenDigits(s.backscatter.value) << ","
        << SeventeenDigits(s.backscatter.standardError) << "," << SeventeenDigits(s.transmission.value) << ","
        << SeventeenDigits(s.transmission.standardError) << "," << s.peakCount << "," << s.bar90 << ","
        << SeventeenDigits(s.barWidth) << "," << SeventeenDigits(s.beamRadius90);
    for (std::int64_t n : c.radiusHistogram) out << "," << n;
  }
  // An empty optional gives an empty cell, not a 0 that would pass for a result.
  auto cell = [](const std::optional<double>& v) { return v ? SeventeenDigits(*v) : std::string(); };
  for (const Distribution* d : Distributions(r)) {
    const DistributionSummary s = Summarise(*d);
    out << "," << SeventeenDigits(d->binsFrom) << "," << SeventeenDigits(d->binWidth) << "," << cell(s.mean)
        << "," << cell(s.p50) << "," << cell(s.p90) << "," << (s.fromValues ? "values" : "bins");
    for (int i = 0; i < d->bins; ++i) out << "," << d->counts[i];
  }
  out << "\n";
}

}  // namespace

// Appends the keys that tell how a run was walked to an object the caller has begun. Lanes, chunks
// and precision appear only where they apply, so their absence means an exact walk or unknown
// width, a whole run, and no precision target.
void AddWalkFigures(Json& j, std::uint64_t electrons, std::uint64_t seed, WalkMode mode, int lanes,
                    const std::optional<ChunkRange>& shard,
                    const std::optional<PrecisionOutcome>& precision) {
  j["electrons"] = electrons;
  j["seed"] = seed;
  j["seedScheme"] = models::kSeedScheme;
  // Chunk numbers have a meaning only together with the chunk size, so it goes into each run's
  // output.
  j["chunkSize"] = kChunkSize;
  j["mode"] = mode == WalkMode::Fast ? "fast" : "exact";
  // The fast walk's width: the same electrons at either, so only a figure of how the run was walked.
  if (mode == WalkMode::Fast && lanes > 0) j["lanes"] = lanes;
  if (shard) {
    j["chunks"] = {{"first", shard->first}, {"count", shard->count}, {"runElectrons", shard->runElectrons}};
  }
  if (precision) {
    // JSON has no number for infinity or NaN, so a missing estimate is written as null.
    const double reached = precision->reached;
    j["precision"] = {{"target", precision->target},
                      {"reached", std::isfinite(reached) ? Json(reached) : Json(nullptr)},
                      {"electrons", precision->electrons}};
  }
}

nlohmann::ordered_json DistributionJson(const Distribution& d, const char* unit, bool shard) {
  const DistributionSummary s = Summarise(d);
  Json out;
  out["unit"] = unit;
  out["binsFrom"] = d.binsFrom;
  out["binWidth"] = d.binWidth;
  // Only the first d.bins counts are copied, because the storage may hold more bins than this
  // distribution uses.
  out["counts"] = std::vector<std::int64_t>(d.counts.begin(), d.counts.begin() + d.bins);
  out["mean"] = OptionalNumber(s.mean);
  out["p50"] = OptionalNumber(s.p50);
  out["p90"] = OptionalNumber(s.p90);
  out["percentilesFrom"] = s.fromValues ? "values" : "bins";
  if (shard) {
    // What emcsim merge needs to add shards exactly: the exact sum and, while kept, the values.
    out["sum"] = {d.sumHigh, d.sumLow};
    // A missing key says that the values were not kept, which differs from an empty list: kept,
    // but with no electron in it.
    if (d.valuesKept) out["values"] = d.values;
  }
  return out;
}

nlohmann::ordered_json RunJson(const RunResult& result, bool timing) {
  return result.plan.program == models::Program::Bulk ? BulkJson(result, timing) : FilmJson(result, timing);
}

// Writes the run at once and keeps only the count of runs, so a long sweep can be written without
// holding its results in memory.
void ResultWriter::Add(const RunResult& result) {
  switch (format_) {
    case Format::Json: {
      const Json run = RunJson(result, timing_);
      // The bytes of {"runs": [...]} dumped with an indent of 2, one entry at a time.
      out_ << (written_ == 0 ? "{\n  \"runs\": [\n" : ",\n");
      // Each line of the run's own dump gets four more spaces, since an entry sits two levels
      // deep. The newline goes before every line but the first, so the entry ends without one, and
      // either the comma of the next run or the closing of Finish can follow directly.
      std::istringstream lines(run.dump(2));
      std::string line;
      bool first = true;
      while (std::getline(lines, line)) {
        out_ << (first ? "" : "\n") << "    " << line;
        first = false;
      }
      break;
    }
    case Format::Csv:
      // The header waits for the first run because its columns depend on that run; with no runs,
      // the CSV output stays empty.
      if (written_ == 0) WriteCsvHeader(out_, result, timing_);
      WriteCsvRow(out_, result, timing_);
      break;
    case Format::Text:
      if (written_ > 0) out_ << "\n";
      WriteText(out_, result, timing_);
      break;
  }
  // Counted only after the run is written, since the branches above take 0 to mean that this is
  // the first one.
  ++written_;
}

// To be called once, after the last Add. With no runs the opening was never written, so the whole
// document with an empty array is written here. CSV and text need no closing.
void ResultWriter::Finish() {
  if (format_ != Format::Json) return;
  out_ << (written_ == 0 ? "{\n  \"runs\": []\n}\n" : "\n  ]\n}\n");
}

// For results that are all at hand; a caller whose runs finish one by one can drive a ResultWriter
// in the same way, and the output is the same.
void WriteResults(std::ostream& out, const std::vector<RunResult>& results, Format format, bool timing) {
  ResultWriter writer(out, format, timing);
  for (const RunResult& r : results) writer.Add(r);
  writer.Finish();
}

}  // namespace emc::batch
