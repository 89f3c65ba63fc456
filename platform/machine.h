// The emulated PC a program runs on: display, keyboard, clock, printer, command line.
//
// The program the machine runs, its guest, is a function of a Machine. RunProgram builds the machine
// from the platform settings (environment variables, read here and nowhere else), runs the guest and
// turns the ways a program can end into an exit code.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/window.h"

namespace emc::platform {

struct Machine {
  Display& display;
  Keyboard& keyboard;
  Clock& clock;
  PrinterPort& printer;
  PrintScreenService& printScreen;
  // The command-line tail: the arguments joined by single blanks.
  std::string commandTail;
  // Whether a live run may compute its model on a second host thread, ahead of the screen
  // (EMCSIM_MODEL_THREAD); what the program shows is the same either way.
  bool modelThread = true;
};

// A program the machine runs.
using Guest = std::function<void(Machine&)>;

// Settings: EMCSIM_VIDEO (window|headless), EMCSIM_ADAPTER, EMCSIM_KEYS, EMCSIM_SNAPSHOTS,
// EMCSIM_CLOCK, EMCSIM_PRINTER, EMCSIM_PRINTSCREEN_DIR, EMCSIM_CAPTURE_DIR, EMCSIM_SPEED,
// EMCSIM_MODEL_THREAD (on|off), EMCSIM_CONTROLS (on|off: the window's strip of controls). Exit codes:
// 0 normal end (also F10, window closed, script used up); 1 no window could be opened, an unexpected
// failure, or a capture, recording, print screen or printed page that could not be written (the run
// goes on; each is told in one line when it fails); 2 a bad setting, an unreadable key script, or a folder
// the run must write into (snapshots, captures a script makes, a page printer's pages) that cannot be
// written. Messages go to stderr as one line, control characters escaped. `window` opens the window backend
// (null when the build has none).
int RunProgram(int argc, char** argv, const Guest& guest,
               WindowBackendFactory window = DefaultWindowBackend());

}  // namespace emc::platform
