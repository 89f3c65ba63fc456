#include "platform/pace.h"

#include <algorithm>

#include "platform/clock.h"

namespace emc::platform {
namespace {

constexpr double kUnitsPerSecondAtSpeed1 = 1e6;
// How far the program may run ahead of the clock before it waits: small enough that drawing looks
// smooth at speed 1/8, large enough that a fast level checks the clock only every few hundred steps.
constexpr double kSliceSeconds = 0.002;
// A machine this far behind its pace cannot keep the speed; the lost time is forgotten.
constexpr double kDropBehindSeconds = 0.25;

}  // namespace

Speed Speed::Faster() const {
  if (max) return *this;
  return exponent >= kFastest ? Max() : Level(exponent + 1);
}

Speed Speed::Slower() const {
  if (max) return Level(kFastest);
  return Level(std::max(exponent - 1, kSlowest));
}

std::optional<Speed> ParseSpeed(std::string_view text) {
  if (text == "max") return Speed::Max();
  for (int e = Speed::kSlowest; e <= Speed::kFastest; ++e) {
    const Speed level = Speed::Level(e);
    if (text == SpeedName(level)) return level;
  }
  if (text == "0.5") return Speed::Level(-1);
  if (text == "0.25") return Speed::Level(-2);
  if (text == "0.125") return Speed::Level(-3);
  return std::nullopt;
}

std::string SpeedName(Speed speed) {
  if (speed.max) return "max";
  if (speed.exponent < 0) return "1/" + std::to_string(1 << -speed.exponent);
  return std::to_string(1 << speed.exponent);
}

std::string SpeedNames() {
  return "max or a level 1/8 (0.125), 1/4 (0.25), 1/2 (0.5), 1, 2, 4, ... 1024";
}

Pacer::Pacer(Speed speed) : anchorTime_(std::chrono::steady_clock::now()) {
  SetSpeed(speed, 0);
}

void Pacer::SetSpeed(Speed speed, std::uint64_t work) {
  speed_ = speed;
  unitsPerSecond_ = speed.max ? 0.0
                    : speed.exponent >= 0
                        ? kUnitsPerSecondAtSpeed1 * static_cast<double>(1 << speed.exponent)
                        : kUnitsPerSecondAtSpeed1 / static_cast<double>(1 << -speed.exponent);
  Rebase(work);
}

void Pacer::Rebase(std::uint64_t work) {
  anchorWork_ = work;
  anchorTime_ = std::chrono::steady_clock::now();
  virtualAdvanced_ = 0.0;
  ScheduleCheck(work);
}

void Pacer::ScheduleCheck(std::uint64_t work) {
  if (speed_.max) {
    checkAt_ = std::numeric_limits<std::uint64_t>::max();
    return;
  }
  const auto slice = static_cast<std::uint64_t>(std::max(1.0, unitsPerSecond_ * kSliceSeconds));
  checkAt_ = work + slice;
}

double Pacer::Ahead(std::uint64_t work, Clock& clock) {
  if (speed_.max) return 0.0;
  const double emulated = static_cast<double>(work - anchorWork_) / unitsPerSecond_;
  ScheduleCheck(work);
  if (clock.IsVirtual()) {
    clock.Advance(emulated - virtualAdvanced_);
    virtualAdvanced_ = emulated;
    return 0.0;
  }
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - anchorTime_).count();
  const double ahead = emulated - real;
  if (ahead < -kDropBehindSeconds) Rebase(work);
  return std::max(ahead, 0.0);
}

}  // namespace emc::platform
