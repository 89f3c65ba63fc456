// A seeded fuzz driver for what reads the user's input: the key-script parser, the line entry of the
// keyboard, the text and numeric entry readers, the number texts, and emcsim's argument readers. Runs
// under the sanitizer build in CI, where a memory or undefined-behaviour fault ends it.
//
//   emc_fuzz inputs SEED COUNT   COUNT random inputs through every reader; exit 1 on a broken rule
//   emc_fuzz script SEED         print a random key script for bulksim or filmsim (the smoke run's)
//   emc_fuzz escp SEED           write a random ESC/P byte stream to stdout (the smoke run's printer
//                                streams: bit images, overprints, tabs, feeds, text and noise)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/arguments.h"
#include "common/entry.h"
#include "common/number_format.h"
#include "platform/backend.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/key_script.h"
#include "platform/keyboard.h"

namespace {

namespace common = emc::common;
namespace platform = emc::platform;

using Engine = std::mt19937_64;

std::uint64_t Below(Engine& engine, std::uint64_t n) {
  return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine);
}

template <class T, std::size_t N>
const T& Pick(Engine& engine, const T (&items)[N]) {
  return items[Below(engine, N)];
}

// Text made of pieces that the readers treat specially, and of random bytes.
std::string RandomText(Engine& engine, std::size_t pieces) {
  static const char* const kPieces[] = {
      "0",
      "1",
      "9",
      "29",
      ".",
      "-",
      "+",
      "e",
      "E",
      "D",
      "d",
      "e-300",
      "e+400",
      "1e308",
      "2.5",
      "0x1",
      "inf",
      "nan",
      " ",
      ",",
      "\"",
      "{",
      "}",
      "{{",
      "{ESC}",
      "{WAIT 3}",
      "{SNAP",
      "{F10",
      "\n",
      "\r",
      "\t",
      "CU",
      "au",
      "18446744073709551616",
      "9.5",
      "-0",
      "\xC3\xA9",
      "\xFF",
      "\x80",
      "{WAIT -1}",
      "{WAIT 99999999999999999999}",
      "{SNAP ../x}",
      "{DELAY 1e309}",
  };
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (Below(engine, 4) == 0) {
      text += static_cast<char>(Below(engine, 256));
    } else {
      text += Pick(engine, kPieces);
    }
  }
  return text;
}

double RandomDouble(Engine& engine) {
  static const double kSpecial[] = {0.0,
                                    -0.0,
                                    0.5,
                                    2.675,
                                    999.996,
                                    1e16,
                                    9.999999999999999e15,
                                    std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::min(),
                                    std::numeric_limits<double>::denorm_min(),
                                    std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    2147483648.0,
                                    -2147483649.0,
                                    9.2233720368547758e18};
  switch (Below(engine, 3)) {
    case 0:
      return Pick(engine, kSpecial) * (Below(engine, 2) == 0 ? 1 : -1);
    case 1: {
      std::uint64_t bits = engine();
      double value;
      static_assert(sizeof value == sizeof bits);
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    default:
      return std::uniform_real_distribution<double>(-1e6, 1e6)(engine);
  }
}

std::string RandomPicture(Engine& engine) {
  static const char* const kPieces[] = {"#", "##", ".", "#.#", "_", "_%", "%", " ", "x", "####.##_%"};
  std::string picture;
  const std::uint64_t n = Below(engine, 6);
  for (std::uint64_t i = 0; i < n; ++i) picture += Pick(engine, kPieces);
  return picture;
}

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  if (failures <= 20) std::cerr << "emc_fuzz: " << what << "\n";
}

// The keyboard's line entry typing a random script to its end (the end of the script ends the
// "program" with a ProgramEnd, as in a headless run).
void FuzzLineEntry(Engine& engine, const std::string& script) {
  platform::KeyScript keys;
  try {
    keys = platform::KeyScript::Parse(script);
  } catch (const std::invalid_argument&) {
    return;
  }
  (void)engine;
  platform::Display display(platform::AdapterKind::Vga);
  display.OpenMode(0);
  platform::HeadlessBackend backend;
  // Snapshots of a fuzzed script go nowhere that matters: a folder that is never created.
  platform::Keyboard keyboard(display, backend, std::move(keys), "/nonexistent-emc-fuzz", false);
  try {
    for (int line = 0; line < 50; ++line) {
      const std::string text = keyboard.ReadLine();
      Check(text.find('\n') == std::string::npos, "a line entry holds a line break");
    }
  } catch (const platform::ProgramEnd&) {
  } catch (const std::runtime_error&) {  // a snapshot into the missing folder
  }
}

