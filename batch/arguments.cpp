/*
 * Turns emcsim's argument list into a request to run, merge or validate, or into an exit code with
 * the text to print. The work has two stages. CommandLine lets CLI11 sort the arguments into plain
 * text fields, and the To... functions then read those texts, check their ranges and build the
 * request. Bad values are thrown as ArgumentError and become one line in ParseArguments, while
 * errors in the shape of the command line are worded by CommandLine::Explain. The order of the
 * second stage matters: sweep, run settings, output files, and then the plot check, which needs
 * both the sweep and the plot's name.
 */
#include "batch/arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include "batch/number_texts.h"
#include "batch/plot.h"
#include "batch/sweep_plot.h"
#include "models/element_table.h"
#include "platform/errors.h"

#ifndef EMC_VERSION
// Stands in when the build does not define the macro, so that --version always has a text to
// print.
#define EMC_VERSION "unknown"
#endif

namespace emc::batch {
namespace {

// A bad argument: the one line emcsim prints for it.
struct ArgumentError {
  // The type does not derive from std::exception and cannot be named outside this unnamed
  // namespace. Code that throws it therefore has to run inside the try block of ParseArguments.
  std::string message;
};

// Splits at commas and keeps empty items, so that a slip such as "10,,20" reaches the number
// readers as an empty text and is refused instead of skipped. An empty text gives an empty list.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ',')) items.push_back(item);
  // getline yields nothing after a final comma, so "10," would pass as the single item "10". The
  // empty item added here makes the reader of the items refuse it.
  if (!text.empty() && text.back() == ',') items.emplace_back();
  return items;
}

// A finite number written in full ("12", "-0.5", "1e3"); anything else is an error naming the option.
double Number(const std::string& option, const std::string& text, const std::string& range) {
  double value = 0.0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars ignores the locale and skips neither blanks nor a leading plus sign, so " 5" and
  // "+5" are errors.
  const auto [end, ec] = std::from_chars(first, last, value);
  // `end != last` catches trailing characters, as in "20keV", where reading stops after "20". `ec`
  // catches values too large for a double, such as "1e999", and isfinite catches the words "inf"
  // and "nan", which from_chars accepts.
  if (text.empty() || ec != std::errc() || end != last || !std::isfinite(value)) {
    throw ArgumentError{option + " must be a number " + range + " (got \"" + text + "\")"};
  }
  return value;
}

// Reads a comma list in which each item must pass `valid`. `range` is only the wording of that
// same rule for the error line, so the two have to be changed together. The values keep the order
// in which they were typed.
std::vector<double> Numbers(const std::string& option, const std::string& text, const std::string& range,
                            bool (*valid)(double)) {
  std::vector<double> values;
  for (const std::string& item : SplitList(text)) {
    const double v = Number(option, item, range);
    // Number has settled only that the item is a finite number; its limits are tested here.
    if (!valid(v)) throw ArgumentError{option + " must be " + range + " (got " + item + ")"};
    values.push_back(v);
  }
  if (values.empty()) throw ArgumentError{option + " must be " + range + " (got nothing)"};
  return values;
}

// The whole number that a decimal text stands for exactly: "12", "1e3", "2.50e1",
// "1.8446744073709551615e19". Nothing when the text is not such a number, has a fraction, or lies
// outside 0 ... 2^64 - 1; a minus sign is only taken on a zero. Read digit by digit, never through a
// double, so no value near 2^64 is rounded into range.
std::optional<std::uint64_t> ExactWholeNumber(const std::string& text) {
  // Works in three steps: collect the digits and a power of ten, bring them to a form without
  // outer zeros, then build the value with overflow checks. "2.50e1" gives digits "250" and scale
  // -2, the exponent makes that -1, and dropping the last zero gives "25" with scale 0, so the
  // result is 25.
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  std::string digits;      // every digit of the mantissa, point removed
  std::int64_t scale = 0;  // value = digits * 10^scale
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      // Each digit after the point makes the collected digits ten times larger than the value they
      // stand for, and the scale takes that back.
      if (point) --scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // At least one digit must stand before any exponent, so "", "-", "." and "e5" are refused, while
  // "5." and ".5e1" are still read.
  if (digits.empty()) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    std::int64_t exponent = 0;
    const std::size_t exponentStart = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // The cap keeps a very long exponent from overflowing the 64-bit integer. It applies while
      // the remaining digits are still being read, so the index reaches the end of the exponent.
      exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1000000000);
    }
    // An "e" without digits after it, as in "1e" or "1e+", is not a number.
    if (i == exponentStart) return std::nullopt;
    scale += negativeExponent ? -exponent : exponent;
  }
  // Anything left over, such as a unit, a blank or a second point, makes the whole text invalid.
  if (i != text.size()) return std::nullopt;
  // Leading zeros carry no value and would spoil the length test below. For a text of zeros
  // find_first_not_of gives npos, and the min turns that into erasing all the digits.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  // Moving trailing zeros into the scale is what makes the fraction test exact: "1.0" becomes "1"
  // with scale 0, while "12.5" stays at "125" with scale -1.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  // No digits left means zero. This has to come before the sign test, so that "-0" is taken, and
  // before the scale test, so that "0.0" and "0e-5" are too.
  if (digits.empty()) return 0;
  // A scale still negative means a real fraction. 2^64 - 1 has 20 digits, so a longer number
  // cannot fit, and refusing it here also bounds the multiplying loop below to at most 19 rounds.
  if (negative || scale < 0 || static_cast<std::int64_t>(digits.size()) + scale > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    // The length test lets all 20-digit numbers through, so the limit itself is found here:
    // 18446744073709551615 fits, and 18446744073709551616 overflows when its last digit is added.
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  for (std::int64_t k = 0; k < scale; ++k) {
    if (__builtin_mul_overflow(value, 10u, &value)) return std::nullopt;
  }
  return value;
}

