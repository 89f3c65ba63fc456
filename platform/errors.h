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

// A message as one line for the terminal: control characters (a line break in a setting's value, a
// key script or a quoted emcsim argument, say) are shown escaped as \n, \t or \xNN. The machine's
// messages and emcsim's share this one form.
inline std::string OneLine(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\t') {
      line += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace emc::platform
