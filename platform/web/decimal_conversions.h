// Decimal text of doubles, both ways, on the C library's printf and strtod.
//
// The browser build's C++ library (Debian's Emscripten 3.1.6) has no floating-point std::to_chars or
// std::from_chars; std_compat.h supplies them from these. Its C library (musl) converts exactly in
// both directions, so these give the texts of the native build digit for digit.
#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace emc::platform::web {

// std::to_chars(first, last, value, chars_format::scientific, precision): the exact value rounded
// to `precision` digits after the point, halves to even ("8.960e+00").
inline std::to_chars_result ScientificChars(char* first, char* last, double value, int precision) {
  const std::size_t room = static_cast<std::size_t>(last - first);
  const std::string text = [&] {
    const int length = std::snprintf(nullptr, 0, "%.*e", precision, value);
    std::string out(static_cast<std::size_t>(length), '\0');
    std::snprintf(out.data(), out.size() + 1, "%.*e", precision, value);
    return out;
  }();
  if (text.size() > room) return {last, std::errc::value_too_large};
  std::memcpy(first, text.data(), text.size());
  return {first + text.size(), std::errc()};
}

namespace detail {

inline bool ReadsBackAs(const std::string& text, double value) {
  return std::strtod(text.c_str(), nullptr) == value;
}

// The scientific text one unit away in the last digit of `text` (a finite, non-negative printf %e
// text), upward for `step` +1 and downward for -1; empty when there is none (below 1e-n digits).
inline std::string NextInLastDigit(const std::string& text, int step) {
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  int exponent = std::atoi(text.c_str() + e + 1);
  std::uint64_t m = std::strtoull(digits.c_str(), nullptr, 10);
  std::uint64_t power = 1;  // 10^(digits - 1)
  for (std::size_t i = 1; i < digits.size(); ++i) power *= 10;
  if (step > 0) {
    ++m;
    if (m == power * 10) {  // 9.99e+00 -> 1.00e+01
      m = power;
      ++exponent;
    }
  } else {
    if (m == 0 || (m == 1 && power == 1)) return {};
    --m;
    if (m < power) {  // 1.00e+01 -> 9.9e+00: one digit fewer
      power /= 10;
      --exponent;
    }
  }
  std::string out = std::to_string(m);
  if (out.size() > 1) out.insert(1, ".");
  char tail[16];
  std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  return out + tail;
}

}  // namespace detail

// std::to_chars(first, last, value, chars_format::scientific): the shortest text that reads back as
// `value`, the nearest to it of those ("8.96e+00", "1e+22").
inline std::to_chars_result ShortestScientificChars(char* first, char* last, double value) {
  if (!std::isfinite(value) || value == 0.0) return ScientificChars(first, last, value, 0);
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  std::string found;
  for (int precision = 0; precision <= 16 && found.empty(); ++precision) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*e", precision, magnitude);
    if (detail::ReadsBackAs(text, magnitude)) {
      found = text;
      break;
    }
    // The nearest text of this length misses only where the range of numbers that read back as
    // `magnitude` is lopsided (next to a power of two); the one on the other side may still hit.
    const std::string other = detail::NextInLastDigit(text, std::strtod(text, nullptr) < magnitude ? +1 : -1);
    if (!other.empty() && detail::ReadsBackAs(other, magnitude)) found = other;
  }
  if (found.empty()) return ScientificChars(first, last, value, 16);
  if (negative) found.insert(0, "-");
  const std::size_t room = static_cast<std::size_t>(last - first);
  if (found.size() > room) return {last, std::errc::value_too_large};
  std::memcpy(first, found.data(), found.size());
  return {first + found.size(), std::errc()};
}

// std::from_chars(first, last, value) for decimal numbers: an optional "-", digits with an optional
// point, an optional exponent ("e", an optional sign, digits). Out of range (an overflow, or a
// non-zero number that reads as 0) leaves `value` as it is and says so.
inline std::from_chars_result DoubleFromChars(const char* first, const char* last, double& value) {
  std::string text;
  for (const char* p = first; p != last; ++p) {
    const char c = *p;
    const bool sign = c == '-' || (c == '+' && !text.empty());
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || sign)) break;
    text.push_back(c);
  }
  if (text.empty() || text.front() == '+') return {first, std::errc::invalid_argument};
  char* end = nullptr;
  errno = 0;
  const double read = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return {first, std::errc::invalid_argument};
  const char* ptr = first + (end - text.c_str());
  if (errno == ERANGE && (read == 0.0 || std::isinf(read))) return {ptr, std::errc::result_out_of_range};
  value = read;
  return {ptr, std::errc()};
}

}  // namespace emc::platform::web