void FuzzOnce(Engine& engine) {
  const std::string text = RandomText(engine, Below(engine, 24));
  try {
    (void)platform::KeyScript::Parse(text);
  } catch (const std::invalid_argument&) {
  }
  if (Below(engine, 32) == 0) FuzzLineEntry(engine, text);

  (void)common::TextEntry(text);
  const double number = common::NumericEntry(text);
  Check(std::isfinite(number), "NumericEntry gave a value that is not finite for \"" + text + "\"");

  const double value = RandomDouble(engine);
  if (std::isfinite(value)) {
    const std::string plain = common::PlainNumber(value);
    Check(!plain.empty() && plain.back() == ' ', "PlainNumber has no trailing blank");
    Check(common::NumberText(value) + " " == plain, "NumberText is not PlainNumber without its blank");
    (void)common::PictureNumber(RandomPicture(engine), value);
  }
  // Whole numbers below 10^16 are shown with all their digits.
  const auto integer = static_cast<std::int64_t>(Below(engine, 20000000000000000ull)) - 10000000000000000;
  const std::string digits = std::to_string(integer < 0 ? -integer : integer);
  Check(common::PlainNumber(integer) == (integer < 0 ? "-" : " ") + digits + " ",
        "PlainNumber of " + std::to_string(integer) + " is not its digits");
  (void)common::PictureNumber(RandomPicture(engine), integer);

  // emcsim's readers: whole numbers (seed, electrons) and number lists.
  static const char* const kOptions[] = {"--seed", "--electrons", "--threads", "--energy", "--tilt", "--z"};
  std::string item = RandomText(engine, 1 + Below(engine, 4));
  const emc::batch::ParseOutcome parsed = emc::batch::ParseArguments(
      {"bulk", "--element", "CU", "--energy", "20", Pick(engine, kOptions), item}, 1, 1);
  Check(parsed.request.has_value() || parsed.exitCode == 2, "a bad argument did not give exit code 2");
  Check(parsed.request.has_value() || parsed.error.find('\n') == parsed.error.size() - 1,
        "a bad argument is not one line: " + parsed.error);
}

// A key script a user could type at bulksim or filmsim: the set-up answers (mostly valid, sometimes
// extreme or wrong), a display reply, then run and menu keys with waits and snapshots, maybe another
// simulation.
std::string RandomProgramScript(Engine& engine) {
  static const char* const kElements[] = {"cu", "AU", "c", "al", "pb", "h", "fe", "si", "ZZ", ""};
  static const char* const kTypedIn[] = {"29\n63.55\n8.96\n",   "1\n1\n1e300\n", "32767\n1e300\n1e-300\n",
                                         "29\n63.55\n1e-300\n", "6\n12\n2.25\n", "0\n-1\n5\n1\n1\n"};
  static const char* const kNumbers[] = {"0",   "1",   "20",   "40",    "10",     "45",    "90",   "1000",
                                         "500", "777", "2.5",  "0.001", "1e-300", "1e300", "1e10", "abc",
                                         "-5",  "100", "5000", "0.2",   "1e-200", "30",    "60",   "12KEV"};
  static const char* const kReplies[] = {"\n",   "\n",   "\n",   "2\n", "3\n",   "8\n",   "9\n",    "10\n",
                                         "11\n", "12\n", "13\n", "0\n", "abc\n", "9.5\n", "99999\n"};
  static const char* const kKeys[] = {"{ESC}", "{ESC}", "p", "P", "s",  "i",      "b",     "B",
                                      "r",     "e",     "x", " ", "\n", "{BKSP}", "{TAB}", "{ENTER}"};
  // The machine's own keys and delays, which act in every state of the program.
  static const char* const kMachineItems[] = {"{PAUSE}",     "{SPACE}",     "{CTRL+F11}", "{CTRL+F12}",
                                              "{ALT+F12}",   "{ALT+ENTER}", "{CTRL+F5}",  "{CTRL+F7}",
                                              "{DELAY 0.3}", "{DELAY 2}",   "{DELAY 0}",  "{DELAY 30}"};
  std::string script;
  for (int simulation = 0; simulation < 3; ++simulation) {
    if (Below(engine, 5) == 0) {
      script += std::string("xx\n") + Pick(engine, kTypedIn);
    } else {
      script += std::string(Pick(engine, kElements)) + "\n";
    }
    for (int answer = 0; answer < 2; ++answer) {
      script += std::string(Pick(engine, kNumbers)) + "\n";
      if (Below(engine, 4) == 0) script += std::string(Pick(engine, kNumbers)) + "\n";
    }
    if (simulation == 0) script += Pick(engine, kReplies);
    const std::uint64_t keys = Below(engine, 16);
    for (std::uint64_t i = 0; i < keys; ++i) {
      switch (Below(engine, 8)) {
        case 0:
          script += "{WAIT " + std::to_string(Below(engine, 3000)) + "}";
          break;
        case 1:
          script += "{SNAP s" + std::to_string(Below(engine, 5)) + "}";
          break;
        case 2:
          script += Pick(engine, kMachineItems);
          break;
        default:
          script += Pick(engine, kKeys);
          break;
      }
    }
    if (Below(engine, 2) == 0) break;
    script += "{ESC}bR";
  }
  if (Below(engine, 20) == 0) script += "{F10}";
  return script;
}

