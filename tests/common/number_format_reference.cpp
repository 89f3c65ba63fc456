#include "common/number_format_reference.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/rounding.h"

namespace emc::common::reference {
namespace {

// A number as decimal digits: ±0.d1d2d3... × 10^pointPos. `digits` has no leading or trailing zeros;
// it is empty for zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  int pointPos = 0;
  // "INF" or "NAN" for a value that is not a finite number (never a result of the programs' formulas;
  // shown rather than hidden as a digit string should one ever occur).
  std::string_view special;
};

// Significant digits the numbers are carried with.
constexpr int kSignificantDigits = 16;
// Enough digits for the exact decimal expansion of any double (at most 767 significant digits).
constexpr int kExactPrecision = 780;

void StripTrailingZeros(Decimal& d) {
  const std::size_t last = d.digits.find_last_not_of('0');
  if (last == std::string::npos) {
    d.digits.clear();
    d.pointPos = 0;
  } else {
    d.digits.resize(last + 1);
  }
}

enum class Halves { ToEven, AwayFromZero };

// Keeps the first `keep` digits (keep may be 0 or negative: the rounding place lies before the first
// digit) and rounds what is cut off, exact halves as `halves` says.
void RoundDigits(Decimal& d, int keep, Halves halves) {
  const int size = static_cast<int>(d.digits.size());
  if (keep >= size) return;
  if (keep < 0) {  // the first digit cut off is a leading 0: rounds down to zero
    d.digits.clear();
    d.pointPos = 0;
    return;
  }
  const char first = d.digits[static_cast<std::size_t>(keep)];
  const bool beyondHalf = keep + 1 < size;  // digits are stripped, so anything after is non-zero
  const bool previousOdd = keep > 0 && (d.digits[static_cast<std::size_t>(keep - 1)] - '0') % 2 == 1;
  const bool up =
      first > '5' || (first == '5' && (beyondHalf || halves == Halves::AwayFromZero || previousOdd));
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
      d.digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++d.digits[static_cast<std::size_t>(i)];
    } else {  // carried into a new leading digit
      d.digits.insert(d.digits.begin(), '1');
      ++d.pointPos;
    }
  }
  StripTrailingZeros(d);
}

// Scientific text of a positive double: the shortest round-trip digits, or `precision` digits after
// the first one (correctly rounded from the exact value; exact when there are enough of them).
std::string ToChars(double magnitude, std::optional<int> precision) {
  std::array<char, kExactPrecision + 16> text{};
  const auto result = precision ? std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                                std::chars_format::scientific, *precision)
                                : std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                                std::chars_format::scientific);
  return std::string(text.data(), result.ptr);
}

// Reads "d.ddd...e±x" into the digits and point position of `d` (sign untouched).
void ParseScientific(Decimal& d, std::string_view chars) {
  const std::size_t e = chars.find('e');
  const std::size_t point = std::min(chars.find('.'), e);  // no point for a single digit
  d.digits.assign(chars.substr(0, point));
  if (point < e) d.digits.append(chars.substr(point + 1, e - point - 1));
  int exponent = 0;
  const std::string_view exponentText = chars.substr(e + (chars[e + 1] == '+' ? 2 : 1));
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  d.pointPos = exponent + 1;
  StripTrailingZeros(d);
}

Decimal ToDecimal(double value) {
  Decimal d;
  if (std::isnan(value)) {
    d.special = "NAN";
    return d;
  }
  d.negative = value < 0.0;
  if (std::isinf(value)) {
    d.special = "INF";
    return d;
  }
  if (value == 0.0) {
    d.negative = false;
    return d;
  }
  const double magnitude = std::fabs(value);
  // Whole numbers below 10^16 keep all their digits.
  if (magnitude < 1e16 && core::IntegerPart(magnitude) == magnitude) {
    ParseScientific(d, ToChars(magnitude, kSignificantDigits - 1));
    return d;
  }
  // The shortest digits that read back as the same double, when there are at most 16 of them: 8.96
  // (8.96000000000000085...) shows as 8.96, not as the 8.960000000000001 that rounding its exact
  // expansion would give, and 2.675 (2.67499999999999982...) keeps its digits for a picture.
  ParseScientific(d, ToChars(magnitude, std::nullopt));
  if (static_cast<int>(d.digits.size()) <= kSignificantDigits) return d;
  // Otherwise the exact expansion rounded to 16 digits, halves to even.
  ParseScientific(d, ToChars(magnitude, kExactPrecision));
  RoundDigits(d, kSignificantDigits, Halves::ToEven);
  return d;
}

