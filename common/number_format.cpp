#include "common/number_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/rounding.h"

namespace emc::common {
namespace {

// Significant digits the numbers are carried with.
constexpr int kSignificantDigits = 16;
// Enough digits for the exact decimal expansion of any double (at most 767 significant digits).
constexpr int kExactPrecision = 780;

// The digits as a whole number, laid out in a small buffer.

// A number as ±0.d1d2...dcount × 10^pointPos, the digits held as the whole number d1d2...dcount
// (trailing zeros allowed); count 0 for zero. `special` is "INF" or "NAN" for a value that is not a
// finite number (never a result of the programs' formulas; shown rather than hidden as digits should
// one ever occur).
struct Digits {
  bool negative = false;
  std::uint64_t value = 0;
  int count = 0;
  int pointPos = 0;
  std::string_view special;
};

constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t p = 1;
  for (std::uint64_t& power : powers) {
    power = p;
    p *= 10;
  }
  return powers;
}();

// 5^k up to 5^23 (below 2^54), so 53-bit mantissa times 5^k stays within 128 bits.
constexpr std::array<std::uint64_t, 24> kPowersOfFive = [] {
  std::array<std::uint64_t, 24> powers{};
  std::uint64_t p = 1;
  for (std::uint64_t& power : powers) {
    power = p;
    p *= 5;
  }
  return powers;
}();

// 128-bit products of a mantissa and a power of five (a GCC and Clang extension).
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kTenTo15 = 1'000'000'000'000'000;
constexpr std::uint64_t kTenTo16 = 10'000'000'000'000'000;

// Decimal digits of a positive whole number.
int DigitCount(std::uint64_t value) {
  const int guess =
      (static_cast<int>(std::bit_width(value)) * 1233) >> 12;  // floor(log10(2^bits)), at most 19
  return guess + 1 - (value < kPowersOfTen[static_cast<std::size_t>(guess)] ? 1 : 0);
}

void DropTrailingZeros(Digits& d) {
  if (d.value == 0) return;
  while (d.value % 100'000'000 == 0) d.value /= 100'000'000, d.count -= 8;
  if (d.value % 10'000 == 0) d.value /= 10'000, d.count -= 4;
  if (d.value % 100 == 0) d.value /= 100, d.count -= 2;
  if (d.value % 10 == 0) d.value /= 10, d.count -= 1;
}

// The digits ToDecimal gives, for the doubles this route can decide (false for the rest): zero, whole
// numbers below 10^16 and all others from about 10^-8 up to 10^16.
//
// The value is scaled exactly, x = |value| × 10^k = mantissa × 5^k / 2^shift, with k chosen so that
// 10^15 <= x < 10^16. A text reads back as the value when it lies within the value's rounding interval
// (half the gap to each neighbouring double). Any text of at most 15 digits in that interval lies
// within 2^-53 of the value, so within 0.11 of x/10, and is the whole number nearest to m/10, m being
// the 16-digit integer nearest to x. Of the 16-digit texts the shortest form takes the one nearest to
// the value that reads back: m, or else its neighbour on the other side of x. When neither does, the
// digits are m, x rounded with halves to even.
bool FastDigits(double value, Digits& d) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  d.negative = (bits >> 63) != 0;
  if (value == 0.0) {
    d = Digits{};
    return true;
  }
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int exponent2 = biased - 1075;  // |value| = mantissa × 2^exponent2 for a normal number
  if (exponent2 >= 0) return false;     // from 2^53 up (and infinities, NaN): 10^16 is not far
  if (exponent2 > -53 && (mantissa & ((std::uint64_t{1} << -exponent2) - 1)) == 0) {
    // Whole: all its digits.
    d.value = mantissa >> -exponent2;
    d.count = DigitCount(d.value);
    d.pointPos = d.count;
    return true;
  }

  // floor(log10(2^(biased - 1023))) is floor(log10 |value|) or one less. Below 10^-8 (and for
  // subnormal numbers) k would leave the table.
  int k = 15 - (((biased - 1023) * 78913) >> 18);
  if (k > 23 || biased == 0) return false;
  Wide product = static_cast<Wide>(mantissa) * kPowersOfFive[static_cast<std::size_t>(k)];
  int shift = -(exponent2 + k);  // from 1 (values near 10^16) up to 57 (near 10^-8)
  std::uint64_t whole = static_cast<std::uint64_t>(product >> shift);
  if (whole >= kTenTo16) {
    --k;
    product = static_cast<Wide>(mantissa) * kPowersOfFive[static_cast<std::size_t>(k)];
    ++shift;
    whole = static_cast<std::uint64_t>(product >> shift);
  }
  if (shift < 1 || shift > 59) return false;  // not reached

  // From here on in units of 2^-(shift + 2): the fraction of x, and the half gaps to the neighbouring
  // doubles (the lower one is half as wide at a power of two). The ends of the interval are odd
  // multiples of a unit or two, never whole numbers, so no candidate lies on one.
  const std::uint64_t unitsPerOne = std::uint64_t{1} << (shift + 2);
  const std::uint64_t fraction = (static_cast<std::uint64_t>(product) & ((std::uint64_t{1} << shift) - 1))
                                 << 2;
  const std::uint64_t upperGap = kPowersOfFive[static_cast<std::size_t>(k)] << 1;
  const std::uint64_t lowerGap = mantissa == (std::uint64_t{1} << 52) ? upperGap >> 1 : upperGap;
  // Whether the whole number whole + offset reads back as the value (|offset| <= 6).
  const auto readsBack = [&](std::int64_t offset) {
    if (offset <= 0) return static_cast<std::uint64_t>(-offset) * unitsPerOne + fraction < lowerGap;
    return static_cast<std::uint64_t>(offset) * unitsPerOne - fraction < upperGap;
  };

  const std::uint64_t half = unitsPerOne >> 1;
  const bool up = fraction > half || (fraction == half && (whole & 1) == 1);
  const std::uint64_t nearest = whole + (up ? 1 : 0);

  const std::uint64_t nearest15 = (nearest + 5) / 10;
  if (readsBack(static_cast<std::int64_t>(nearest15 * 10 - whole))) {
    d.value = nearest15;
    d.count = nearest15 == kTenTo15 ? 16 : 15;
    d.pointPos = d.count - (k - 1);
    return true;
  }
  d.count = 16;
  d.pointPos = 16 - k;
  // The nearest 16 digits when they read back; else the other side of x when that does; else the
  // nearest again as the fallback (hence the repeated branch).
  if (nearest < kTenTo16 && readsBack(up ? 1 : 0)) {  // NOLINT(bugprone-branch-clone)
    d.value = nearest;
  } else if (fraction != 0 && (up ? whole >= kTenTo15 : nearest + 1 < kTenTo16) && readsBack(up ? 0 : 1)) {
    d.value = up ? whole : whole + 1;  // the other side of x
  } else if (nearest < kTenTo16) {
    d.value = nearest;
  } else {  // rounded up to 10^16
    d.value = kTenTo15;
    d.pointPos = 17 - k;
  }
  return true;
}

// The digits of a 64-bit integer below 10^16 in magnitude (false for the rest, which are rounded).
bool FastDigits(std::int64_t value, Digits& d) {
  d.negative = value < 0;
  const std::uint64_t magnitude =
      d.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude >= kTenTo16) return false;
  d.value = magnitude;
  d.count = magnitude == 0 ? 0 : DigitCount(magnitude);
  d.pointPos = d.count;
  return true;
}

