// The emulated keyboard: one key queue fed by the backend (window keys) and by a key script.
//
// Every public call except ArmF10Trap is a "keyboard test": it first lets the backend collect input
// and present the picture, writes any snapshot the script asks for at this point, ends the program
// on F10 (once the trap is armed), and in a headless run with the script used up writes the snapshot
// `exit` and ends the program (so a test can never hang). Ending means throwing ProgramEnd.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/display.h"
#include "platform/key_script.h"
#include "platform/pace.h"

namespace emc::platform {

class Backend;
class Clock;
class MachineControls;

// Key codes: ASCII 0..255 as themselves; keys without ASCII are 0x100 + their PC scan code.
namespace keys {
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kEnter = 13;
inline constexpr int kEscape = 27;
inline constexpr int kF10 = 0x100 + 0x44;
// Machine keys: handled by the emulated PC's controls (controls.h), never seen by the program.
inline constexpr int kPause = 0x200;
inline constexpr int kCtrlF11 = 0x201;   // slower
inline constexpr int kCtrlF12 = 0x202;   // faster
inline constexpr int kAltF12 = 0x203;    // turbo: max and back
inline constexpr int kAltEnter = 0x204;  // full screen and back
inline constexpr int kCtrlF5 = 0x205;    // screen capture
inline constexpr int kCtrlF7 = 0x206;    // start or stop a recording
}  // namespace keys

// Upper case of a key code (a-z -> A-Z), others unchanged.
int UpperKey(int key);

class Keyboard {
 public:
  // `display` is where line input echoes and what snapshots show; `backend` collects window input.
  // `interactive` is false for headless runs: then only the script types, and a used-up script ends
  // the program at the next test.
  Keyboard(Display& display, Backend& backend, KeyScript script, std::string snapshotDir, bool interactive);

  // Connects the machine's clock ({DELAY s}, pacing) and controls (machine keys, pace, pause). A
  // keyboard without them treats machine keys as ordinary keys and {DELAY s} as already over.
  void Attach(Clock& clock, MachineControls& controls);

  // Called whenever the program starts to wait for a key (the machine is idle then).
  void SetIdleAction(std::function<void()> action) { idle_ = std::move(action); }
  // Called every kPollEvery keyboard tests and at every event check of a pause (the printer's
  // chance to put a finished job on paper while the program runs).
  void SetPollAction(std::function<void()> action) { poll_ = std::move(action); }
  static constexpr int kPollEvery = 256;

  // From now on F10 ends the program at every keyboard test (before that it is an ordinary key).
  void ArmF10Trap();

  // Whether a key is waiting, without waiting (INKEY-style poll; counts down a script {WAIT n}).
  bool KeyWaiting() {
    if (QuickTest()) return false;
    Test(true);
    return Peek().has_value();
  }
  // Takes the waiting key, if any, without waiting.
  std::optional<int> ReadKey() {
    if (QuickTest()) return std::nullopt;
    return TestAndRead();
  }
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

  // Feeds a key from the backend (window keyboard). F10 is handled at the next test; machine keys
  // act at once; a blank while the machine is paused lets it run to the next keyboard test.
  void Push(int key);
  // The event check of a pause: the backend services the window (present, input), snapshots due are
  // written and F10 ends the program; it does not count down a {WAIT n} nor end a used-up script.
  void Service();

 private:
  // One keyboard test: service, snapshots, F10, script end. `polling` counts a {WAIT n} down.
  void Test(bool polling);
  std::optional<int> TestAndRead();
  // A polling test that can change nothing but the work and two counts (a {WAIT n} at the script's
  // front and the poll action's countdown), found so by the test before it: the next `quickLeft_`
  // such tests are taken here, as long as the work stays below the machine's next turn, and the
  // counts are brought up to date (Settle) before anything else looks at them. False when this test
  // must go the whole way.
  bool QuickTest() {
    if (quickLeft_ == 0 || display_.Work() + kKeyTestCost >= attentionAt_) return false;
    --quickLeft_;
    display_.AddWork(kKeyTestCost);
    return true;
  }
  void Settle();
  // After a polling test that counted a {WAIT n} down: how many of the next tests can be quick ones.
  void PlanQuickTests();
  // The machine's share of a keyboard test: the pace, a pause (true when a step ends the test).
  [[gnu::noinline]] bool MachineTurn(bool polling);
  void HandleMachineKey(int key);
  // A {DELAY s} or a machine key at the script's front; false when the keyboard test ends here.
  [[gnu::noinline]] bool TakeControlItem(ScriptItem& item, bool polling);
  // Lets the work done so far take its emulated time (waits, or advances a virtual clock).
  void Pace();
  // Holds the program while the machine is paused: Space (or a scripted blank) lets it go on to its
  // next keyboard test (the result is then true), Pause resumes (false).
  bool HoldWhilePaused();
  // A script's machine keys and snapshots at the front are taken here; false when the front is
  // something else (or the script is empty).
  bool TakeMachineItem();
  // A {DELAY s} at the script's front: true while it still holds the next key.
  bool DelayHolds(ScriptItem& item, bool polling);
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
  bool stepRequested_ = false;
  std::deque<int> typed_;  // keys from the window
  Clock* clock_ = nullptr;
  MachineControls* controls_ = nullptr;
  std::function<void()> idle_;
  std::function<void()> poll_;
  int pollCountdown_ = kPollEvery;
  bool paused_ = false;  // the controls' pause, mirrored at every machine key
  // The work count at which the next keyboard test hands a turn to the machine (0: at once).
  std::uint64_t attentionAt_ = ~std::uint64_t{0};
  int quickPlanned_ = 0;  // quick tests allowed by the last full test
  int quickLeft_ = 0;     // of those, not taken yet
};

}  // namespace emc::platform