// Both limits are inclusive. A text that is no whole number and one out of range get the same
// message, since `range` describes both rules. Callers rely on `highest` when they cast the result
// to a narrower type.
std::uint64_t WholeNumber(const std::string& option, const std::string& text, std::uint64_t lowest,
                          std::uint64_t highest, const std::string& range) {
  const std::optional<std::uint64_t> value = ExactWholeNumber(text);
  if (value && *value >= lowest && *value <= highest) return *value;
  throw ArgumentError{option + " must be " + range + " (got \"" + text + "\")"};
}

// Refuses a list that gives one value twice: the sweep would run the same conditions again with the same
// seed, and both runs would write pictures of the same name.
template <class T, class Name>
void RequireDistinct(const std::string& option, std::vector<T> values, Name name) {
  // `values` is a copy, so sorting it to bring equal values together leaves the sweep's own order
  // alone. Parsed values are compared, not texts, so "20,2e1" counts as a repeat. Sorting doubles
  // needs them free of NaN, which Number ensures.
  std::sort(values.begin(), values.end());
  const auto twice = std::adjacent_find(values.begin(), values.end());
  if (twice != values.end()) {
    throw ArgumentError{option + " gives " + name(*twice) + " twice; the runs of a sweep must all differ"};
  }
}

// The material lists of a sweep: the table's elements, or the typed-in atomic numbers, weights and
// densities that are combined.
void Materials(const std::string& elements, const std::string& z, const std::string& a,
               const std::string& density, Sweep& sweep) {
  // The two ways of naming a material exclude each other, and one typed-in part is enough to clash
  // with --element.
  const bool anyUser = !z.empty() || !a.empty() || !density.empty();
  if (!elements.empty() && anyUser) {
    throw ArgumentError{"--element cannot be combined with --z, --a or --density: give one material form"};
  }
  if (!elements.empty()) {
    std::vector<std::string> symbols;
    // The symbol is taken by value because it is put into upper case before the lookup. The cast
    // to unsigned char matters, as toupper is undefined for negative values.
    for (std::string symbol : SplitList(elements)) {
      std::transform(symbol.begin(), symbol.end(), symbol.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      const std::optional<models::Element> row = models::FindElement(symbol);
      if (!row) {
        std::string known;
        for (const models::Element& e : models::ElementTable)
          known += (known.empty() ? "" : " ") + std::string(e.symbol);
        throw ArgumentError{"--element must be one of " + known + " (got \"" + symbol + "\")"};
      }
      symbols.push_back(symbol);
      sweep.elements.push_back(
          {std::string(row->symbol), row->atomicNumber, row->atomicWeight, row->density});
    }
    // The upper-case symbols are compared, so "CU,cu" is refused as a repeat.
    RequireDistinct("--element", symbols, [](const std::string& s) { return s; });
    return;
  }
  if (z.empty() || a.empty() || density.empty()) {
    // Names just the first part that is missing, in the order --z, --a, --density.
    std::string missing = z.empty() ? "--z" : (a.empty() ? "--a" : "--density");
    throw ArgumentError{
        "a material is required: --element SYMBOL, or --z (1 to 32767), --a (at least 1) and "
        "--density (above 0); " +
        missing + " is missing"};
  }
  // An atomic number is a whole number: 10.8 is refused, never rounded to 11.
  for (const std::string& item : SplitList(z)) {
    // The upper limit 32767 is the largest int16_t, so the cast cannot change the value.
    sweep.atomicNumbers.push_back(
        static_cast<std::int16_t>(WholeNumber("--z", item, 1, 32767, "a whole number from 1 to 32767")));
  }
  if (sweep.atomicNumbers.empty())
    throw ArgumentError{"--z must be a whole number from 1 to 32767 (got nothing)"};
  // The three lists are independent and need not be equally long, because they are combined rather
  // than paired item by item.
  sweep.atomicWeights = Numbers("--a", a, "at least 1 (g/mol)", [](double v) { return v >= 1.0; });
  sweep.densities = Numbers("--density", density, "above 0 (g/cm3)", [](double v) { return v > 0.0; });
  RequireDistinct("--z", sweep.atomicNumbers,
                  [](std::int16_t v) { return "atomic number " + std::to_string(v); });
  RequireDistinct("--a", sweep.atomicWeights, Shortest);
  RequireDistinct("--density", sweep.densities, Shortest);
}

// The names are matched exactly, so "JSON" is refused. The default for an empty text is left to
// the callers, because runs default to text and merge to JSON.
Format ParseFormat(const std::string& text) {
  if (text == "text") return Format::Text;
  if (text == "json") return Format::Json;
  if (text == "csv") return Format::Csv;
  throw ArgumentError{"--format must be text, json or csv (got \"" + text + "\")"};
}

// A device or FIFO (/dev/stdout, a named pipe): a picture may go there whatever its name.
bool IsDeviceOrFifo(const std::string& path) {
  // stat follows symbolic links, so a link to a pipe counts as a pipe. A path that does not exist
  // gives false, which leaves a new file bound by the rules for its name.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// The text must be longer than the ending, so a bare ".csv" does not count as a file name.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---- The declared command line -------------------------------------------------------------------

// The texts the options of `emcsim bulk` and `emcsim film` read, shared by the two subcommands (only one
// of them is parsed), and their two flags.
struct RunFields {
  // Values are kept as typed, so that the error lines can quote them and large whole numbers never
  // pass through a double. For the fields without an entry in PictureOptions, an empty text means
  // that the option was not given.
  std::string element, z, a, density, energy, tilt, thickness, electrons, seed, threads, format;
  std::string chart, tracks, trackCount, plot;
  std::string precision, chunks, electronLog, electronLogCount;
  bool noTiming = false;
  bool fast = false;
};

// The picture options of one run subcommand, to tell a missing option from an empty value.
struct PictureOptions {
  // The pointers refer to options owned by the CLI::App and are valid only as long as it lives.
  // ReadOutputFiles asks them for count(), since the text alone cannot show that --chart was given
  // with an empty value.
  CLI::Option* chart = nullptr;
  CLI::Option* tracks = nullptr;
  CLI::Option* trackCount = nullptr;
  CLI::Option* plot = nullptr;
};

// The texts of `emcsim validate`. An empty one leaves the default in ValidationRequest, apart from
// `threads`, which then follows the number of cores.
struct ValidateFields {
  std::string electrons, researchElectrons, seed, threads, out;
};

// The arguments of `emcsim merge`: `files` collects the positional ones in the order given.
struct MergeFields {
  std::vector<std::string> files;
  std::string format;
  bool noTiming = false;
};

// Declares the options both run subcommands take (all but --tilt and --thickness).
PictureOptions DeclareRunOptions(CLI::App* sub, RunFields& f) {
  // CLI11 stores a reference to each field and writes to it during parsing, so `f` must outlive
  // `sub`. All values are bound as strings, which leaves range checks and their wording to the
  // functions further down.
  sub->add_option("--element", f.element, "element symbol(s) of the table, any case, e.g. CU,au");
  sub->add_option("--z", f.z, "atomic number(s), 1 to 32767 (with --a and --density)");
  sub->add_option("--a", f.a, "atomic weight(s) in g/mol, at least 1");
  sub->add_option("--density", f.density, "density(ies) in g/cm3, above 0");
  sub->add_option("--energy", f.energy, "beam energy(ies) in keV");
  sub->add_option("--electrons", f.electrons, "electrons per run (default 100000)");
  sub->add_option("--seed", f.seed, "base seed, 0 to 2^64-1 (default: from the clock)");
  sub->add_option("--threads", f.threads, "worker threads (default: all cores)");
  sub->add_option("--format", f.format, "text (default), json or csv");
  sub->add_flag("--fast", f.fast,
                "the fast walk: eight electrons at a time in AVX-512 lanes (four in AVX2 lanes where "
                "the processor has no AVX-512) with vector maths functions; the same distributions as "
                "the exact walk (in realistic runs nearly every electron ends as there), the same "
                "results for every thread count and either width; the exact walk where the processor "
                "lacks AVX2");
  sub->add_flag("--no-timing", f.noTiming,
                "leave out the timing (threads, seconds, electrons per second), so that two runs with "
                "the same seed give the same bytes");
  sub->add_option("--precision", f.precision,
                  "run until the relative standard error of the main figure (bulk: backscatter "
                  "coefficient, film: transmitted fraction) is at most REL, above 0 and below 1; "
                  "--electrons is then the most to run (default 10^9)");
  sub->add_option("--chunks", f.chunks,
                  "FIRST:COUNT: run only chunks FIRST to FIRST+COUNT-1 of every run (1024 electrons "
                  "each, the seeds of the whole run), for emcsim merge");
  sub->add_option("--electron-log", f.electronLog,
                  "write one row per electron to FILE.csv or FILE.jsonl (names as for --chart)");
  sub->add_option("--electron-log-count", f.electronLogCount,
                  "electrons in the --electron-log file, from 1 (default 10000)");
  // Only these four handles are returned, because only for these options does the later code ask
  // whether they were given at all.
  PictureOptions pictures;
  pictures.chart = sub->add_option("--chart", f.chart,
                                   "write the results screen as a PNG; with several runs the name gets "
                                   "each run's conditions (chart.png -> chart-CU-20kev.png)");
  pictures.tracks = sub->add_option("--tracks", f.tracks,
                                    "write the run screen with the first electrons' paths as a PNG, or "
                                    "for a name ending in .svg the paths as SVG polylines in um (bulk) "
                                    "or Angstrom (film); names as for --chart");
  pictures.trackCount = sub->add_option("--track-count", f.trackCount,
                                        "electrons drawn in the --tracks picture, 1 to 10^9 (default 100, at "
                                        "most the run's electrons)");
  pictures.plot = sub->add_option("--plot", f.plot,
                                  "for a comma list: plot the main figure with its error bars against the "
                                  "swept variable, with the empirical references, as .png, .svg or .pdf");
  return pictures;
}

// emcsim's subcommands and options, bound to the fields they fill. Built in place (the options keep
// the fields' addresses), then parsed once.
struct CommandLine {
  CLI::App app{
      "emcsim: Monte Carlo electron trajectories in bulk specimens, thin films and layered "
      "specimens, in batch",
      "emcsim"};
  RunFields run;
  CLI::App* bulkCommand = nullptr;
  CLI::App* filmCommand = nullptr;
  PictureOptions bulkPictures;
  PictureOptions filmPictures;
  ValidateFields validate;
  CLI::App* validateCommand = nullptr;
  MergeFields merge;
  CLI::App* mergeCommand = nullptr;

  // All six subcommands have to be declared here, including the two that are parsed elsewhere,
  // because Explain looks up any of them by name.
  CommandLine() {
    app.set_version_flag("--version", std::string("emcsim ") + EMC_VERSION);
    // Exactly one subcommand is accepted. That is why bulk and film can write to the same
    // RunFields without mixing their values.
    app.require_subcommand(1);
    app.footer("Every value option takes a comma list; the runs are every combination, at most " +
               std::to_string(kMaxRuns) + " of them, and a list may not give one value twice.");
    DeclareRunCommands();
    DeclareValidateCommand();
    // Listed for --help only: Main hands "sample" to its own parser (batch/sample.h).
    app.add_subcommand("sample", "the research model over layered compound specimens (emcsim sample --help)");
    // Listed for --help only: Main hands "print" to its own parser (batch/print_command.h).
    app.add_subcommand("print", "render a printer byte file as pages: print FILE.prn --to FILE.pdf|FILE.png");
    DeclareMergeCommand();
  }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  void DeclareRunCommands() {
    bulkCommand = app.add_subcommand("bulk", "backscattering from a bulk specimen (energy up to 40 keV)");
    // The handles are kept separately for each subcommand, although the fields are shared, because
    // count() belongs to one subcommand's own option.
    bulkPictures = DeclareRunOptions(bulkCommand, run);
    bulkCommand->add_option("--tilt", run.tilt, "specimen tilt(s) in degrees, 0 to 90 (default 0)");
    filmCommand = app.add_subcommand("film", "transmission through a free-standing film");
    filmPictures = DeclareRunOptions(filmCommand, run);
    filmCommand->add_option("--thickness", run.thickness, "film thickness(es) in Angstrom, above 0");
  }

  void DeclareValidateCommand() {
    validateCommand = app.add_subcommand(
        "validate",
        "run the fixed validation suite of the three models (bulk, film, sample) against empirical "
        "references and write VALIDATION.md with its plots");
    validateCommand->add_option("--electrons", validate.electrons, "electrons per run (default 200000)");
    validateCommand->add_option("--research-electrons", validate.researchElectrons,
                                "electrons per run of the research model's part (default: --electrons)");
    validateCommand->add_option("--out", validate.out,
                                "folder for VALIDATION.md and its plots (default: the current one)");
    validateCommand->add_option("--seed", validate.seed, "base seed, 0 to 2^64-1 (default 1)");
    validateCommand->add_option("--threads", validate.threads, "worker threads (default: all cores)");
  }

  void DeclareMergeCommand() {
    mergeCommand = app.add_subcommand(
        "merge", "add shards of the same runs (JSON written with --chunks) into one result");
    // expected(-1) lets the positional argument take any number of files. The minimum of two is
    // checked in ToMergeRequest.
    mergeCommand->add_option("files", merge.files, "the shards' JSON files")->expected(-1);
    mergeCommand->add_option("--format", merge.format, "json (default), text or csv");
    mergeCommand->add_flag("--no-timing", merge.noTiming,
                           "leave out the timing (the shards' summed seconds)");
  }

  // Parses `arguments`. False when parsing ends the command: help or version (exit code 0 and the
  // text in `outcome.output`) or a malformed command line (exit code 2 and one line in `outcome.error`).
  bool Parse(const std::vector<std::string>& arguments, ParseOutcome& outcome) {
    // CLI11's parse from a vector takes the arguments last first and uses the vector up. The copy
    // meets that order and keeps `arguments` intact for Explain.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
      app.parse(reversed);
    } catch (const CLI::Success& e) {  // --help or --version
      // CLI11 reports help and version by throwing too. CLI::Success derives from CLI::ParseError,
      // so its handler has to stand before the general one, or --help would end as an error with
      // code 2.
      std::ostringstream out;
      std::ostringstream err;
      outcome.exitCode = app.exit(e, out, err);
      outcome.output = out.str();
      return false;
    } catch (const CLI::ParseError& e) {
      outcome.exitCode = 2;
      // Explain reads the original arguments again to find the cause. The library's own wording is
      // only its last resort.
      outcome.error = "emcsim: " + platform::OneLine(Explain(arguments, e.what())) + "\n";
      return false;
    }
    return true;
  }

  // The one line for a command line that CLI11 refused (`what` in its words), in emcsim's own: the
  // first unknown option with a near one or the program it belongs to, an option given twice, one
  // without its value, a value on a flag, or a stray argument.
  std::string Explain(const std::vector<std::string>& arguments, const std::string& what) const {
    const std::vector<std::string> programs = {"bulk", "film", "sample", "merge", "validate", "print"};
    // The program must be the first argument, so an option typed before it also ends here. "emcsim
    // bluk" gets the hint "did you mean bulk?".
    if (arguments.empty() || std::find(programs.begin(), programs.end(), arguments[0]) == programs.end()) {
      const std::string near = arguments.empty() ? "" : Nearest(arguments[0], programs);
      return "a program is required: bulk, film, sample, merge, validate or print" +
             (near.empty() ? " (see emcsim --help)" : " (did you mean " + near + "?)");
    }
    // get_subcommand throws for a name that was not declared, so `programs` may only list names
    // that the constructor declares.
    const CLI::App* sub = app.get_subcommand(arguments[0]);
    // Bulk and film differ in just --tilt and --thickness. For "emcsim film --tilt 10" the other
    // program lets the message say where --tilt belongs, which helps more than a similar name.
    const CLI::App* other = arguments[0] == "bulk"   ? filmCommand
                            : arguments[0] == "film" ? bulkCommand
                                                     : nullptr;
    const std::string command = "emcsim " + arguments[0];
    std::vector<std::string> names;  // the command's options, with their dashes
    for (const CLI::Option* option : sub->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    // Counts value options by name without any "=value" part, so "--seed=1 --seed 2" is seen as
    // the same option twice.
    std::map<std::string, int> given;
    std::string stray;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      const std::string& token = arguments[i];
      // A lone dash, or a dash followed by something other than a letter or another dash, is
      // treated as a value, so "-5" is not taken for an option, whereas "-x" is.
      if (token.size() < 2 || token[0] != '-' ||
          (token[1] != '-' && !std::isalpha(static_cast<unsigned char>(token[1])))) {
        // A shard file of merge; otherwise a stray value, told only if no unknown option follows (the
        // likelier slip: "CU --elemnt" for "--element CU").
        if (arguments[0] != "merge" && stray.empty()) {
          stray = "unexpected argument \"" + token +
                  "\" (every value follows its option, e.g. --element CU; see " + command + " --help)";
        }
        continue;
      }
      // Without "=" find gives npos, and substr then returns the whole token as the name.
      const std::size_t equals = token.find('=');
      const std::string name = token.substr(0, equals);
      const CLI::Option* option = token.rfind("--", 0) == 0 ? sub->get_option_no_throw(name) : nullptr;
      if (option == nullptr) {
        if (other != nullptr && token.rfind("--", 0) == 0 && other->get_option_no_throw(name) != nullptr) {
          return name + " belongs to emcsim " + other->get_name() + ", not to " + command + " (see " +
                 command + " --help)";
        }
        const std::string near = token.rfind("--", 0) == 0 ? Nearest(name, names) : "";
        return "unknown option " + name + " for " + command +
               (near.empty() ? " (see " + command + " --help)" : " (did you mean " + near + "?)");
      }
      // CLI11 expects zero values for a flag. The token after it is therefore examined on its own
      // and not skipped as a value.
      if (option->get_expected_max() == 0) {  // a flag
        if (equals != std::string::npos) return name + " takes no value";
        continue;
      }
      if (++given[name] == 2) return name + " is given twice; give it once (a comma list for several values)";
      if (equals != std::string::npos) continue;
      // Only a double dash marks the next token as another option. In "--tilt -5" the "-5" counts
      // as the value, and its range is judged later.
      if (i + 1 == arguments.size() || arguments[i + 1].rfind("--", 0) == 0) return name + " needs a value";
      // Steps over the value, so that the next round does not report it as a stray argument.
      ++i;
    }
    // An unknown option, a repeat or a missing value has returned by now. A stray argument is the
    // best remaining explanation, and failing that CLI11's own message is used.
    return stray.empty() ? what : stray;
  }

  // The candidate within two edits of `word` (letters inserted, removed, changed or swapped), the
  // nearest first; empty when none is that near.
  static std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    // Starting at 3 with a strict comparison accepts distances up to 2. Among equally near
    // candidates the first in the list wins.
    std::size_t bestDistance = 3;
    for (const std::string& candidate : candidates) {
      const std::size_t distance = EditDistance(word, candidate);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = candidate;
      }
    }
    return best;
  }

  // Damerau-Levenshtein distance (optimal string alignment): the fewest insertions, removals,
  // changes and swaps of neighbours that turn `a` into `b`.
  static std::size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i letters of `a` and the first j of `b`. Row 0 and
    // column 0 stand for an empty text, where the distance is simply the other text's length.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
        // Counts a swap of neighbours as one edit. For "bluk" and "bulk", d[3][3] becomes d[1][1]
        // + 1 = 1, where two changes would cost 2. The tests on i and j also keep the unsigned
        // indices from going below zero.
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
    return d[a.size()][b.size()];
  }
};