// The digits of the numbers the fast route leaves (from 2^53 up, below about 10^-8, subnormal, not
// finite): whole numbers below 10^16 all their digits; others the shortest digits that read back as
// the value when there are at most 16 of them, else the exact expansion rounded to 16 digits, halves to
// even (std::to_chars gives both).
Digits GeneralDigits(double value) {
  Digits d;
  if (std::isnan(value)) {
    d.special = "NAN";
    return d;
  }
  d.negative = value < 0.0;
  if (std::isinf(value)) {
    d.special = "INF";
    return d;
  }
  const double magnitude = std::fabs(value);
  std::array<char, kExactPrecision + 16> text{};
  char* const first = text.data();
  char* const last = text.data() + text.size();
  const bool whole = magnitude < 1e16 && core::IntegerPart(magnitude) == magnitude;
  char* end =
      whole ? std::to_chars(first, last, magnitude, std::chars_format::scientific, kSignificantDigits - 1).ptr
            : std::to_chars(first, last, magnitude, std::chars_format::scientific).ptr;
  // "d.ddd...e±x": the digits, then the exponent.
  auto read = [&] {
    const char* e = std::find(static_cast<const char*>(first), static_cast<const char*>(end), 'e');
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    d.pointPos = exponent + 1;
    std::string_view digits(first, static_cast<std::size_t>(e - first));
    return digits;
  };
  std::string_view digits = read();
  auto significant = [](std::string_view chars) {
    return static_cast<int>(chars.size()) - (chars.size() > 1 ? 1 : 0);  // without the point
  };
  if (significant(digits) > kSignificantDigits) {
    end = std::to_chars(first, last, magnitude, std::chars_format::scientific, kExactPrecision).ptr;
    digits = read();
  }
  // The first 16 digits, rounded half to even by the rest.
  d.value = 0;
  d.count = 0;
  bool beyond = false;
  int next = -1;
  for (const char c : digits) {
    if (c == '.') continue;
    if (d.count < kSignificantDigits) {
      d.value = d.value * 10 + static_cast<std::uint64_t>(c - '0');
      ++d.count;
    } else if (next < 0) {
      next = c - '0';
    } else if (c != '0') {
      beyond = true;
    }
  }
  if (next > 5 || (next == 5 && (beyond || (d.value & 1) == 1))) {
    ++d.value;
    if (d.value == kTenTo16) {
      d.value = kTenTo15;
      ++d.pointPos;
    }
  }
  return d;
}

