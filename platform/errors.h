// The two ways the emulated PC interrupts a program.
#pragma once

#include <stdexcept>
#include <string>

namespace emc::platform {

// A request the emulated hardware refuses: a mode the adapter lacks, a block put that does not fit
// the screen. Programs trap it where the original programs trapped the hardware's error.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown from a keyboard test when the program must end at once: F10 (once the trap is armed), the
// window closed, or a headless key script used up. The program runner catches it and exits with
// `exitCode`. Programs never catch it.
struct ProgramEnd {
  int exitCode = 0;
};

}  // namespace emc::platform