// ---- From the texts to a request ------------------------------------------------------------------

ValidationRequest ToValidationRequest(const ValidateFields& v, unsigned cores) {
  ValidationRequest validation;
  if (!v.electrons.empty()) {
    validation.electrons = WholeNumber("--electrons", v.electrons, 1, 1000000000000ull, "from 1 to 10^12");
  }
  if (!v.researchElectrons.empty()) {
    validation.researchElectrons =
        WholeNumber("--research-electrons", v.researchElectrons, 1, 1000000000000ull, "from 1 to 10^12");
  }
  if (!v.seed.empty()) {
    validation.seed = WholeNumber("--seed", v.seed, 0, UINT64_MAX, "a whole number from 0 to 2^64-1");
  }
  // A core count of 0 still gives one thread. The limit of 4096 makes the cast to unsigned
  // lossless.
  validation.threads =
      v.threads.empty()
          ? std::max(1u, cores)
          : static_cast<unsigned>(WholeNumber("--threads", v.threads, 1, 4096, "from 1 to 4096"));
  if (!v.out.empty()) validation.outDir = v.out;
  return validation;
}

MergeRequest ToMergeRequest(const MergeFields& m) {
  // Counted here, so that the user gets emcsim's own message when a single file is given.
  if (m.files.size() < 2) throw ArgumentError{"merge needs at least two shard files (JSON)"};
  MergeRequest merge;
  merge.files = m.files;
  merge.format = m.format.empty() ? Format::Json : ParseFormat(m.format);
  merge.timing = !m.noTiming;
  return merge;
}