// A 64-bit integer from 10^16 up in magnitude: rounded to 16 digits, halves to even.
Digits GeneralDigits(std::int64_t value) {
  Digits d;
  d.negative = value < 0;
  std::uint64_t magnitude =
      d.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const int count = DigitCount(magnitude);
  const std::uint64_t cut = kPowersOfTen[static_cast<std::size_t>(count - kSignificantDigits)];
  std::uint64_t kept = magnitude / cut;
  const std::uint64_t rest = magnitude % cut;
  if (rest > cut / 2 || (rest == cut / 2 && (kept & 1) == 1)) ++kept;
  d.pointPos = count;
  d.count = kSignificantDigits;
  if (kept == kTenTo16) {
    kept = kTenTo15;
    ++d.pointPos;
  }
  d.value = kept;
  return d;
}

template <typename Number>
Digits AllDigits(Number value) {
  Digits d;
  if (FastDigits(value, d)) return d;
  return GeneralDigits(value);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the last `count` decimal digits of `value` (with leading zeros) at `out`; returns the end.
char* PutDigits(char* out, std::uint64_t value, int count) {
  char* const end = out + count;
  char* p = end;
  for (; count >= 2; count -= 2) {
    const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
    value /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + pair, 2);
  }
  if (count == 1) p[-1] = static_cast<char>('0' + value % 10);
  return end;
}

char* PutZeros(char* out, int count) {
  for (int i = 0; i < count; ++i) *out++ = '0';
  return out;
}

// Room for any plain text: sign, 16 digits, point, "E+308", blank.
constexpr std::size_t kPlainRoom = 32;

