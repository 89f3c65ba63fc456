// The set-up dialogue on a headless machine: typed lines come from a key script, the screen is read
// back row by row. A script that runs out ends the program (ProgramEnd), which is how the tests see
// that a prompt was asked again.
#include "common/setup_dialogue.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "models/records.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/key_script.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/printer.h"

namespace emc::common {
namespace {

using platform::ProgramEnd;

// A headless display and keyboard typing `script`.
struct Console {
  // The keyboard is built on the display and backend, which are declared before it and so already
  // exist here.
  explicit Console(std::string_view script)
      : keyboard(display, backend, platform::KeyScript::Parse(script), testing::TempDir(), false) {}

  // Rows 1..count of the text screen.
  std::vector<std::string> Rows(int count) const {
    std::vector<std::string> rows;
    // Screen rows count from 1 and the vector from 0, so the text of screen row 15 is found at
    // index 14.
    for (int r = 1; r <= count; ++r) rows.push_back(display.TextRow(r));
    return rows;
  }

  platform::Display display;
  platform::HeadlessBackend backend;
  platform::Keyboard keyboard;
};

// A printer port that takes nothing: the dialogue never prints.
class NoPrinter final : public platform::PrinterPort {
 public:
  std::uint8_t Initialise() override { return 0x90; }
  std::uint8_t Status() override { return 0x90; }
  void Send(std::uint8_t) override {}
  void Flush() override {}
};

// --- Build stamp ---------------------------------------------------------------------------------

struct StampCase {
  // The tail is handed to the machine as its last member; it is the sole input that decides
  // whether the stamp appears.
  std::string_view tail;
  bool shown;
};

// Blanks before the question mark are skipped, and what remains must be exactly one question mark.
// So three blanks and a mark pass, while a mark followed by a blank, a letter or a second mark
// does not.
constexpr StampCase kStampCases[] = {
    {"?", true},   {"   ?", true}, {"", false},   {"/?", false},
    {"??", false}, {"? X", false}, {"?X", false}, {"? ", false},  // trailing blanks belong to the tail
};

// A shown stamp must also wait for one key, and a stamp not shown must leave the keyboard alone.
// The single key in the script tells the two apart: it is used up in the first case and still
// there in the second.
TEST(ShowBuildStampTest, OnlyAQuestionMarkShowsTheStamp) {
  for (const models::Program program : {models::Program::Bulk, models::Program::Film}) {
    for (const StampCase& c : kStampCases) {
      // The key that releases the wait is F10: the trap is not armed yet, so it is an ordinary key.
      Console console("{F10}");
      platform::Clock clock(0.0, true);
      NoPrinter printer;
      platform::PrintScreenService printScreen(testing::TempDir());
      platform::Machine machine{console.display, console.keyboard, clock,
                                printer,         printScreen,      std::string(c.tail)};
      ShowBuildStamp(machine, program);
      // Both programs follow the same rule for the tail and differ in the stamp text alone.
      const std::string stamp =
          program == models::Program::Bulk ? "8-FEB-1990 KORVAND" : "22-JAN-1990 KORVAND";
      if (c.shown) {
        // The stamp stands on row 3 below two empty rows, and the cursor ends on row 6, so the
        // line ends after the stamp are checked as well as its text.
        EXPECT_EQ(console.Rows(6), (std::vector<std::string>{"", "", stamp, "", "", ""})) << c.tail;
        EXPECT_EQ(console.display.CursorRow(), 6) << c.tail;
        // The one key was taken: the script is used up now.
        EXPECT_THROW(console.keyboard.WaitKey(), ProgramEnd);
      } else {
        // Six default strings stand for six blank rows; with the cursor still on row 1, this shows
        // that not even an empty line was printed.
        EXPECT_EQ(console.Rows(6), std::vector<std::string>(6)) << "tail \"" << c.tail << "\"";
        EXPECT_EQ(console.display.CursorRow(), 1);
        EXPECT_EQ(console.keyboard.WaitKey(), platform::keys::kF10) << "the key was left waiting";
      }
    }
  }
}

// --- Intro ---------------------------------------------------------------------------------------

// How an intro line is checked: quoted exactly, quoted as its beginning (the credit sentence follows
// on the same line), or a credit line of our own wording (layout only).
enum class Check { Exact, Begins, Credit };
// For a credit line the text is empty, which lets the length check in the test use the same
// formula as for a line that is quoted in part.
struct IntroLine {
  Check check;
  std::string_view text;
};

// The lines that both intros share are held once, so the two tables below cannot drift apart in
// them.
constexpr std::string_view kTitle = "                          MONTE CARLO SIMULATION";
constexpr std::string_view kLine4 =
    "      This program does a Monte Carlo simulation of electrons of a given";
constexpr std::string_view kRule = "                          -----------------------";
constexpr std::string_view kConditions = "                          EXPERIMENTAL CONDITIONS";

// Entry r is screen row r + 1. Rows 3, 9 and 10 are credit lines, and row 8 is quoted up to the
// point where the credit sentence starts.
constexpr IntroLine kBulkIntro[14] = {
    {Check::Exact, kTitle},
    {Check::Exact, "               OF ELECTRON BACKSCATTERING FOR BULK SAMPLES"},
    {Check::Credit, ""},
    {Check::Exact, kLine4},
    {Check::Exact, "          potential traveling into a bulk sample of a given material."},
    {Check::Exact, "                The electrons are absorbed or backscattered."},
    {Check::Exact, "    A barchart is generated showing the energy distribution of electrons"},
    {Check::Begins, "   that are backscattered."},
    {Check::Credit, ""},
    {Check::Credit, ""},
    {Check::Exact, kRule},
    {Check::Exact, kConditions},
    {Check::Exact, kRule},
    {Check::Exact, ""},
};

// The kinds of check fall on the same rows as in the bulk table, so one loop can walk either of
// them.
constexpr IntroLine kFilmIntro[14] = {
    {Check::Exact, kTitle},
    {Check::Exact, "                 OF ELECTRON TRANSMISSION FOR THIN FILMS"},
    {Check::Credit, ""},
    {Check::Exact, kLine4},
    {Check::Exact, "     potential traveling through a film of a given thickness and material."},
    {Check::Exact, "         The electrons are transmitted, backscattered, or discarded."},
    {Check::Exact, "    A barchart is generated showing the distributions of electrons over"},
    {Check::Begins, "    the exit beam radius."},
    {Check::Credit, ""},
    {Check::Credit, ""},
    {Check::Exact, kRule},
    {Check::Exact, kConditions},
    {Check::Exact, kRule},
    {Check::Exact, ""},
};

TEST(ShowIntroTest, FourteenLinesEndingWithAnEmptyOne) {
  for (const models::Program program : {models::Program::Bulk, models::Program::Film}) {
    // Both tables have 14 entries, which the loop below relies on, as the pointer no longer
    // carries a length.
    const IntroLine* lines = program == models::Program::Bulk ? kBulkIntro : kFilmIntro;
    Console console("");
    ShowIntro(console.display, program);
    const std::vector<std::string> rows = console.Rows(25);
    for (std::size_t r = 0; r < 14; ++r) {
      const IntroLine& line = lines[r];
      const std::string& shown = rows[r];
      switch (line.check) {
        case Check::Exact:
          EXPECT_EQ(shown, line.text) << "row " << r + 1;
          break;
        case Check::Begins:
          // The row is cut to the quoted length before comparing. A row that is too short gives a
          // shorter string and fails the check instead of reading past its end.
          EXPECT_EQ(shown.substr(0, line.text.size()), line.text) << "row " << r + 1;
          break;
        case Check::Credit:
          break;
      }
      if (line.check != Check::Exact) {
        // Our own words keep the layout of the others: indented by blanks, at most 74 characters.
        EXPECT_LE(shown.size(), 74u) << "row " << r + 1;
        // More than four characters must follow the quoted part, so a missing credit is noticed.
        // The quoted start of bulk row 8 has 26 characters, so that row needs at least 31; a pure
        // credit line needs at least 5.
        EXPECT_GT(shown.size(), line.text.size() + 4) << "row " << r + 1;
        EXPECT_EQ(shown.substr(0, 3), "   ") << "row " << r + 1;
      }
    }
    // All 25 rows were read, so text that spills below the intro is caught here.
    for (std::size_t r = 14; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << "row " << r + 1;
    // The credits name this project.
    EXPECT_NE(rows[2].find("emcsim"), std::string::npos);
    EXPECT_NE(rows[7].find("emcsim"), std::string::npos);
    // The first question comes on row 15.
    EXPECT_EQ(console.display.CursorRow(), 15);
    EXPECT_EQ(console.display.CursorColumn(), 1);
  }
}

// --- Material ------------------------------------------------------------------------------------

struct FoundCase {
  // The script is the typed line with its line end; the numbers are what the material must hold,
  // and the echo strings are how the same numbers look on the screen.
  std::string_view script;
  std::string_view symbol;
  std::int16_t atomicNumber;
  double atomicWeight;
  double density;
  // The echo puts a blank before a positive number, and drops a zero before the point and a
  // fraction that is zero: 0.97 shows as " .97" and 197.0 as " 197".
  std::string_view echoNumber, echoWeight, echoDensity;
};

// The first rows reach copper by different typing: either letter case, leading blanks, and a comma
// that ends the symbol so that ZN is ignored. The last row shows that quotes around a symbol are
// taken off.
const FoundCase kFoundCases[] = {
    {"cu\n", "CU", 29, 63.55, 8.96, " 29", " 63.55", " 8.96"},
    {"Cu\n", "CU", 29, 63.55, 8.96, " 29", " 63.55", " 8.96"},
    {"   CU\n", "CU", 29, 63.55, 8.96, " 29", " 63.55", " 8.96"},
    {"CU,ZN\n", "CU", 29, 63.55, 8.96, " 29", " 63.55", " 8.96"},
    {"na\n", "NA", 11, 22.99, 0.97, " 11", " 22.99", " .97"},
    {"AU\n", "AU", 79, 197.0, 19.3, " 79", " 197", " 19.3"},
    {"fe\n", "FE", 26, 55.85, 7.87, " 26", " 55.85", " 7.87"},
    {"sn\n", "SN", 50, 118.7, 7.3, " 50", " 118.7", " 7.3"},
    {"\"be\"\n", "BE", 4, 9.01, 1.848, " 4", " 9.01", " 1.848"},
};

TEST(EnterMaterialTest, ATableElementIsEchoed) {
  for (const FoundCase& c : kFoundCases) {
    Console console(c.script);
    const models::Material material = EnterMaterial(console.display, console.keyboard);
    EXPECT_EQ(material.symbol, c.symbol);
    EXPECT_EQ(material.atomicNumber, c.atomicNumber);
    EXPECT_EQ(material.atomicWeight, c.atomicWeight);
    EXPECT_EQ(material.density, c.density);
    // The final line end is a key and not text on the screen, so it is cut off. Trailing blanks go
    // too, because a row reads back without them. The letter case and leading blanks stay, as the
    // row shows what was typed and not the symbol that was found.
    std::string typed(c.script.substr(0, c.script.size() - 1));
    while (!typed.empty() && typed.back() == ' ') typed.pop_back();
    EXPECT_EQ(console.Rows(6), (std::vector<std::string>{
                                   "WHAT ELEMENT (PERIODIC SYMBOL) > " + typed,
                                   "ATOMIC NUMBER    :" + std::string(c.echoNumber),
                                   "ATOMIC WEIGHT    :" + std::string(c.echoWeight),
                                   "DENSITY (GM/CM3) :" + std::string(c.echoDensity),
                                   "",
                                   "",
                               }))
        << c.script;
    // The empty line is printed; the conditions start on the line after it.
    EXPECT_EQ(console.display.CursorRow(), 6);
    EXPECT_EQ(console.display.CursorColumn(), 1);
  }
}

// The trailing blank keeps "CU " from matching the table, so the numbers are asked for. As atomic
// number, 0.5 rounds to 0 and LEAD reads as 0, both refused, and 1.5 is stored as 2. As weight,
// 0.99 is refused and 1 is taken. As density, 0 and -3 are refused and 0.001 is taken.
TEST(EnterMaterialTest, ManualEntryWithRejectedAndAcceptedValues) {
  Console console("CU \n0.5\nLEAD\n1.5\n0.99\n1\n0\n-3\n0.001\n");
  const models::Material material = EnterMaterial(console.display, console.keyboard);
  // The typed symbol is not kept after a manual entry; this fixed name takes its place.
  EXPECT_EQ(material.symbol, "User");
  EXPECT_EQ(material.atomicNumber, 2);
  EXPECT_EQ(material.atomicWeight, 1.0);
  EXPECT_EQ(material.density, 0.001);
  // A refused value brings the same prompt again on the next row, with no message between. The ten
  // prompts and the one notice would need eleven rows if the notice were repeated for each value;
  // it appears once, on row 2.
  EXPECT_EQ(console.Rows(12), (std::vector<std::string>{
                                  "WHAT ELEMENT (PERIODIC SYMBOL) > CU",
                                  "Element not stored, ENTER BELOW:",
                                  "                 ATOMIC NUMBER > 0.5",
                                  "                 ATOMIC NUMBER > LEAD",
                                  "                 ATOMIC NUMBER > 1.5",
                                  "                 ATOMIC WEIGHT > 0.99",
                                  "                 ATOMIC WEIGHT > 1",
                                  "  DENSITY OF THE FILM (GM/CM3) > 0",
                                  "  DENSITY OF THE FILM (GM/CM3) > -3",
                                  "  DENSITY OF THE FILM (GM/CM3) > 0.001",
                                  "",
                                  "",
                              }));
  EXPECT_EQ(console.display.CursorRow(), 12);
}

// An empty line is an unknown symbol like any other and not a request to ask again.
TEST(EnterMaterialTest, AnEmptySymbolLeadsToManualEntry) {
  Console console("\n79\n197\n19.3\n");
  const models::Material material = EnterMaterial(console.display, console.keyboard);
  EXPECT_EQ(material.symbol, "User");
  EXPECT_EQ(material.atomicNumber, 79);
  EXPECT_EQ(material.atomicWeight, 197.0);
  EXPECT_EQ(material.density, 19.3);
  // No echo lines follow a manual entry.
  EXPECT_EQ(console.display.TextRow(6), "");
  // The symbol, the notice and three prompts fill rows 1 to 5, and an empty line takes row 6.
  EXPECT_EQ(console.display.CursorRow(), 7);
}

struct AtomicNumberCase {
  std::string_view typed;
  int accepted;  // the stored Z, or 0 when the prompt is asked again
};

// The number at the start of the line is rounded, halves to even, and then must lie from 1 to
// 32767. So 26.5 gives 26 and 27.5 gives 28, while 0.5 becomes 0 and 32767.5 becomes 32768, both
// refused. Letters after the digits are ignored, as in 12XY, but D marks an exponent: 2D1 is 20. A
// number too large for a double, 1E999, is refused like the others.
constexpr AtomicNumberCase kAtomicNumbers[] = {
    {"0.5", 0},   {"1.5", 2}, {"0.49", 0}, {"12XY", 12},     {"26.5", 26},       {"27.5", 28},
    {"XY", 0},    {"-5", 0},  {"1", 1},    {"32767", 32767}, {"32766.5", 32766}, {"32767.5", 0},
    {"32768", 0}, {"1E9", 0}, {"2D1", 20}, {"1E999", 0},
};

TEST(EnterMaterialTest, AtomicNumberIsRoundedAndHeldTo16Bits) {
  for (const AtomicNumberCase& c : kAtomicNumbers) {
    if (c.accepted == 0) {
      // Asked again: the script ends after the rejected line, so the program ends at the new prompt.
      Console console("XX\n" + std::string(c.typed) + "\n");
      // Running out of keys is the proof of refusal: had the value been taken, the program would
      // also have ended, but at the weight prompt, so the row check below is needed to tell the
      // two apart.
      EXPECT_THROW(EnterMaterial(console.display, console.keyboard), ProgramEnd) << c.typed;
      // Rows 1 to 3 hold the symbol, the notice and the refused line, so row 4 is the repeated
      // prompt, still without an answer.
      EXPECT_EQ(console.display.TextRow(4), "                 ATOMIC NUMBER >") << c.typed;
    } else {
      // The two tens answer the weight and density prompts, so the entry can run to its end.
      Console console("XX\n" + std::string(c.typed) + "\n10\n10\n");
      const models::Material material = EnterMaterial(console.display, console.keyboard);
      EXPECT_EQ(material.atomicNumber, c.accepted) << c.typed;
      // The weight prompt on row 4 shows that the number was accepted the first time; one repeat
      // would have pushed it to row 5.
      EXPECT_EQ(console.display.TextRow(4), "                 ATOMIC WEIGHT > 10") << c.typed;
    }
  }
}

// The prompts are padded on the left so that each ends in "> " at columns 32 and 33, which lines
// up the typed text whatever the length of the wording.
TEST(SetupDialogueTest, TypingStartsInColumn34AtEveryPrompt) {
  for (const models::Program program : {models::Program::Bulk, models::Program::Film}) {
    // XX is not in the table, which brings up the three number prompts as well. The values 8 and 9
    // are valid answers for both programs, so no prompt is repeated and the row numbers below
    // hold.
    Console console("XX\n5\n6\n7\n8\n9\n");
    EnterMaterial(console.display, console.keyboard);
    EnterConditions(console.display, console.keyboard, program);
    // Symbol, Z, A, density, energy, tilt or thickness.
    const int rows[] = {1, 3, 4, 5, 7, 8};
    const std::string_view typed[] = {"XX", "5", "6", "7", "8", "9"};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const std::string text = console.display.TextRow(rows[i]);
      // This check must stop the test when it fails, because taking a substring that starts past
      // the end of a short row would throw.
      ASSERT_GE(text.size(), 33u) << "row " << rows[i];
      // String positions count from 0, so position 31 is column 32 and the typed text at position
      // 33 starts in column 34.
      EXPECT_EQ(text.substr(31, 2), "> ") << "row " << rows[i];
      EXPECT_EQ(text.substr(33), typed[i]) << "row " << rows[i];
    }
  }
}

// --- Conditions ----------------------------------------------------------------------------------

TEST(EnterConditionsTest, BulkAcceptsTheRangeLimits) {
  // Both upper limits belong to their ranges: there is no further line in the script, so a refusal
  // would end the program instead of returning.
  Console console("40\n90\n");
  const models::RunConditions conditions =
      EnterConditions(console.display, console.keyboard, models::Program::Bulk);
  EXPECT_EQ(conditions.beamEnergy, 40.0);
  EXPECT_EQ(conditions.tilt, 90.0);
  EXPECT_EQ(console.Rows(4), (std::vector<std::string>{
                                 "    ACCELERATING VOLTAGE (KEV) > 40",
                                 "                TILT (DEGREES) > 90",
                                 "",
                                 "CALCULATING RANGE",
                             }));
  // The line is left open for the model set-up's progress marks.
  EXPECT_EQ(console.display.CursorRow(), 4);
  // The message has 17 characters and no line end, so the cursor waits in column 18.
  EXPECT_EQ(console.display.CursorColumn(), 18);
}

TEST(EnterConditionsTest, BulkRejectsWithTheRangeMessages) {
  Console console("40.001\n0\n-5\nVOLTS\n12KEV\n90.5\n-0.1\nFLAT\n");
  const models::RunConditions conditions =
      EnterConditions(console.display, console.keyboard, models::Program::Bulk);
  EXPECT_EQ(conditions.beamEnergy, 12.0);
  EXPECT_EQ(conditions.tilt, 0.0);  // a line of letters reads as a tilt of 0
  // A refused value costs two rows, one for the prompt and one for the range message; an accepted
  // value costs one. Four refused voltages and two refused tilts thus put the closing message on
  // row 16.
  EXPECT_EQ(console.Rows(16), (std::vector<std::string>{
                                  "    ACCELERATING VOLTAGE (KEV) > 40.001",
                                  ">0 AND <=40",
                                  "    ACCELERATING VOLTAGE (KEV) > 0",
                                  ">0 AND <=40",
                                  "    ACCELERATING VOLTAGE (KEV) > -5",
                                  ">0 AND <=40",
                                  "    ACCELERATING VOLTAGE (KEV) > VOLTS",
                                  ">0 AND <=40",
                                  "    ACCELERATING VOLTAGE (KEV) > 12KEV",
                                  "                TILT (DEGREES) > 90.5",
                                  ">=0 AND <=90",
                                  "                TILT (DEGREES) > -0.1",
                                  ">=0 AND <=90",
                                  "                TILT (DEGREES) > FLAT",
                                  "",
                                  "CALCULATING RANGE",
                              }));
}

// The film program has no 40 limit, so 1000 is accepted. Zero and -1 are refused as voltages and
// zero as a thickness, and 1E6 is read with its exponent as 1000000.
TEST(EnterConditionsTest, FilmAsksAgainSilently) {
  Console console("0\n-1\n1000\n0\n1E6\n");
  const models::RunConditions conditions =
      EnterConditions(console.display, console.keyboard, models::Program::Film);
  EXPECT_EQ(conditions.beamEnergy, 1000.0);
  EXPECT_EQ(conditions.thickness, 1e6);
  // With no range message, a refused value takes up one row, and the repeated prompt is the sole
  // sign of it.
  EXPECT_EQ(console.Rows(6), (std::vector<std::string>{
                                 "    ACCELERATING VOLTAGE (KEV) > 0",
                                 "    ACCELERATING VOLTAGE (KEV) > -1",
                                 "    ACCELERATING VOLTAGE (KEV) > 1000",
                                 "    FILM THICKNESS (ANGSTROMS) > 0",
                                 "    FILM THICKNESS (ANGSTROMS) > 1E6",
                                 "",
                             }));
  // Nothing else is printed: the cursor waits at the start of the next line.
  EXPECT_EQ(console.display.CursorRow(), 6);
  EXPECT_EQ(console.display.CursorColumn(), 1);
}

// A unit typed after the number does no harm. The script holds one line per prompt, so a refused
// line would run out of keys and end the program before the values are compared.
TEST(EnterConditionsTest, FilmReadsTheNumberTheLineBeginsWith) {
  Console console("12KEV\n250A\n");
  const models::RunConditions conditions =
      EnterConditions(console.display, console.keyboard, models::Program::Film);
  EXPECT_EQ(conditions.beamEnergy, 12.0);
  EXPECT_EQ(conditions.thickness, 250.0);
}

// --- The whole dialogue --------------------------------------------------------------------------

TEST(SetupDialogueTest, IntroMaterialAndConditionsFillTheScreenInOrder) {
  // The three steps run in the program's order on one screen, since each starts printing where the
  // one before left the cursor. The tilt of 0 also tries the lower limit, which belongs to the
  // range.
  Console console("cu\n20\n0\n");
  ShowIntro(console.display, models::Program::Bulk);
  const models::Material material = EnterMaterial(console.display, console.keyboard);
  const models::RunConditions conditions =
      EnterConditions(console.display, console.keyboard, models::Program::Bulk);
  EXPECT_EQ(material.symbol, "CU");
  EXPECT_EQ(conditions.beamEnergy, 20.0);
  // The intro fills rows 1 to 14, so the symbol prompt is on row 15, which is index 14. Three echo
  // lines and an empty one follow, which puts the voltage on row 20, the tilt on row 21 and the
  // closing message on row 23.
  EXPECT_EQ(console.Rows(25)[14], "WHAT ELEMENT (PERIODIC SYMBOL) > cu");
  EXPECT_EQ(console.Rows(25)[19], "    ACCELERATING VOLTAGE (KEV) > 20");
  EXPECT_EQ(console.Rows(25)[20], "                TILT (DEGREES) > 0");
  EXPECT_EQ(console.Rows(25)[22], "CALCULATING RANGE");
}

TEST(SetupDialogueTest, F10EndsTheDialogueWhileALineIsTyped) {
  Console console("cu\n2{F10}0\n");
  // Until this call F10 is an ordinary key, as the build stamp test shows; once armed, it ends the
  // program even in the middle of a line.
  console.keyboard.ArmF10Trap();
  EnterMaterial(console.display, console.keyboard);
  EXPECT_THROW(EnterConditions(console.display, console.keyboard, models::Program::Film), ProgramEnd);
  // The material takes rows 1 to 5, so the voltage prompt is on row 6. The 2 typed before F10 is
  // still shown, and the 0 after it was not read.
  EXPECT_EQ(console.display.TextRow(6), "    ACCELERATING VOLTAGE (KEV) > 2");
}

}  // namespace
}  // namespace emc::common