// The runs of the command line: materials, energies, tilts or thicknesses, each list free of repeats,
// and at most kMaxRuns combinations.
Sweep ToSweep(const RunFields& f, models::Program program) {
  const bool bulk = program == models::Program::Bulk;
  Sweep sweep;
  sweep.program = program;
  // The material comes first, so a command line lacking both material and energy is told about the
  // material.
  Materials(f.element, f.z, f.a, f.density, sweep);
  if (f.energy.empty()) {
    throw ArgumentError{bulk ? "--energy is required: above 0 and at most 40 (keV)"
                             : "--energy is required: above 0 (keV)"};
  }
  sweep.energies = bulk ? Numbers("--energy", f.energy, "above 0 and at most 40 (keV)",
                                  [](double v) { return v > 0.0 && v <= 40.0; })
                        : Numbers("--energy", f.energy, "above 0 (keV)", [](double v) { return v > 0.0; });
  // One list serves both programs: tilts in degrees for bulk, thicknesses in Angstrom for film.
  // `program` decides which meaning applies.
  std::vector<double>& tiltsOrThicknesses = sweep.tiltsOrThicknesses;
  if (bulk) {
    // Bulk without --tilt gets the single value 0, not an empty list, which would leave no
    // combination to run. A film has no such default and must name its thickness.
    tiltsOrThicknesses = f.tilt.empty() ? std::vector<double>{0.0}
                                        : Numbers("--tilt", f.tilt, "from 0 to 90 (degrees)",
                                                  [](double v) { return v >= 0.0 && v <= 90.0; });
  } else {
    if (f.thickness.empty()) throw ArgumentError{"--thickness is required: above 0 (Angstrom)"};
    tiltsOrThicknesses =
        Numbers("--thickness", f.thickness, "above 0 (Angstrom)", [](double v) { return v > 0.0; });
  }
  RequireDistinct("--energy", sweep.energies, Shortest);
  RequireDistinct(bulk ? "--tilt" : "--thickness", tiltsOrThicknesses, Shortest);
  // Counted once all lists are complete. UINT64_MAX is reported as "more than 2^64" and not
  // printed as an exact number.
  if (const std::uint64_t count = sweep.Count(); count > kMaxRuns) {
    const std::string runs = count == UINT64_MAX ? "more than 2^64" : std::to_string(count);
    throw ArgumentError{"the comma lists make " + runs + " runs; a sweep has at most " +
                        std::to_string(kMaxRuns) + " runs"};
  }
  return sweep;
}