// Plain's layout of `d` (trailing zeros dropped) at `out`, with or without the sign position and the
// trailing blank; returns the end.
char* PutPlain(char* out, const Digits& d, bool signBlank, bool trailingBlank) {
  if (d.negative) {
    *out++ = '-';
  } else if (signBlank) {
    *out++ = ' ';
  }
  if (!d.special.empty()) {
    out = std::copy(d.special.begin(), d.special.end(), out);
  } else if (d.count == 0) {
    *out++ = '0';
  } else if (d.pointPos >= 0 && d.pointPos <= kSignificantDigits) {
    if (d.pointPos >= d.count) {
      out = PutDigits(out, d.value, d.count);
      out = PutZeros(out, d.pointPos - d.count);
    } else {
      const int fraction = d.count - d.pointPos;
      out[d.pointPos] = '.';
      PutDigits(out + d.pointPos + 1, d.value, fraction);
      PutDigits(out, d.value / kPowersOfTen[static_cast<std::size_t>(fraction)], d.pointPos);
      out += d.count + 1;
    }
  } else {
    out[0] = static_cast<char>('0' + d.value / kPowersOfTen[static_cast<std::size_t>(d.count - 1)]);
    ++out;
    if (d.count > 1) {
      *out++ = '.';
      out = PutDigits(out, d.value, d.count - 1);
    }
    const int exponent = d.pointPos - 1;
    *out++ = 'E';
    *out++ = exponent < 0 ? '-' : '+';
    out = PutDigits(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent), 3);
  }
  if (trailingBlank) *out++ = ' ';
  return out;
}

std::string FastPlain(Digits d, bool trailingBlank) {
  DropTrailingZeros(d);
  char text[kPlainRoom];
  const char* const end = PutPlain(text, d, true, trailingBlank);
  return std::string(text, static_cast<std::size_t>(end - text));
}

char* PutLiterals(char* out, const char* from, const char* to) {
  for (; from < to; ++from) {
    if (*from == '_' && from + 1 < to) ++from;
    *out++ = *from;
  }
  return out;
}

// Pictures up to this length are laid out in a buffer on the stack.
constexpr std::size_t kPictureRoom = 96;

// The magnitude rounded half away from zero to `after` places as a whole number, decided from the
// binary value where that gives what rounding the decimal digits gives (false elsewhere). The digits
// lie within 5×10^-16 of the value relative to it (the shortest ones within half a gap between
// doubles, 16 rounded ones within half a unit of their last place), so they round the same way
// wherever x = |value| × 10^after is more than x × 2^-50 away from the next half.
bool RoundedFromBinary(double value, int after, std::uint64_t& rounded) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0x7ff) return false;
  const std::uint64_t fractionBits = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t mantissa = biased == 0 ? fractionBits : fractionBits | (std::uint64_t{1} << 52);
  if (mantissa == 0) {
    rounded = 0;
    return true;
  }
  // x = product / 2^shift exactly.
  const Wide product = static_cast<Wide>(mantissa) * kPowersOfFive[static_cast<std::size_t>(after)];
  const int shift = (biased == 0 ? 1074 : 1075 - biased) - after;
  if (shift <= 0) {  // x is whole; a half is 0.5 away
    if (shift < -8) return false;
    const Wide x = product << -shift;
    if (x >= static_cast<Wide>(1) << 49) return false;
    rounded = static_cast<std::uint64_t>(x);
    return true;
  }
  if (shift >= 110) {  // x below 1/8
    rounded = 0;
    return true;
  }
  const Wide whole = product >> shift;
  if (whole >= static_cast<Wide>(1) << 62) return false;
  const Wide half = static_cast<Wide>(1) << (shift - 1);
  const Wide rest = product & ((half << 1) - 1);
  const Wide distance = rest > half ? rest - half : half - rest;
  if (distance <= product >> 50) return false;
  rounded = static_cast<std::uint64_t>(whole) + (rest > half ? 1 : 0);
  return true;
}

// A whole number below 10^16 has all its digits: the rounding is a scaling.
bool RoundedFromBinary(std::int64_t value, int after, std::uint64_t& rounded) {
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude >= kTenTo16 ||
      magnitude > (std::uint64_t{1} << 62) / kPowersOfTen[static_cast<std::size_t>(after)]) {
    return false;
  }
  rounded = magnitude * kPowersOfTen[static_cast<std::size_t>(after)];
  return true;
}

