// What the browser build's C++ library (Debian's Emscripten 3.1.6) lacks of C++20, put where the
// product's sources look for it. The build includes this header first in every source file and turns
// each part on only when a compile check has found the library without it.
#pragma once

#include <bit>
#include <charconv>

#include "platform/web/decimal_conversions.h"

namespace std {

#if defined(EMC_WEB_ADD_BIT_CAST)
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
#endif

#if defined(EMC_WEB_ADD_FLOAT_CHARCONV)
inline to_chars_result to_chars(char* first, char* last, double value, chars_format format) {
  if (format != chars_format::scientific) return {last, errc::invalid_argument};
  return emc::platform::web::ShortestScientificChars(first, last, value);
}
inline to_chars_result to_chars(char* first, char* last, double value, chars_format format, int precision) {
  if (format != chars_format::scientific) return {last, errc::invalid_argument};
  return emc::platform::web::ScientificChars(first, last, value, precision);
}
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format format = chars_format::general) {
  if (format != chars_format::general) return {first, errc::invalid_argument};
  return emc::platform::web::DoubleFromChars(first, last, value);
}
#endif

}  // namespace std