// How every run is run: electrons, seed, threads, output format, precision target and shard.
void ReadRunSettings(const RunFields& f, std::uint64_t clockSeed, unsigned cores, Request& request) {
  // The number of electrons must be settled before the chunks are checked, because the chunk count
  // is worked out from it. Without --electrons the default in Request stays in force.
  if (!f.electrons.empty()) {
    request.electrons = WholeNumber("--electrons", f.electrons, 1, 1000000000000000ull, "from 1 to 10^15");
  }
  // The clock's seed is used only when no seed is typed, so "--seed 0" is a real seed and not a
  // request for the default.
  request.seed = f.seed.empty()
                     ? clockSeed
                     : WholeNumber("--seed", f.seed, 0, UINT64_MAX, "a whole number from 0 to 2^64-1");
  request.threads =
      f.threads.empty()
          ? std::max(1u, cores)
          : static_cast<unsigned>(WholeNumber("--threads", f.threads, 1, 4096, "from 1 to 4096"));
  request.format = f.format.empty() ? Format::Text : ParseFormat(f.format);
  if (!f.precision.empty()) {
    const double rel = Number("--precision", f.precision, "above 0 and below 1 (e.g. 0.01)");
    if (!(rel > 0.0 && rel < 1.0)) {
      throw ArgumentError{"--precision must be above 0 and below 1, e.g. 0.01 (got " + f.precision + ")"};
    }
    request.precision = rel;
    // With a precision target the number of electrons is an upper limit. A limit that the user
    // typed is kept, and only the ordinary default gives way to the larger one.
    if (f.electrons.empty()) request.electrons = kPrecisionElectronLimit;
  }
  if (!f.chunks.empty()) {
    if (request.precision) {
      throw ArgumentError{
          "--chunks cannot be combined with --precision: a shard cannot know where the "
          "whole run stops"};
    }
    // Splits at the first colon. In "0:4:2" the second part is "4:2", which WholeNumber refuses,
    // and a missing half is refused as an empty text.
    const std::size_t colon = f.chunks.find(':');
    const std::string range = "FIRST:COUNT, two whole numbers with COUNT at least 1";
    if (colon == std::string::npos)
      throw ArgumentError{"--chunks must be " + range + " (got \"" + f.chunks + "\")"};
    request.firstChunk = WholeNumber("--chunks", f.chunks.substr(0, colon), 0, UINT64_MAX, range);
    request.chunkCount = WholeNumber("--chunks", f.chunks.substr(colon + 1), 1, UINT64_MAX, range);
    const std::uint64_t chunks = ChunkCount(request.electrons);
    // The first test makes sure that the subtraction cannot go below zero, and subtracting avoids
    // adding two numbers that could overflow. With 98 chunks "90:8" is accepted, since 8 is not
    // more than 98 - 90, and "90:9" is refused.
    if (request.firstChunk >= chunks || *request.chunkCount > chunks - request.firstChunk) {
      throw ArgumentError{"--chunks " + f.chunks + " goes beyond the run's " + std::to_string(chunks) +
                          " chunks (0 to " + std::to_string(chunks - 1) + ", of " +
                          std::to_string(kChunkSize) + " electrons each)"};
    }
  }
}

