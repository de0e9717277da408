#include "device/numtext.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdexcept>
#include <system_error>

#include "device/transaction.h"

namespace vorel2::numtext {
namespace {

// The "C" locale, created once; strtod_l and friends take it explicitly, so
// neither the global nor the thread's locale is consulted or changed.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

std::string ToChars(double value, std::chars_format format, int digits) {
  char buffer[512];  // a fixed double needs at most 309 digits before the point
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, digits);
  if (result.ec != std::errc()) {
    throw std::length_error("number text does not fit");
  }
  return std::string(buffer, result.ptr);
}

// The white space strtod skips in the "C" locale.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters strtod may look at while it reads a number of any form: digits,
// letters (hexadecimal digits, "x", "p", "e", "inf", "nan" and the characters of
// "nan(...)"), '_', '.', signs and parentheses. Whatever follows the first other
// character plays no part in the result.
constexpr bool MayBelongToNumber(char c) {
  return IsDigit(c) || IsLetter(c) || c == '_' || c == '.' || c == '+' || c == '-' || c == '(' ||
         c == ')';
}

// strtod_l / strtof_l on the number at the start of `text` (after the white
// space). They want a NUL-terminated text, and replies are views into larger
// buffers, so the characters that may belong to the number are copied first:
// onto the stack, or for an unusually long one into a string.
template <typename T, typename Fn>
std::size_t ConvertWithC(std::string_view text, std::size_t start, T& value, bool& rangeError,
                         Fn convert) {
  std::size_t stop = start;
  while (stop < text.size() && MayBelongToNumber(text[stop])) {
    ++stop;
  }
  const std::string_view number = text.substr(start, stop - start);
  char small[64];
  std::string large;
  const char* copy = small;
  if (number.size() < sizeof small) {
    number.copy(small, number.size());
    small[number.size()] = '\0';
  } else {
    large.assign(number);
    copy = large.c_str();
  }
  char* end = nullptr;
  errno = 0;
  const T parsed = convert(copy, &end, CLocale());
  rangeError = errno == ERANGE;
  const auto used = static_cast<std::size_t>(end - copy);
  if (used == 0) {
    return 0;
  }
  value = parsed;
  return start + used;
}

// True when the decimal digits before any exponent include one that is not 0.
bool HasNonzeroDigit(std::string_view number) {
  for (const char c : number) {
    if (c == 'e' || c == 'E') {
      break;
    }
    if (c >= '1' && c <= '9') {
      return true;
    }
  }
  return false;
}

// strtod in the "C" locale. Decimal numbers whose value is a normal number or
// a true zero are read by std::from_chars, which rounds the same way and needs
// no copy; strtod reports a range error for none of them. Everything else
// (hexadecimal, "inf", "nan", overflow, values at or below the smallest normal
// number, where strtod's range error depends on rounding details) goes through
// strtod_l itself.
template <typename T, typename Fn>
std::size_t ParseNumber(std::string_view text, T& value, bool& rangeError, Fn convert) {
  rangeError = false;
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) {
    ++i;
  }
  const std::size_t start = i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) {
    return 0;
  }
  const char first = text[i];
  const bool hex =
      first == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X');
  if (hex || IsLetter(first)) {
    return ConvertWithC(text, start, value, rangeError, convert);
  }
  if (!IsDigit(first) && first != '.') {
    // A second sign or a blank after the sign: no number (from_chars would take a '-').
    return 0;
  }

  const char* begin = text.data() + i;
  T magnitude{};
  const auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), magnitude,
                                         std::chars_format::general);
  if (ec == std::errc::invalid_argument) {
    return 0;  // "." or ".e1": no digits
  }
  const bool zero = ec == std::errc() && magnitude == T{0};
  if (ec != std::errc() ||
      (zero && HasNonzeroDigit(std::string_view(begin, static_cast<std::size_t>(ptr - begin)))) ||
      (!zero && !(magnitude > std::numeric_limits<T>::min()))) {
    return ConvertWithC(text, start, value, rangeError, convert);
  }
  value = negative ? -magnitude : magnitude;
  return static_cast<std::size_t>(ptr - text.data());
}

}  // namespace

std::string Fixed(double value, int digits) {
  return ToChars(value, std::chars_format::fixed, digits);
}

std::string Exponent(double value, int digits) {
  return ToChars(value, std::chars_format::scientific, digits);
}

std::size_t ParseDouble(std::string_view text, double& value, bool& rangeError) {
  return ParseNumber(text, value, rangeError, strtod_l);
}

std::size_t ParseFloat(std::string_view text, float& value, bool& rangeError) {
  return ParseNumber(text, value, rangeError, strtof_l);
}

