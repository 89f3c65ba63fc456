/*
 * Keeps the machine's time, read either from the computer or from a counter. Without a start the
 * time of day is the local time; with one it is the start plus the elapsed seconds. A virtual
 * clock's elapsed time moves on just through Advance and Pause, so its pauses return at once.
 */
#include "platform/clock.h"

#include <cmath>
#include <ctime>
#include <thread>
#include <utility>

namespace emc::platform {
namespace {

constexpr double kSecondsPerDay = 86400.0;

double LocalSecondsSinceMidnight() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto sinceEpoch = now.time_since_epoch();
  const double fraction =
      std::chrono::duration<double>(sinceEpoch - std::chrono::floor<std::chrono::seconds>(sinceEpoch))
          .count();
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
}

}  // namespace

Clock::Clock(std::optional<double> startSeconds, bool virtualTime, std::function<void()> service)
    : start_(startSeconds),
      virtual_(virtualTime && startSeconds.has_value()),
      service_(std::move(service)),
      origin_(std::chrono::steady_clock::now()) {}

double Clock::TimeOfDay() const {
  if (!start_) return LocalSecondsSinceMidnight();
  // Wraps past midnight: a start of 86390 with 20 s elapsed gives 10.
  return std::fmod(*start_ + ElapsedSeconds(), kSecondsPerDay);
}

double Clock::ElapsedSeconds() const {
  return virtual_ ? virtualElapsed_
                  : std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

void Clock::Advance(double seconds) {
  if (virtual_ && seconds > 0.0) virtualElapsed_ += seconds;
}

void Clock::Pause(int seconds) {
  if (seconds <= 0) return;
  if (virtual_) {
    if (service_) service_();
    virtualElapsed_ += seconds;
    return;
  }
  // A deadline on the steady clock keeps the pause's length unaffected by changes to the system
  // time; it may overrun by one service call and sleep.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (service_) service_();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace emc::platform