// The files every run writes besides the results: chart, tracks, plot and electron log, each named
// once. A very long electron log is allowed with a `warning`.
void ReadOutputFiles(const RunFields& f, const PictureOptions& pictures, Request& request,
                     std::string& warning) {
  // Asks the option and not the text, so that --chart with an empty name is an error instead of
  // being silently ignored.
  if (pictures.chart->count() > 0) {
    if (f.chart.empty()) throw ArgumentError{"--chart needs a file name, e.g. --chart chart.png"};
    if (PlotFormatOf(f.chart) != PlotFormat::Png && !IsDeviceOrFifo(f.chart)) {
      throw ArgumentError{"--chart must name a .png file (got \"" + f.chart + "\")"};
    }
    request.chartFile = f.chart;
  }
  if (pictures.tracks->count() > 0) {
    if (f.tracks.empty()) throw ArgumentError{"--tracks needs a file name, e.g. --tracks tracks.png"};
    // PlotFormatOf gives an optional. An ending it does not know differs from both formats, so
    // such a name passes only for a device or pipe.
    if (const std::optional<PlotFormat> format = PlotFormatOf(f.tracks);
        format != PlotFormat::Png && format != PlotFormat::Svg && !IsDeviceOrFifo(f.tracks)) {
      throw ArgumentError{"--tracks must name a .png or .svg file (got \"" + f.tracks + "\")"};
    }
    request.tracksFile = f.tracks;
  }
  if (pictures.trackCount->count() > 0) {
    // --tracks has to be read before this test, which looks at the name already stored in the
    // request.
    if (request.tracksFile.empty()) {
      throw ArgumentError{"--track-count is for the --tracks picture: give --tracks FILE.png too"};
    }
    request.trackCount = WholeNumber("--track-count", f.trackCount, 1, 1000000000, "from 1 to 10^9");
  }
  if (pictures.plot->count() > 0) {
    if (!PlotFormatOf(f.plot)) {
      throw ArgumentError{"--plot must name a .png, .svg or .pdf file (got \"" + f.plot + "\")"};
    }
    request.plotFile = f.plot;
  }
  // The first condition is needed because two outputs that were not asked for both have an empty
  // name, and those must not count as a clash.
  if (!request.chartFile.empty() && request.chartFile == request.tracksFile) {
    throw ArgumentError{"--chart and --tracks must name different files (both \"" + f.chart + "\")"};
  }
  if (!f.electronLog.empty()) {
    if (!EndsWith(f.electronLog, ".csv") && !EndsWith(f.electronLog, ".jsonl")) {
      throw ArgumentError{"--electron-log must name a .csv or .jsonl file (got \"" + f.electronLog + "\")"};
    }
    // The log name is not empty here, so outputs that were not asked for, whose names are empty,
    // cannot match it.
    for (const std::string& other : {request.chartFile, request.tracksFile, request.plotFile}) {
      if (other == f.electronLog) {
        throw ArgumentError{"--electron-log must name a file of its own (\"" + other + "\" is taken)"};
      }
    }
    request.electronLog = f.electronLog;
  }
  if (!f.electronLogCount.empty()) {
    if (request.electronLog.empty()) {
      throw ArgumentError{
          "--electron-log-count is for the --electron-log file: give --electron-log FILE.csv too"};
    }
    request.electronLogCount =
        WholeNumber("--electron-log-count", f.electronLogCount, 1, UINT64_MAX, "a whole number from 1");
    // Only warns: the count stays in the request and the run goes ahead. ParseArguments passes the
    // text on in the outcome.
    if (request.electronLogCount > kLargeElectronLog) {
      warning = "emcsim: warning: --electron-log-count " + std::to_string(request.electronLogCount) +
                " writes up to that many rows per run, about 200 bytes each";
    }
  }
}

