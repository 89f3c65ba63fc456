// The emulated PC's clock: time of day and whole-second pauses.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace emc::platform {

class Clock {
 public:
  // `startSeconds`: the time of day (seconds after midnight) the clock starts at, or nullopt for the
  // real local time. `virtualTime`: pauses advance the clock at once instead of waiting (headless
  // runs with a fixed start). `service` is called while a real pause waits (keeps the window alive).
  Clock(std::optional<double> startSeconds, bool virtualTime, std::function<void()> service = {});

  // Seconds since midnight, with fraction, in [0, 86400).
  double TimeOfDay() const;
  // Waits `seconds` whole seconds, calling the service function about every 10 ms meanwhile (once
  // when the clock is virtual).
  void Pause(int seconds);

  // Seconds the clock has run since the machine started (monotonic; a virtual clock only moves by
  // pauses and by the pace of the machine's work).
  double ElapsedSeconds() const;
  bool IsVirtual() const { return virtual_; }
  // Moves a virtual clock on by `seconds` (> 0); a real clock is not changed.
  void Advance(double seconds);

 private:
  std::optional<double> start_;
  bool virtual_;
  std::function<void()> service_;
  std::chrono::steady_clock::time_point origin_;
  double virtualElapsed_ = 0.0;
};

}  // namespace emc::platform
