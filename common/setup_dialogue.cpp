/*
 * Runs the text dialogue that comes before a simulation: an optional build stamp, an intro page,
 * then questions for the material and the run conditions. Each stage is a free function that keeps
 * nothing between calls; the answers leave only in the returned Material and RunConditions. The
 * program argument picks the wording and the questions, and any value other than Bulk takes the
 * film branch. Numeric questions go through AskNumber, and an answer out of range is asked again,
 * so a function returns only once its loops have accepted a value.
 */
#include "common/setup_dialogue.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/entry.h"
#include "common/number_format.h"
#include "core/rounding.h"
#include "models/element_table.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace emc::common {
namespace {

// The intro lines that both programs share and the lines where they differ (lines 2 and 5 to 10).
struct IntroText {
  std::string_view line2;
  // The array size is fixed at six: a shorter initializer still compiles and leaves empty views,
  // which ShowIntro prints as blank lines, while a seventh string is a compile error.
  std::array<std::string_view, 6> lines5To10;
};

constexpr std::string_view kIntroTitle = "                          MONTE CARLO SIMULATION";
constexpr std::string_view kIntroCredit = "                   A teaching program of the emcsim project";
constexpr std::string_view kIntroLine4 =
    "      This program does a Monte Carlo simulation of electrons of a given";
constexpr std::string_view kIntroRule = "                          -----------------------";
constexpr std::string_view kIntroConditions = "                          EXPERIMENTAL CONDITIONS";

constexpr IntroText kBulkIntro = {
    "               OF ELECTRON BACKSCATTERING FOR BULK SAMPLES",
    {
        "          potential traveling into a bulk sample of a given material.",
        "                The electrons are absorbed or backscattered.",
        "    A barchart is generated showing the energy distribution of electrons",
        "   that are backscattered.  This version was written by the emcsim",
        "   project as a teaching aid, to show how beam electrons spread and",
        "   lose their energy inside a solid.",
    },
};

constexpr IntroText kFilmIntro = {
    "                 OF ELECTRON TRANSMISSION FOR THIN FILMS",
    {
        "     potential traveling through a film of a given thickness and material.",
        "         The electrons are transmitted, backscattered, or discarded.",
        "    A barchart is generated showing the distributions of electrons over",
        "    the exit beam radius.  This version was written by the emcsim",
        "    project as a teaching aid, to show how beam electrons spread and",
        "    lose their energy in a thin film.",
    },
};

constexpr std::string_view kBulkStamp = "8-FEB-1990 KORVAND";
constexpr std::string_view kFilmStamp = "22-JAN-1990 KORVAND";

// Every prompt is 33 characters, so typing starts in column 34.
constexpr std::string_view kSymbolPrompt = "WHAT ELEMENT (PERIODIC SYMBOL) > ";
constexpr std::string_view kAtomicNumberPrompt = "                 ATOMIC NUMBER > ";
constexpr std::string_view kAtomicWeightPrompt = "                 ATOMIC WEIGHT > ";
constexpr std::string_view kDensityPrompt = "  DENSITY OF THE FILM (GM/CM3) > ";
constexpr std::string_view kEnergyPrompt = "    ACCELERATING VOLTAGE (KEV) > ";
constexpr std::string_view kTiltPrompt = "                TILT (DEGREES) > ";
constexpr std::string_view kThicknessPrompt = "    FILM THICKNESS (ANGSTROMS) > ";

// Prints the prompt and reads the number the typed line begins with.
double AskNumber(platform::Display& display, platform::Keyboard& keyboard, std::string_view prompt) {
  // No newline follows the prompt, so the answer is typed on the same row. Range checks are left
  // to the caller, since the limits differ per question.
  display.Print(prompt);
  return NumericEntry(keyboard.ReadLine());
}

// Letters a-z become A-Z; everything else stays.
std::string UpperCase(std::string text) {
  // Works on the by-value copy, so the caller's string is untouched. Only the ASCII range is
  // shifted, independent of locale: "cu" becomes "CU", and digits or blanks pass through.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void PrintLine(platform::Display& display, std::string_view text) {
  display.Print(text);
  display.Print("\n");
}

}  // namespace

// Shows the stamp only when the command tail, after its leading blanks, is exactly "?". Thus "  ?"
// matches, but "? " and "?x" do not, because trailing characters are kept.
void ShowBuildStamp(platform::Machine& machine, models::Program program) {
  std::string_view tail = machine.commandTail;
  const std::size_t first = tail.find_first_not_of(' ');
  // A tail that is empty or all blanks gives npos, which remove_prefix must not receive; the whole
  // length is removed instead, and the empty rest fails the test below.
  tail.remove_prefix(first == std::string_view::npos ? tail.size() : first);
  if (tail != "?") return;
  machine.display.Print("\n\n");
  PrintLine(machine.display, program == models::Program::Bulk ? kBulkStamp : kFilmStamp);
  machine.display.Print("\n\n");
  // Holds the stamp on screen until a key comes; the key itself is discarded.
  machine.keyboard.WaitKey();
}

