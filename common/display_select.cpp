// The display probe, the mode menu and the unsupported-display screen.
#include "common/display_select.h"

#include <optional>
#include <string>

#include "common/entry.h"
#include "common/number_format.h"
#include "core/rounding.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/keyboard.h"

namespace emc::common {
namespace {

struct ModeRow {
  std::int16_t mode;
  const char* menuLine;
  std::int16_t traceColour, scaleColour, maxX, maxY;
};

// clang-format off
// The graphics modes the programs can run in, in menu order. Mode 3 is the 720 x 348 monochrome
// screen, which the display opens on a request for mode 2.
constexpr ModeRow kModeTable[] = {
  {  2, "2     640 X 200 CGA",            1,  1, 639, 199 },
  {  3, "3     720 X 348 HURCULES",       1,  1, 719, 347 },
  {  8, "8     640 X 200 EGA",           14, 10, 639, 199 },
  {  9, "9     640 X 350 EGA",           14, 10, 639, 349 },
  { 10, "10    640 X 350 EGA MONOCHROME", 1,  1, 639, 349 },
  { 11, "11    640 X 480 VGA MONOCHROME", 1,  1, 639, 479 },
  { 12, "12    640 X 480 VGA",           14, 10, 639, 479 },
};

constexpr const char* kUnsupportedScreen[] = {
  "",
  "",
  "THIS PROGRAM SUPPORTS THE FOLLOWING DISPLAYS:",
  "",
  "640 X 200 CGA",
  "720 X 348 HURCULES",
  "640 X 200 EGA",
  "640 X 350 EGA",
  "640 X 350 EGA MONOCHROME",
  "640 X 480 VGA",
  "640 X 480 VGA MONOCHROME",
  "",
  "IF YOU HAVE ONE OF THESE MODES, I WAS UNABLE TO DETECT IT,",
  "  -SORRY",
  "",
};
// clang-format on

const ModeRow* FindModeRow(int mode) {
  for (const ModeRow& row : kModeTable) {
    if (row.mode == mode) return &row;
  }
  return nullptr;
}

bool TryOpen(platform::Display& display, int mode) {
  try {
    display.OpenMode(mode);
    return true;
  } catch (const platform::PlatformError&) {
    return false;
  }
}

// The best mode the display opens, with the display left in the last mode that opened.
int ProbeDisplay(platform::Display& display) {
  int mode = 0;
  for (const int next : {0, 2, 8, 9, 11, 12}) {
    if (!TryOpen(display, next)) break;
    mode = next;
  }
  if (mode == 2) {
    // 720 x 348 check: a 2 x 2 block put at (650, 250) fits only a screen at least 652 x 252.
    const platform::PixelBlock scratch = display.GetBlock(0, 0, 1, 1);
    try {
      display.PutBlock(650, 250, scratch);
      mode = 3;
    } catch (const platform::PlatformError&) {
    }
  }
  if (mode < 9 && TryOpen(display, 10)) mode = 10;
  return mode;
}

// The menu and the reply. Returns the chosen mode, or nullopt for a reply above 1 that does not fit
// 16 bits (no such mode is listed).
std::optional<int> AskForMode(platform::Display& display, platform::Keyboard& keyboard, int detected) {
  display.Print("\n");
  display.Print("SELECT A GRAPHICS MODE OR HIT RETURN TO USE THE DEFAULT:\n");
  display.Print("          P.S. IF YOU HAVE PROBLEMS WITH VGA, TRY EGA...\n");
  for (const ModeRow& row : kModeTable) display.Print(std::string(row.menuLine) + "\n");
  display.Print("\n");
  display.Print("MODE " + PlainNumber(detected) + " DETECTED\n");
  display.Print("SELECT MODE [" + PlainNumber(detected) + "] > ");
  const double reply = core::NearestEven(NumericEntry(keyboard.ReadLine()));
  if (!(reply > 1)) return detected;
  if (!core::FitsInt16(reply)) return std::nullopt;
  return core::RoundToInt16(reply);
}

[[noreturn]] void ShowUnsupportedDisplay(platform::Display& display, platform::Keyboard& keyboard) {
  display.ClearScreen();
  display.OpenMode(0);
  for (const char* line : kUnsupportedScreen) display.Print(std::string(line) + "\n");
  keyboard.WaitUntilKeyWaiting();
  // The program ends by itself here: a headless run leaves its `exit` snapshot, as at any other end.
  keyboard.ProgramFinished();
  throw platform::ProgramEnd{0};
}

void FillProfile(DisplayProfile& profile, const ModeRow& row) {
  profile.mode = row.mode;
  profile.traceColour = row.traceColour;
  profile.scaleColour = row.scaleColour;
  profile.maxX = row.maxX;
  profile.maxY = row.maxY;
}

}  // namespace

bool FitProfileToScreen(DisplayProfile& profile, const platform::Display& display) {
  const int width = display.Geometry().width;
  const int height = display.Geometry().height;
  if (profile.maxX + 1 == width && profile.maxY + 1 == height) return true;
  const ModeRow* hercules = FindModeRow(3);
  if (profile.mode == 2 && width == hercules->maxX + 1 && height == hercules->maxY + 1) {
    FillProfile(profile, *hercules);
    profile.mode = 2;  // as the run drivers open it
    return true;
  }
  return false;
}

void SelectDisplayMode(platform::Display& display, platform::Keyboard& keyboard, DisplayProfile& profile,
                       std::int16_t askUser) {
  if (profile.mode != 0) return;
  const int detected = ProbeDisplay(display);
  const std::optional<int> chosen = askUser == 1 ? AskForMode(display, keyboard, detected) : detected;
  const ModeRow* row = chosen ? FindModeRow(*chosen) : nullptr;
  if (row == nullptr) {
    profile.mode = 0;
    ShowUnsupportedDisplay(display, keyboard);
  }
  FillProfile(profile, *row);
}

}  // namespace emc::common