// The request of `emcsim bulk` or `emcsim film`.
Request ToRequest(const CommandLine& line, std::uint64_t clockSeed, unsigned cores, std::string& warning) {
  const RunFields& f = line.run;
  Request request;
  // Whatever is not bulk is taken as film, so the caller must have dealt with the other
  // subcommands before.
  request.program = line.bulkCommand->parsed() ? models::Program::Bulk : models::Program::Film;
  const bool bulk = request.program == models::Program::Bulk;
  request.runs = ToSweep(f, request.program);
  ReadRunSettings(f, clockSeed, cores, request);
  ReadOutputFiles(f, bulk ? line.bulkPictures : line.filmPictures, request, warning);
  request.timing = !f.noTiming;
  request.mode = f.fast ? WalkMode::Fast : WalkMode::Exact;
  // Can only be checked here, after both the sweep and the plot's name are known. When
  // ChooseSweepAxis finds no axis to plot against, the command is refused before anything runs.
  if (!request.plotFile.empty() && !ChooseSweepAxis(request.runs)) {
    throw ArgumentError{std::string("--plot needs a comma list: several values of --element, --energy or ") +
                        (bulk ? "--tilt" : "--thickness") + " to plot against"};
  }
  return request;
}

}  // namespace

// On success exactly one of validation, merge and request is filled. After help, version or an
// error all three are empty, and the exit code and text tell the caller what to do.
ParseOutcome ParseArguments(const std::vector<std::string>& arguments, std::uint64_t clockSeed,
                            unsigned cores) {
  ParseOutcome outcome;
  CommandLine line;
  if (!line.Parse(arguments, outcome)) return outcome;
  try {
    if (line.validateCommand->parsed()) {
      outcome.validation = ToValidationRequest(line.validate, cores);
    } else if (line.mergeCommand->parsed()) {
      outcome.merge = ToMergeRequest(line.merge);
    } else {
      // Takes any remaining subcommand as a run, so "sample" and "print" must have gone to their
      // own parsers before this function is called.
      outcome.request = ToRequest(line, clockSeed, cores, outcome.warning);
    }
  } catch (const ArgumentError& e) {
    // The throw leaves a To... function before its result is assigned, so a refused command line
    // never leaves a half-built request in the outcome.
    outcome.exitCode = 2;
    outcome.error = "emcsim: " + platform::OneLine(e.message) + "\n";
  }
  return outcome;
}

}  // namespace emc::batch
