// Rounding of reals to whole numbers, the two ways the programs use.
//
// Every real stored into an integer is rounded to the nearest whole number with halves going to the
// even neighbour; every "integer part" drops the fraction. Use these two helpers, never a bare cast.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace emc::core {

// Doubles of this magnitude or more are whole numbers already.
inline constexpr double kAllWhole = 0x1p52;

// Nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2), as a double, the
// sign kept (-0.3 -> -0.0). NaN and infinities come back unchanged. The result is std::nearbyint's in
// the default rounding mode, the only one these programs use, computed without a library call: below
// 2^52 the sum |value| + 2^52 has no bits for a fraction, so the addition itself rounds to the nearest
// whole number, halves to even, and subtracting 2^52 again is exact.
inline double NearestEven(double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude < kAllWhole)) return value;
  return std::copysign((magnitude + kAllWhole) - kAllWhole, value);
}

// The value with its fraction dropped (towards zero), as a double, the sign kept (-0.5 -> -0.0): below
// 2^52 the conversion to a 64-bit integer truncates exactly; beyond, every double is whole already.
// NaN and infinities come back unchanged.
inline double IntegerPart(double value) {
  if (!(std::fabs(value) < kAllWhole)) return value;
  return std::copysign(static_cast<double>(static_cast<std::int64_t>(value)), value);
}

// Whether NearestEven(value) fits a signed 16-bit integer.
inline bool FitsInt16(double value) {
  const double r = NearestEven(value);
  return r >= -32768.0 && r <= 32767.0;
}
// NearestEven stored into a signed 16-bit integer; callers check FitsInt16 first where the value may
// be out of range. Out-of-range values saturate, NaN gives 0.
inline std::int16_t RoundToInt16(double value) {
  const double r = NearestEven(value);
  if (std::isnan(r)) return 0;
  if (r < -32768.0) return std::numeric_limits<std::int16_t>::min();
  if (r > 32767.0) return std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(r);
}

// NearestEven stored into a signed 32-bit integer, saturating (NaN gives 0).
inline std::int32_t RoundToInt32(double value) {
  const double r = NearestEven(value);
  if (std::isnan(r)) return 0;
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

}  // namespace emc::core
