// The parsers of numtext against the C library they stand in for: strtod_l and
// strtof_l in the "C" locale, and strtol in base 10 for ParseInteger. Every input is
// handed over as a view into a longer buffer, so reading past the view's end
// shows up as a difference.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <locale.h>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "device/numtext.h"

namespace vorel2::numtext {
namespace {

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

template <typename T>
struct Outcome {
  std::size_t consumed = 0;
  T value{};
  bool rangeError = false;
};

template <typename T>
Outcome<T> Reference(const std::string& text) {
  Outcome<T> outcome;
  char* end = nullptr;
  errno = 0;
  if constexpr (std::is_same_v<T, double>) {
    outcome.value = strtod_l(text.c_str(), &end, CLocale());
  } else {
    outcome.value = strtof_l(text.c_str(), &end, CLocale());
  }
  outcome.rangeError = errno == ERANGE;
  outcome.consumed = static_cast<std::size_t>(end - text.c_str());
  return outcome;
}

// The text as a view into a buffer that goes on with characters that would
// extend any number (digits, an exponent) and has no NUL after the view.
template <typename T>
Outcome<T> Parsed(const std::string& text, T sentinel) {
  const std::string buffer = text + "5e5";
  const std::string_view view(buffer.data(), text.size());
  Outcome<T> outcome;
  outcome.value = sentinel;
  if constexpr (std::is_same_v<T, double>) {
    outcome.consumed = ParseDouble(view, outcome.value, outcome.rangeError);
  } else {
    outcome.consumed = ParseFloat(view, outcome.value, outcome.rangeError);
  }
  return outcome;
}

template <typename T>
std::string Bits(T value) {
  using Word = std::conditional_t<std::is_same_v<T, double>, std::uint64_t, std::uint32_t>;
  Word word = 0;
  std::memcpy(&word, &value, sizeof word);
  char hex[32] = {};
  std::to_chars(hex, hex + sizeof hex - 1, word, 16);
  return hex;
}

// Same characters consumed, same range error, and the same value bit for bit
// (NaN payloads and the sign of zero included); untouched when nothing was read.
template <typename T>
void ExpectSameAsC(const std::string& text) {
  SCOPED_TRACE(::testing::Message() << (std::is_same_v<T, double> ? "double" : "float") << " \""
                                    << text << "\"");
  const T sentinel = static_cast<T>(-7.25);
  const Outcome<T> expected = Reference<T>(text);
  const Outcome<T> actual = Parsed<T>(text, sentinel);
  EXPECT_EQ(actual.consumed, expected.consumed);
  EXPECT_EQ(actual.rangeError, expected.rangeError);
  EXPECT_EQ(Bits(actual.value), Bits(expected.consumed > 0 ? expected.value : sentinel));
}

// ParseInteger against strtol in base 10 and the range of int32: a whole field
// (spaces at its ends aside, no other white space) that strtol reads to its
// end without a range error gives the same value; any other gives none.
std::string IntegerOutcome(const std::string& text, bool reference) {
  if (!reference) {
    const std::string buffer = text + "99";
    const std::optional<std::int32_t> parsed =
        ParseInteger(std::string_view(buffer.data(), text.size()));
    return parsed ? std::to_string(*parsed) : "none";
  }
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return "none";
  }
  const std::string field = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (std::isspace(static_cast<unsigned char>(field[0])) != 0) {
    return "none";  // strtol would skip it; a field may not hold it
  }
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(field.c_str(), &end, 10);
  if (end != field.c_str() + field.size() || errno == ERANGE || parsed < INT32_MIN ||
      parsed > INT32_MAX) {
    return "none";
  }
  return std::to_string(parsed);
}

void ExpectAllSameAsC(const std::string& text) {
  ExpectSameAsC<double>(text);
  ExpectSameAsC<float>(text);
  EXPECT_EQ(IntegerOutcome(text, false), IntegerOutcome(text, true))
      << "ParseInteger \"" << text << "\"";
}

const char* const kTrickyTexts[] = {
    // Plain numbers, signs, white space and what ends a number.
    "0", "-0", "+0", "0.0", "-0.000e-999", "0e999999999", "1", "-1", "+1.5", "  .5", "\t\n\v\f\r 7",
    "5.", ".", "-.", "+.e1", ".e1", "1e", "1e+", "1e-", "1E5", "1e+05", "1.5E-3x", "1,5", "1.2.3",
    "--1", "+-1", "-+1", "- 1", "+", "-", "", " ", "e5", "1e5e5", "123.4567", "00000000000001.25",
    "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999999999999",
    "-99999999999999999999", "0012", "12abc", " +0x10",
    // Overflow and underflow of both types.
    "1e400", "-1e400", "1e-310", "-1e-310", "1e-400", "-1e-400", "1e39", "-1e39", "1e-39", "1e-46",
    "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
    "2.2250738585072014e-308", "2.2250738585072011e-308", "2.2250738585072012e-308",
    "4.9406564584124654e-324", "2.4703282292062328e-324", "2.4703282292062327e-324",
    "3.4028234663852886e38", "3.4028235677973366e38", "3.4028235677973367e38",
    "1.1754943508222875e-38", "1.1754942807573643e-38", "1.1754942807573642e-38",
    "1.401298464324817e-45", "7.006492321624085e-46", "7.006492321624087e-46",
    "1e-99999999999999999999", "1e99999999999999999999", "0.0000000000000000000000000001e-300",
    // More digits than a double holds: rounding needs all of them.
    "9007199254740993", "9007199254740993.0000000000000000000000000000001",
    "0.1000000000000000055511151231257827021181583404541015625",
    "0.1000000000000000055511151231257827021181583404541015624",
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977"
    "5872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548458"
    "1772229012406679398512063497542713006097624051300934779271768069312011110004720003690493541052"
    "6480960",
    // Infinity and NaN, in any case, cut short or with more after them.
    "inf", "INF", "-Inf", "infinity", "INFINITY", "-infinity", "infinit", "infinityx", "in", "i",
    "nan", "NaN", "-nan", "+NAN", "nanx", "na", "nan(", "nan()", "nan(123)", "nan(0x7f)",
    "nan(abc_9)", "nan(1.5)", "nan(12", "-nan(ff)x",
    // Hexadecimal forms.
    "0x", "0X", "-0x", "0xg", "0x.", "0x.p1", "0x1", "0x1.8p3", "0X1.8P3", "-0x1.8p-3", "0x1p",
    "0x1p+", "0xABCdef", "0x.8", "0x1.fffffffffffffp1023", "0x1.fffffffffffff8p1023",
    "0x1p-1074", "0x1p-1075", "0x1.0000000000001p-1022", "0x0.fffffffffffffp-1022",
    "0x1p-126", "0x1p-149", "0x1p-150", "0x1.000001p0", "0x1.0000000000000800000000000000001p0",
};

TEST(NumtextAgainstC, TrickyTextsGiveWhatTheCLibraryGives) {
  for (const char* text : kTrickyTexts) {
    ExpectAllSameAsC(text);
  }
}

// Random texts: numbers of every form near the interesting magnitudes, with
// white space, signs and other characters around them.
class RandomText {
 public:
  explicit RandomText(unsigned seed) : generator_(seed) {}