Decimal ToDecimal(std::int64_t value) {
  Decimal d;
  if (value == 0) return d;
  d.negative = value < 0;
  // The magnitude as unsigned, so the most negative value has one too.
  std::uint64_t magnitude =
      d.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  while (magnitude > 0) {
    d.digits.insert(d.digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  }
  d.pointPos = static_cast<int>(d.digits.size());
  StripTrailingZeros(d);
  RoundDigits(d, kSignificantDigits, Halves::ToEven);
  return d;
}

// Digit `index` of the digit string counted from the first significant digit; zeros outside it.
char DigitAt(const Decimal& d, int index) {
  if (index < 0 || index >= static_cast<int>(d.digits.size())) return '0';
  return d.digits[static_cast<std::size_t>(index)];
}

// The digits before the point ("" when the magnitude is below 1).
std::string IntegerDigits(const Decimal& d) {
  std::string text;
  for (int i = 0; i < d.pointPos; ++i) text += DigitAt(d, i);
  return text;
}

std::string Plain(const Decimal& d) {
  std::string text = d.negative ? "-" : " ";
  const int size = static_cast<int>(d.digits.size());
  if (!d.special.empty()) {
    text += d.special;
  } else if (d.digits.empty()) {
    text += '0';
  } else if (d.pointPos >= 0 && d.pointPos <= kSignificantDigits) {
    // Fixed form: below 10^16 (all whole numbers there) and from 0.1 up.
    text += IntegerDigits(d);
    if (size > d.pointPos) {
      text += '.';
      text += d.digits.substr(static_cast<std::size_t>(d.pointPos));
    }
  } else {
    text += d.digits.front();
    if (size > 1) {
      text += '.';
      text += d.digits.substr(1);
    }
    const int exponent = d.pointPos - 1;
    const int magnitude = exponent < 0 ? -exponent : exponent;
    text += exponent < 0 ? "E-" : "E+";
    text += static_cast<char>('0' + magnitude / 100 % 10);
    text += static_cast<char>('0' + magnitude / 10 % 10);
    text += static_cast<char>('0' + magnitude % 10);
  }
  text += ' ';
  return text;
}

// Copies literal picture characters; "_" shows the character after it (a final "_" shows itself).
void AppendLiterals(std::string& out, std::string_view literals) {
  for (std::size_t i = 0; i < literals.size(); ++i) {
    if (literals[i] == '_' && i + 1 < literals.size()) ++i;
    out += literals[i];
  }
}

std::string Picture(std::string_view picture, const Decimal& number) {
  // Find the field: the first "#" (or "." followed by "#") that is not made literal by "_".
  std::size_t start = 0;
  while (start < picture.size()) {
    const char c = picture[start];
    if (c == '#' || (c == '.' && start + 1 < picture.size() && picture[start + 1] == '#')) break;
    start += (c == '_' && start + 1 < picture.size()) ? 2 : 1;
  }
  std::string out;
  AppendLiterals(out, picture.substr(0, start));
  if (start >= picture.size()) return out;

  std::size_t end = start;
  int before = 0;
  int after = 0;
  while (end < picture.size() && picture[end] == '#') ++end, ++before;
  const bool point = end + 1 < picture.size() && picture[end] == '.' && picture[end + 1] == '#';
  if (point) {
    ++end;
    while (end < picture.size() && picture[end] == '#') ++end, ++after;
  }

  Decimal rounded = number;
  RoundDigits(rounded, rounded.pointPos + after, Halves::AwayFromZero);
  const std::string integerDigits = IntegerDigits(rounded);
  const int sign = number.negative ? 1 : 0;
  const int needed = static_cast<int>(integerDigits.size()) + sign;
  if (needed > before || !number.special.empty()) {
    const std::string plain = Plain(number);
    out += '%';
    out += plain.front() == ' ' ? plain.substr(1) : plain;
  } else {
    // The lone 0 of a magnitude below 1 is shown where a position is left for it.
    const bool leadingZero = integerDigits.empty() && needed < before;
    out.append(static_cast<std::size_t>(before - needed - (leadingZero ? 1 : 0)), ' ');
    if (number.negative) out += '-';
    if (leadingZero) out += '0';
    out += integerDigits;
    if (point) {
      out += '.';
      for (int i = 0; i < after; ++i) out += DigitAt(rounded, rounded.pointPos + i);
    }
  }
  AppendLiterals(out, picture.substr(end));
  return out;
}

std::string WithoutTrailingBlank(std::string text) {
  text.pop_back();
  return text;
}

}  // namespace

std::string PlainNumber(double value) {
  return Plain(ToDecimal(value));
}
std::string PlainNumber(std::int64_t value) {
  return Plain(ToDecimal(value));
}
std::string NumberText(double value) {
  return WithoutTrailingBlank(PlainNumber(value));
}
std::string NumberText(std::int64_t value) {
  return WithoutTrailingBlank(PlainNumber(value));
}
std::string PictureNumber(std::string_view picture, double value) {
  return Picture(picture, ToDecimal(value));
}
std::string PictureNumber(std::string_view picture, std::int64_t value) {
  return Picture(picture, ToDecimal(value));
}

}  // namespace emc::common::reference