namespace {

// The field without the spaces at its ends.
std::string_view WithoutSpaces(std::string_view field) {
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return field.substr(first, field.find_last_not_of(' ') - first + 1);
}

// Number of decimal digits at the start of `text` from `i` on.
std::size_t DigitsFrom(std::string_view text, std::size_t i) {
  std::size_t n = 0;
  while (i + n < text.size() && IsDigit(text[i + n])) {
    ++n;
  }
  return n;
}

// The number of a field that IsDecimalNumber accepted (spaces removed):
// nothing when it does not fit T. An underflow is no refusal: the value is
// what the number rounds to.
template <typename T, typename Parse>
std::optional<T> ParseWhole(std::string_view field, Parse parse) {
  const std::string_view number = WithoutSpaces(field);
  if (!IsDecimalNumber(number)) {
    return std::nullopt;
  }
  T value{};
  bool rangeError = false;
  if (parse(number, value, rangeError) != number.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// How much of a refused field a message quotes.
constexpr std::size_t kQuotedFieldBytes = 40;

}  // namespace

bool IsDecimalNumber(std::string_view field, bool integer) {
  const std::string_view text = WithoutSpaces(field);
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  const std::size_t whole = DigitsFrom(text, i);
  i += whole;
  if (integer) {
    return whole > 0 && i == text.size();
  }
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = DigitsFrom(text, i);
    i += fraction;
  }
  if (whole == 0 && fraction == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    const std::size_t exponent = DigitsFrom(text, i);
    if (exponent == 0) {
      return false;
    }
    i += exponent;
  }
  return i == text.size();
}

std::optional<double> ParseFinite(std::string_view field) {
  return ParseWhole<double>(field, ParseDouble);
}

std::optional<float> ParseFiniteFloat(std::string_view field) {
  return ParseWhole<float>(field, ParseFloat);
}

std::optional<std::int32_t> ParseInteger(std::string_view field) {
  const std::string_view number = WithoutSpaces(field);
  if (!IsDecimalNumber(number, true)) {
    return std::nullopt;
  }
  // from_chars takes a '-' but no '+'.
  const std::string_view digits = number.front() == '+' ? number.substr(1) : number;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

namespace {

// The powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// True when the double x lies exactly halfway between two neighbouring
// floats of the normal range: its 29 bits below the float's precision are a 1
// and 28 zeros. Only there can rounding the decimal number to the double and
// then to float differ from rounding it to float at once: every such
// halfway point is itself a double, so the decimal number and its double lie
// on the same side of each of them.
bool HalfwayBetweenFloats(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  constexpr std::uint64_t kBelowFloat = (std::uint64_t{1} << 29) - 1;
  return (bits & kBelowFloat) == (std::uint64_t{1} << 28);
}

}  // namespace

std::size_t ReadShortDecimal(std::string_view text, DoubleAndFloat& number) {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // The digits as one integer; beyond 19 of them it may wrap around, but
  // then the number is refused anyway.
  std::uint64_t digits = 0;
  const char* const wholeStart = p;
  for (; p < end && IsDigit(*p); ++p) {
    digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  std::size_t count = static_cast<std::size_t>(p - wholeStart);
  std::size_t fraction = 0;
  if (p < end && *p == '.') {
    ++p;
    const char* const fractionStart = p;
    for (; p < end && IsDigit(*p); ++p) {
      digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    fraction = static_cast<std::size_t>(p - fractionStart);
    count += fraction;
  }
  constexpr std::size_t kMostDigits = 19;  // fewer than 10^19 fits 64 bits
  constexpr std::uint64_t kExactIntegers = std::uint64_t{1} << 53;
  if (count == 0 || count > kMostDigits || digits > kExactIntegers ||
      fraction >= sizeof kExactPowersOfTen / sizeof kExactPowersOfTen[0]) {
    return 0;
  }
  // The value M / 10^F is the quotient of two doubles that hold M and 10^F
  // exactly, and the division rounds it once, to the nearest double, as the
  // conversion of the text does. It lies between 1e-22 and 2^53 (or is 0),
  // within the normal range of a float, where rounding it to float is what
  // the float conversion of the text gives unless it lies halfway between two
  // floats.
  const double magnitude = static_cast<double>(digits) / kExactPowersOfTen[fraction];
  if (HalfwayBetweenFloats(magnitude)) {
    return 0;
  }
  number.precise = negative ? -magnitude : magnitude;
  number.value = static_cast<float>(number.precise);
  return static_cast<std::size_t>(p - text.data());
}

std::optional<DoubleAndFloat> ParseFiniteDoubleAndFloat(std::string_view field) {
  const std::string_view text = WithoutSpaces(field);
  DoubleAndFloat number{};
  if (!text.empty() && ReadShortDecimal(text, number) == text.size()) {
    return number;
  }
  const std::optional<double> precise = ParseFinite(field);
  const std::optional<float> value = ParseFiniteFloat(field);
  if (!precise || !value) {
    return std::nullopt;
  }
  return DoubleAndFloat{*precise, *value};
}

std::string FieldProblem(std::string_view what, std::string_view field, bool integer) {
  const char* problem = IsDecimalNumber(field, integer) ? " is out of range: '" : " is not a number: '";
  return std::string(what) + problem + EscapeBytes(field, kQuotedFieldBytes) + "'";
}

}  // namespace vorel2::numtext