// The digits rounded half away from zero to `after` places as a whole number (false when that would
// not fit 64 bits).
bool RoundedFromDigits(const Digits& d, int after, std::uint64_t& rounded) {
  const int keep = d.pointPos + after;
  if (keep > 19) return false;
  if (keep >= d.count) {
    rounded = d.value * kPowersOfTen[static_cast<std::size_t>(keep - d.count)];
  } else if (keep >= 0) {
    const std::uint64_t cut = kPowersOfTen[static_cast<std::size_t>(d.count - keep)];
    rounded = d.value / cut + (d.value % cut >= cut / 2 ? 1 : 0);
  } else {
    rounded = 0;
  }
  return true;
}

// The end of the run of "#" from `p` on (first <= p <= last), eight characters at a time where the
// picture has eight.
[[gnu::always_inline]] inline const char* EndOfRun(const char* first, const char* p, const char* last) {
  if (last - first < 8) {
    while (p < last && *p == '#') ++p;
    return p;
  }
  while (true) {
    const std::size_t remaining = static_cast<std::size_t>(last - p);
    std::uint64_t word = 0;  // characters p[0], p[1], ... from the lowest byte up
    if (remaining >= 8) {
      std::memcpy(&word, p, 8);
    } else {  // the picture's last eight characters, those before p shifted out
      std::memcpy(&word, last - 8, 8);
      word = remaining == 0 ? 0 : word >> (8 * (8 - remaining));
    }
    const std::uint64_t other = word ^ 0x2323'2323'2323'2323;  // zero bytes for "#"
    if (other != 0 || remaining <= 8) {
      return p + std::min<std::size_t>(remaining, static_cast<std::size_t>(std::countr_zero(other) / 8));
    }
    p += 8;
  }
}

// Room beyond the picture's own length: "%" and the plain text, and 8 blanks written at a time.
constexpr std::size_t kPictureExtraRoom = kPlainRoom + 8;

// Digit `index` of `d`, counted from its first significant digit; 0 outside its digits.
char DigitAt(const Digits& d, int index) {
  if (index < 0 || index >= d.count) return '0';
  return static_cast<char>('0' + d.value / kPowersOfTen[static_cast<std::size_t>(d.count - 1 - index)] % 10);
}

// The digits rounded half away from zero to their first `keep` digits (none when keep is negative).
Digits RoundedDigits(Digits d, int keep) {
  if (keep >= d.count) return d;
  if (keep < 0) return Digits{d.negative, 0, 0, 0, {}};
  const std::uint64_t cut = kPowersOfTen[static_cast<std::size_t>(d.count - keep)];
  d.value = d.value / cut + (d.value % cut >= cut / 2 ? 1 : 0);
  d.count = keep;
  if (d.value == kPowersOfTen[static_cast<std::size_t>(keep)]) {  // carried into a new leading digit
    d.value = 1;
    d.count = 1;
    ++d.pointPos;
  }
  return d;
}

