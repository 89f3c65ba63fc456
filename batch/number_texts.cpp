/*
 * Turns a double into text in three ways, each through a 32-character stack buffer that is long
 * enough for the longest text its format gives, such as -1.7976931348623157e+308 with its 24
 * characters.
 */
#include "batch/number_texts.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <system_error>

namespace emc::batch {

std::string Shortest(double value) {
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  // Keeps a defined text if the conversion should fail.
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

std::string SeventeenDigits(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string SixDigits(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

}  // namespace emc::batch
