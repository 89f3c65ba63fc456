// Rounding of reals to whole numbers, the two ways the programs use.
//
// Every real stored into an integer is rounded to the nearest whole number with halves going to the
// even neighbour; every "integer part" drops the fraction. Use these two helpers, never a bare cast.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace emc::core {

// Nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2), as a double.
// NaN and infinities come back unchanged.
inline double NearestEven(double value) {
  return std::nearbyint(value);
}

// The value with its fraction dropped (towards zero), as a double.
inline double IntegerPart(double value) {
  return std::trunc(value);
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