// Picture's text of `value` at `text`, which has room for the picture and kPictureExtraRoom more;
// returns its end.
template <typename Number>
char* PutPicture(char* text, std::string_view picture, Number value) {
  const char* const first = picture.data();
  const char* const last = first + picture.size();
  // The field: the first "#" (or "." followed by "#") that is not made literal by "_".
  const char* start = first;
  while (start < last) {
    const char c = *start;
    if (c == '#' || (c == '.' && start + 1 < last && start[1] == '#')) break;
    start += (c == '_' && start + 1 < last) ? 2 : 1;
  }
  char* out = PutLiterals(text, first, start);
  const char* end = start;
  if (start < last) {
    end = EndOfRun(first, end, last);
    const int before = static_cast<int>(end - start);
    const bool point = end + 1 < last && end[0] == '.' && end[1] == '#';
    int after = 0;
    if (point) {
      const char* const fractionStart = ++end;
      end = EndOfRun(first, end, last);
      after = static_cast<int>(end - fractionStart);
    }

    const bool negative = value < 0;  // not -0.0, which shows as 0
    const int sign = negative ? 1 : 0;
    // The rounded magnitude as a whole number of 10^-after, from the binary value or from the digits;
    // failing both (more than 19 digits in all), the rounded digits themselves.
    Digits d;
    bool overflow = false;
    bool whole = after <= 19;
    std::uint64_t rounded = 0;
    Digits digits;
    if (!whole || !RoundedFromBinary(value, after, rounded)) {
      d = AllDigits(value);
      overflow = !d.special.empty() || d.pointPos + sign > before;  // rounding never removes digits
      if (!overflow) {
        whole = whole && RoundedFromDigits(d, after, rounded);
        if (!whole) digits = RoundedDigits(d, d.pointPos + after);
      }
    }
    std::uint64_t integerPart = 0;
    int integerCount = 0;
    if (!overflow) {
      if (whole) {
        integerPart = rounded / kPowersOfTen[static_cast<std::size_t>(after)];
        integerCount = integerPart == 0 ? 0 : DigitCount(integerPart);
      } else {
        integerCount = digits.count == 0 ? 0 : std::max(digits.pointPos, 0);
      }
      overflow = integerCount + sign > before;
    }

    if (overflow) {
      if (d.count == 0 && d.special.empty()) d = AllDigits(value);
      DropTrailingZeros(d);
      *out++ = '%';
      out = PutPlain(out, d, false, true);
    } else {
      const int needed = integerCount + sign;
      const bool leadingZero = integerCount == 0 && needed < before;
      const int blanks = before - needed - (leadingZero ? 1 : 0);
      // Blanks in steps of eight into a buffer with room to spare; not a C string.
      for (int i = 0; i < blanks; i += 8)
        std::memcpy(out + i, "        ", 8);  // NOLINT(bugprone-not-null-terminated-result)
      out += blanks;
      if (negative) *out++ = '-';
      if (leadingZero) *out++ = '0';
      if (whole) {
        out = PutDigits(out, integerPart, integerCount);
        if (point) {
          *out++ = '.';
          out = PutDigits(out, rounded - integerPart * kPowersOfTen[static_cast<std::size_t>(after)], after);
        }
      } else {
        for (int i = 0; i < integerCount; ++i) *out++ = DigitAt(digits, i);
        if (point) {
          *out++ = '.';
          for (int i = 0; i < after; ++i) *out++ = DigitAt(digits, digits.pointPos + i);
        }
      }
    }
  }
  return PutLiterals(out, end, last);
}

template <typename Number>
std::string Picture(std::string_view picture, Number value) {
  if (picture.size() <= kPictureRoom) {
    char text[kPictureRoom + kPictureExtraRoom];
    const char* const end = PutPicture(text, picture, value);
    return std::string(text, static_cast<std::size_t>(end - text));
  }
  std::string text(picture.size() + kPictureExtraRoom, ' ');
  text.resize(static_cast<std::size_t>(PutPicture(text.data(), picture, value) - text.data()));
  return text;
}

}  // namespace

std::string PlainNumber(double value) {
  return FastPlain(AllDigits(value), true);
}
std::string PlainNumber(std::int64_t value) {
  return FastPlain(AllDigits(value), true);
}

std::string NumberText(double value) {
  return FastPlain(AllDigits(value), false);
}
std::string NumberText(std::int64_t value) {
  return FastPlain(AllDigits(value), false);
}

std::string PictureNumber(std::string_view picture, double value) {
  return Picture(picture, value);
}
std::string PictureNumber(std::string_view picture, std::int64_t value) {
  return Picture(picture, value);
}

