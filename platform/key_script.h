// Key scripts (setting EMCSIM_KEYS): a UTF-8 text whose characters are typed one by one.
//
//   a line break          Enter
//   {ESC} {ENTER} {BKSP} {TAB} {F10}   the named keys
//   {{                    a literal "{"
//   {WAIT n}              hold the next key back until the program has polled the keyboard n times
//                         (0 to 2^63 - 1, on every build)
//   {DELAY s}             hold the next key back until the machine's clock has run s more seconds
//   {PAUSE} {SPACE} {CTRL+F11} {CTRL+F12} {ALT+F12} {ALT+ENTER} {CTRL+F5} {CTRL+F7}
//                         the machine's keys ({SPACE} is a typed blank)
//   {SNAP name}           write the snapshot `name` at the first keyboard test after the keys before it
//                         were taken
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace emc::platform {

struct ScriptItem {
  enum class Kind { Key, Wait, Snap, Delay };
  Kind kind = Kind::Key;
  int key = 0;                // Kind::Key: key code (see keyboard.h); non-ASCII characters give code 0x10000+
  std::int64_t wait = 0;      // Kind::Wait: polls still to wait (64-bit on every build)
  std::string snapName;       // Kind::Snap
  double delaySeconds = 0.0;  // Kind::Delay
  // Kind::Delay: the clock's elapsed seconds when the delay began (at the first test that saw it).
  double delayFrom = -1.0;
};

class KeyScript {
 public:
  KeyScript() = default;
  // Parses a script text; throws std::invalid_argument with a one-line message on an unknown {...}.
  static KeyScript Parse(std::string_view text);
  // Reads and parses a file; throws std::runtime_error (unreadable) or std::invalid_argument.
  static KeyScript Load(const std::string& path);

  bool Empty() const { return items_.empty(); }
  // Whether the script asks for a snapshot ({SNAP name}).
  bool HasSnapshots() const;
  // Whether the script types `key` anywhere.
  bool HasKey(int key) const;
  ScriptItem& Front() { return items_.front(); }
  const ScriptItem& Front() const { return items_.front(); }
  void PopFront() { items_.pop_front(); }

 private:
  std::deque<ScriptItem> items_;
};

}  // namespace emc::platform
