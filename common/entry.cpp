#include "common/entry.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

namespace emc::common {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t SkipBlanks(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

}  // namespace

std::string TextEntry(std::string_view line) {
  std::string_view rest = line.substr(SkipBlanks(line));
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find(',')));
}

double NumericEntry(std::string_view line) {
  std::size_t i = SkipBlanks(line);
  // The number is copied in the form std::from_chars reads: no "+", exponent letter "e".
  std::string number;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    if (line[i] == '-') number += '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < line.size() && IsDigit(line[i])) {
    number += line[i++];
    ++digits;
  }
  if (i < line.size() && line[i] == '.') {
    number += line[i++];
    while (i < line.size() && IsDigit(line[i])) {
      number += line[i++];
      ++digits;
    }
  }
  if (digits == 0) return 0.0;
  if (i < line.size() && std::string_view("EeDd").find(line[i]) != std::string_view::npos) {
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < line.size() && (line[j] == '+' || line[j] == '-')) exponent += line[j++];
    const std::size_t firstDigit = j;
    while (j < line.size() && IsDigit(line[j])) exponent += line[j++];
    // An exponent letter without digits is not part of the number ("12E" reads as 12).
    if (j > firstDigit) number += exponent;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Out of range is either an overflow (no value a double can hold) or an underflow (a value
    // closer to 0 than the smallest double, which is 0 for every use here).
    return 0.0;
  }
  if (error != std::errc() || !std::isfinite(value)) return 0.0;
  return value;
}

}  // namespace emc::common