void ShowIntro(platform::Display& display, models::Program program) {
  const IntroText& text = program == models::Program::Bulk ? kBulkIntro : kFilmIntro;
  PrintLine(display, kIntroTitle);
  PrintLine(display, text.line2);
  PrintLine(display, kIntroCredit);
  PrintLine(display, kIntroLine4);
  for (std::string_view line : text.lines5To10) PrintLine(display, line);
  PrintLine(display, kIntroRule);
  PrintLine(display, kIntroConditions);
  PrintLine(display, kIntroRule);
  PrintLine(display, "");
}

// Fills the material from the element table when the symbol is found, otherwise from three typed
// values. Both paths set symbol, number, weight and density, and both end with a blank line.
models::Material EnterMaterial(platform::Display& display, platform::Keyboard& keyboard) {
  models::Material material;
  display.Print(kSymbolPrompt);
  // Upper-casing before the lookup makes "cu", "Cu" and "CU" the same request.
  const std::optional<models::Element> row = models::FindElement(UpperCase(TextEntry(keyboard.ReadLine())));
  if (row) {
    material.symbol = std::string(row->symbol);
    material.atomicNumber = row->atomicNumber;
    material.atomicWeight = row->atomicWeight;
    material.density = row->density;
    // No blank is needed after the colon because PlainNumber begins with a sign position: 26 shows
    // as "ATOMIC NUMBER    : 26 ".
    PrintLine(display, "ATOMIC NUMBER    :" + PlainNumber(material.atomicNumber));
    PrintLine(display, "ATOMIC WEIGHT    :" + PlainNumber(material.atomicWeight));
    PrintLine(display, "DENSITY (GM/CM3) :" + PlainNumber(material.density));
  } else {
    material.symbol = "User";
    PrintLine(display, "Element not stored, ENTER BELOW:");
    // Z is held in a signed 16-bit integer: a rounded value of 32768 or more is asked again like one
    // below 1.
    double z = 0.0;
    do {
      // Rounding comes before the range test, so the test sees the value that will be stored: 0.7
      // becomes 1 and is accepted, 0.4 becomes 0 and is asked again.
      z = core::NearestEven(AskNumber(display, keyboard, kAtomicNumberPrompt));
    } while (z < 1.0 || !core::FitsInt16(z));
    // The narrowing is reached only after FitsInt16 has held for z, so keep it behind the loop.
    material.atomicNumber = core::RoundToInt16(z);
    do {
      material.atomicWeight = AskNumber(display, keyboard, kAtomicWeightPrompt);
    } while (material.atomicWeight < 1.0);
    // Density may be a fraction below 1, so the limit here is strictly above zero, unlike the
    // weight, which must be at least 1.
    do {
      material.density = AskNumber(display, keyboard, kDensityPrompt);
    } while (material.density <= 0.0);
  }
  PrintLine(display, "");
  return material;
}

// Bulk asks for energy and tilt, film for energy and thickness; the field that is not asked keeps
// the value RunConditions gives it.
models::RunConditions EnterConditions(platform::Display& display, platform::Keyboard& keyboard,
                                      models::Program program) {
  models::RunConditions conditions;
  if (program == models::Program::Bulk) {
    for (;;) {
      conditions.beamEnergy = AskNumber(display, keyboard, kEnergyPrompt);
      // The upper limit is inclusive: 40 passes, while 40.1 and 0 print the permitted range and
      // ask again. The film branch sets no upper limit and repeats its prompt without a message.
      if (conditions.beamEnergy > 0.0 && conditions.beamEnergy <= 40.0) break;
      PrintLine(display, ">0 AND <=40");
    }
    for (;;) {
      conditions.tilt = AskNumber(display, keyboard, kTiltPrompt);
      if (conditions.tilt >= 0.0 && conditions.tilt <= 90.0) break;
      PrintLine(display, ">=0 AND <=90");
    }
    PrintLine(display, "");
    // Printed without a newline, so the cursor stays right behind the text when the function
    // returns.
    display.Print("CALCULATING RANGE");
  } else {
    do {
      conditions.beamEnergy = AskNumber(display, keyboard, kEnergyPrompt);
    } while (conditions.beamEnergy <= 0.0);
    do {
      conditions.thickness = AskNumber(display, keyboard, kThicknessPrompt);
    } while (conditions.thickness <= 0.0);
  }
  return conditions;
}

}  // namespace emc::common