// A byte stream for the page printer: the pieces of the hostile streams a printer must survive in
// bounded memory and time (overprinted bit images, runs of tabs, line and form feeds at the widest
// spacing, long text, far head positions, 24-pin images it does not print), mixed with noise.
std::string RandomPrinterStream(Engine& engine) {
  std::string bytes;
  const auto put = [&bytes](std::initializer_list<int> values) {
    for (const int v : values) bytes.push_back(static_cast<char>(v));
  };
  const std::uint64_t pieces = 1 + Below(engine, 200);
  for (std::uint64_t piece = 0; piece < pieces && bytes.size() < (1u << 20); ++piece) {
    const auto repeat = static_cast<std::size_t>(1 + Below(engine, Below(engine, 4) == 0 ? 20000 : 50));
    switch (Below(engine, 12)) {
      case 0: {  // a bit image of a random mode and length, maybe overprinted
        static const int kModes[] = {'K', 'L', 'Y', 'Z'};
        const auto columns = static_cast<int>(Below(engine, 4000));
        const int overprints = static_cast<int>(1 + Below(engine, 30));
        for (int o = 0; o < overprints; ++o) {
          put({0x1B, Pick(engine, kModes), columns & 0xFF, columns >> 8});
          for (int c = 0; c < columns; ++c) bytes.push_back(static_cast<char>(engine()));
          put({0x0D});
        }
        break;
      }
      case 1:  // ESC * m and ESC ^ m, 24-pin modes included
        put({0x1B, Below(engine, 2) == 0 ? '*' : '^', static_cast<int>(Below(engine, 40)),
             static_cast<int>(Below(engine, 256)), static_cast<int>(Below(engine, 8))});
        break;
      case 2:
        bytes.append(repeat, '\t');
        break;
      case 3:
        put({0x1B, '3', static_cast<int>(Below(engine, 256))});
        bytes.append(repeat, '\n');
        break;
      case 4:
        bytes.append(repeat, '\f');
        break;
      case 5:
        for (std::size_t i = 0; i < repeat; ++i) bytes.push_back(static_cast<char>(' ' + Below(engine, 95)));
        break;
      case 6:  // the head far right, or back
        put({0x1B, Below(engine, 2) == 0 ? '$' : '\\', static_cast<int>(Below(engine, 256)),
             static_cast<int>(Below(engine, 256))});
        break;
      case 7:
        put({0x1B, 'J', static_cast<int>(Below(engine, 256))});
        break;
      case 8:
        put({0x1B, static_cast<int>(Below(engine, 256))});
        break;
      case 9:
        put({0x18});
        break;
      default:
        for (std::size_t i = 0; i < repeat % 64; ++i) bytes.push_back(static_cast<char>(engine()));
        break;
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  Engine engine(seed);
  if (mode == "script" && argc == 3) {
    std::cout << RandomProgramScript(engine);
    return 0;
  }
  if (mode == "escp" && argc == 3) {
    const std::string stream = RandomPrinterStream(engine);
    std::cout.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    return 0;
  }
  if (mode == "inputs" && argc == 4) {
    const std::uint64_t count = std::strtoull(argv[3], nullptr, 10);
    for (std::uint64_t i = 0; i < count; ++i) FuzzOnce(engine);
    if (failures > 0) std::cerr << "emc_fuzz: " << failures << " broken rules\n";
    return failures == 0 ? 0 : 1;
  }
  std::cerr << "usage: emc_fuzz inputs SEED COUNT | emc_fuzz script SEED | emc_fuzz escp SEED\n";
  return 2;
}