  std::string Next() {
    std::string text = Pick({"", "", "", " ", "  ", "\t", "\n", "\r ", "\v\f"});
    text += Pick({"", "", "", "-", "+", "-", "+-", "--"});
    switch (Below(10)) {
      case 0:
        text += Special();
        break;
      case 1:
        text += Hex();
        break;
      case 2:
        text += Boundary();
        break;
      case 3:
        text += Junk(1 + Below(4));
        break;
      default:
        text += Decimal();
        break;
    }
    if (Below(2) == 0) {
      text += Junk(Below(4));
    }
    return text;
  }

 private:
  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator_);
  }

  std::string Pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + Below(choices.size()));
  }

  std::string Digits(std::size_t count, const char* alphabet = "0123456789") {
    const std::size_t size = std::strlen(alphabet);
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) {
      digits += alphabet[Below(size)];
    }
    return digits;
  }

  std::string Decimal() {
    std::string text = Digits(Below(3) == 0 ? 0 : Below(22));
    if (Below(3) != 0) {
      text += '.' + Digits(Below(22));
    }
    if (Below(2) == 0) {
      text += Pick({"e", "E"}) + Pick({"", "+", "-", "-"});
      const int exponent = std::uniform_int_distribution<int>(0, 340)(generator_);
      text += Below(5) == 0 ? Digits(Below(4)) : std::to_string(exponent);
    }
    return text;
  }

  std::string Hex() {
    std::string text = Pick({"0x", "0X"}) + Digits(Below(18), "0123456789abcdefABCDEF");
    if (Below(2) == 0) {
      text += '.' + Digits(Below(18), "0123456789abcdef");
    }
    if (Below(2) == 0) {
      const int exponent = std::uniform_int_distribution<int>(-1100, 1100)(generator_);
      text += Pick({"p", "P"}) + std::to_string(exponent);
    }
    return text;
  }

  std::string Special() {
    std::string word = Pick({"inf", "infinity", "nan", "nan(", "nan()", "nan(7)", "nan(x_1)",
                             "infin", "na", "i"});
    for (char& c : word) {
      if (Below(2) == 0 && c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    return word;
  }

  // Shortest and longer forms of the doubles and floats next to the limits
  // of both types, where rounding decides between a range error and none.
  std::string Boundary() {
    const double limits[] = {std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(),
                             static_cast<double>(std::numeric_limits<float>::min()),
                             static_cast<double>(std::numeric_limits<float>::max()),
                             static_cast<double>(std::numeric_limits<float>::denorm_min()),
                             0.5 * std::numeric_limits<double>::denorm_min(),
                             0.5 * static_cast<double>(std::numeric_limits<float>::denorm_min())};
    double value = limits[Below(std::size(limits))];
    for (std::size_t steps = Below(4); steps > 0; --steps) {
      value = std::nextafter(value, Below(2) == 0 ? 0.0 : std::numeric_limits<double>::infinity());
    }
    char buffer[64] = {};
    const int precision = static_cast<int>(Below(20));
    std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::scientific,
                  precision);
    return buffer;
  }

  std::string Junk(std::size_t count) { return Digits(count, " ,;.eE+-xXpP0123456789(a)_\t"); }

  std::mt19937 generator_;
};

// Switches the process to de_DE.UTF-8 for its lifetime, when that locale exists.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() : before_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
  ~DecimalCommaLocale() { std::setlocale(LC_ALL, before_.c_str()); }
  bool active() const { return active_; }

 private:
  std::string before_;
  bool active_ = false;
};

TEST(NumtextAgainstC, RandomTextsGiveWhatTheCLibraryGives) {
  RandomText random(20240611);
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) {
    texts.push_back(random.Next());
  }
  for (const auto& text : texts) {
    ExpectAllSameAsC(text);
  }
  // Once more in a decimal-comma locale (when installed): neither path may follow it.
  const DecimalCommaLocale locale;
  if (locale.active()) {
    for (std::size_t i = 0; i < texts.size(); i += 5) {
      ExpectAllSameAsC(texts[i]);
    }
  }
}

}  // namespace
}  // namespace vorel2::numtext
