// The emulated keyboard: one key queue fed by the backend (window keys) and by a key script.
//
// Every public call except ArmF10Trap is a "keyboard test": it first lets the backend collect input
// and present the picture, writes any snapshot the script asks for at this point, ends the program
// on F10 (once the trap is armed), and in a headless run with the script used up writes the snapshot
// `exit` and ends the program (so a test can never hang). Ending means throwing ProgramEnd.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/key_script.h"

namespace emc::platform {

class Display;
class Backend;

// Key codes: ASCII 0..255 as themselves; keys without ASCII are 0x100 + their PC scan code.
namespace keys {
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kEnter = 13;
inline constexpr int kEscape = 27;
inline constexpr int kF10 = 0x100 + 0x44;
}  // namespace keys

// Upper case of a key code (a-z -> A-Z), others unchanged.
int UpperKey(int key);

class Keyboard {
 public:
  // `display` is where line input echoes and what snapshots show; `backend` collects window input.
  // `interactive` is false for headless runs: then only the script types, and a used-up script ends
  // the program at the next test.
  Keyboard(Display& display, Backend& backend, KeyScript script, std::string snapshotDir, bool interactive);

  // From now on F10 ends the program at every keyboard test (before that it is an ordinary key).
  void ArmF10Trap();

  // Whether a key is waiting, without waiting (INKEY-style poll; counts down a script {WAIT n}).
  bool KeyWaiting();
  // Takes the waiting key, if any, without waiting.
  std::optional<int> ReadKey();
  // Waits until a key is waiting, without reading it.
  void WaitUntilKeyWaiting();
  // Waits for a key and reads it.
  int WaitKey();
  // Reads one edited line at the display's cursor: printable ASCII only (others ignored), Backspace
  // deletes the last character, at most 255 characters, echoed as typed with a visible cursor; Enter
  // ends it and moves the cursor to the start of the next line. Returns the line without the Enter.
  std::string ReadLine();

  // Called when the program has ended by itself (not through ProgramEnd): a headless run writes the
  // snapshot `exit` of the screen it leaves, as it does when its script runs out.
  void ProgramFinished();

  // Feeds a key from the backend (window keyboard). F10 is handled at the next test.
  void Push(int key);
  // The event check of a pause: the backend services the window (present, input), snapshots due are
  // written and F10 ends the program; it does not count down a {WAIT n} nor end a used-up script.
  void Service();

 private:
  // One keyboard test: service, snapshots, F10, script end. `polling` counts a {WAIT n} down.
  void Test(bool polling);
  std::optional<int> Peek() const;
  void Pop();
  void WriteSnapshot(const std::string& name) const;
  [[noreturn]] void EndProgram() const;

  Display& display_;
  Backend& backend_;
  KeyScript script_;
  std::string snapshotDir_;
  bool interactive_;
  bool f10Armed_ = false;
  bool f10Pressed_ = false;
  std::deque<int> typed_;  // keys from the window
};

}  // namespace emc::platform
