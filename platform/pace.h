// The emulated machine's pace: how fast a PC of the period did the platform work a program asks for.
//
// Work is counted in units of one microsecond of the speed-1 machine: every keyboard test, drawn
// segment or point and printed character adds its cost (below) to the display's work counter. At
// speed s the machine does s million units per emulated second. The pacer turns the work done into
// emulated time: with a real clock it lets the program run ahead of real time by no more than a
// couple of milliseconds, with a virtual clock it advances that clock instead of waiting.
//
// The costs were calibrated on bulksim with copper at 20 keV, tilt 0: about 25 electrons per second at
// speed 1 (each electron is up to 50 keyboard tests, 50 segments and a nine-character energy readout
// per step, plus the counters panel). Every other program and material follows from the same costs.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace emc::platform {

class Clock;

// clang-format off
inline constexpr std::uint64_t kKeyTestCost = 200;   // INKEY$-style poll of the keyboard
inline constexpr std::uint64_t kSegmentCost = 380;   // one line drawn (set-up dominates short lines)
inline constexpr std::uint64_t kPointCost = 100;     // one pixel plotted
inline constexpr std::uint64_t kCharacterCost = 40;  // one character printed on the screen
// clang-format on

// A speed level: 2^exponent with exponent from -3 (1/8) to 10 (1024), or `max` (no pacing at all).
struct Speed {
  static constexpr int kSlowest = -3;
  static constexpr int kFastest = 10;
  bool max = true;
  int exponent = 0;

  static Speed Max() { return Speed{true, 0}; }
  static Speed Level(int exponent) { return Speed{false, exponent}; }
  bool operator==(const Speed&) const = default;
  // The next level up (1024 goes to max, max stays) and down (max goes to 1024, 1/8 stays).
  Speed Faster() const;
  Speed Slower() const;
};

// "max", or a level written as a whole number ("1", "4", "1024") or as a fraction ("0.5", "0.25",
// "0.125", "1/2", "1/4", "1/8"); nullopt for anything else.
std::optional<Speed> ParseSpeed(std::string_view text);
// "max", "1/8", "1/4", "1/2", "1", "2", ... "1024".
std::string SpeedName(Speed speed);
// The allowed values, for error messages.
std::string SpeedNames();

class Pacer {
 public:
  explicit Pacer(Speed speed = Speed::Max());

  Speed GetSpeed() const { return speed_; }
  // Changes the speed from the work counter's value `work` on; time already run is not made up.
  void SetSpeed(Speed speed, std::uint64_t work);

  // The work count at which the program should next call Catch up; never reached at max speed.
  std::uint64_t CheckAt() const { return checkAt_; }

  // Emulated seconds by which the machine is ahead of the clock after `work` units (0 when it is not
  // ahead). A virtual clock is advanced to the emulated time at once, and the result is 0. A machine
  // that has fallen far behind (it cannot keep this speed) is not made to rush: the debt is dropped.
  double Ahead(std::uint64_t work, Clock& clock);

  // Starts counting again from `work` now: a wait for a key or a pause is not made up afterwards.
  void Rebase(std::uint64_t work);

 private:
  void ScheduleCheck(std::uint64_t work);

  Speed speed_;
  double unitsPerSecond_ = 0.0;
  std::uint64_t anchorWork_ = 0;
  std::chrono::steady_clock::time_point anchorTime_;
  double virtualAdvanced_ = 0.0;  // emulated seconds already added to a virtual clock since the anchor
  std::uint64_t checkAt_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace emc::platform