PictureField::PictureField(std::string_view picture) : picture_(picture) {
  const std::size_t integerEnd = std::min(picture.find_first_not_of('#'), picture.size());
  std::size_t fieldEnd = integerEnd;
  if (integerEnd < picture.size() && picture[integerEnd] == '.') {
    fieldEnd = std::min(picture.find_first_not_of('#', integerEnd + 1), picture.size());
    if (fieldEnd == integerEnd + 1) return;  // a point without decimals: left to PictureNumber
  }
  integerPlaces_ = static_cast<int>(integerEnd);
  decimalPlaces_ = fieldEnd > integerEnd ? static_cast<int>(fieldEnd - integerEnd - 1) : 0;
  if (integerPlaces_ < 1 || integerPlaces_ > 9 || decimalPlaces_ > 6 ||
      picture.find('#', fieldEnd) != std::string_view::npos) {
    return;
  }
  // The tail as PictureNumber shows it ("_%" gives "%"), after the field of a zero.
  const std::string zero = PictureNumber(picture, 0.0);
  const std::size_t fieldWidth = fieldEnd;
  if (zero.size() < fieldWidth) return;
  tail_ = zero.substr(fieldWidth);
  fieldWidth_ = fieldWidth;
  for (int i = 0; i < decimalPlaces_; ++i) scale_ *= 10;
  simple_ = true;
}

const std::string& PictureField::Text(double value) {
  // value * 10^q is within a few units in its last place of the exact q-place shift of the number's
  // 16 significant digits; a fraction further than the margin from a half rounds the same either way.
  // Zero is 0 places exactly (-0 shows as 0 too).
  const double shifted = value * scale_;
  if (simple_ && value >= 0 && shifted < 1e9) {
    // Below 10^9 the integer part is exact in 64 bits, and for a positive number it is the floor.
    const auto whole = static_cast<std::int64_t>(shifted);
    const double fraction = shifted - static_cast<double>(whole);
    const double margin = 1e-9 + shifted * 1e-12;
    if (std::fabs(fraction - 0.5) > margin) {
      const std::int64_t places = whole + (fraction > 0.5 ? 1 : 0);
      if (places == shown_) return text_;
      // Right to left in the kept text (the field, then the tail): the decimals two at a time, the
      // point, the integer digits, blanks up to the field's start.
      if (shown_ < 0) {
        text_.assign(fieldWidth_, ' ');
        text_ += tail_;
      }
      char* const field = text_.data();
      char* at = field + fieldWidth_;
      auto rest = static_cast<std::uint64_t>(places);
      int decimals = decimalPlaces_;
      for (; decimals >= 2; decimals -= 2, rest /= 100) {
        at -= 2;
        std::memcpy(at, kDigitPairs + static_cast<std::size_t>(rest % 100) * 2, 2);
      }
      if (decimals == 1) {
        *--at = static_cast<char>('0' + rest % 10);
        rest /= 10;
      }
      if (decimalPlaces_ > 0) *--at = '.';
      do {
        *--at = static_cast<char>('0' + rest % 10);
        rest /= 10;
      } while (rest > 0 && at > field);
      if (rest == 0) {
        while (at > field) *--at = ' ';
        shown_ = places;
        return text_;
      }
    }
  }
  text_ = PictureNumber(picture_, value);
  shown_ = -1;
  return text_;
}

const std::string& CountField::Text(std::int64_t value) {
  if (made_ && value == shown_) return text_;
  // A count from 0 up to 10^15 shows all its digits between the sign position and the trailing blank
  // (" 9805 "): one more is a carry through them, unless they are all nines.
  constexpr std::int64_t kPlainDigitsBelow = 1'000'000'000'000'000;
  if (made_ && shown_ >= 0 && shown_ < kPlainDigitsBelow && value == shown_ + 1) {
    char* digit = text_.data() + text_.size() - 2;
    while (*digit == '9') *digit-- = '0';
    if (*digit != ' ') {
      ++*digit;
      shown_ = value;
      return text_;
    }
  }
  text_ = PlainNumber(value);
  shown_ = value;
  made_ = true;
  return text_;
}

}  // namespace emc::common
