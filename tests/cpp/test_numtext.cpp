/*
 * Checks that numbers are written and read the same way whatever the locale, and that a reply
 * field is accepted only when all of it is one number that fits. Tables of cases feed the
 * parameterised tests, while plain tests take the edges that need more than one call. Two kinds of
 * reader are covered: those that take a number from the start of a text and report how much they
 * used, and strict ones that return an empty optional for anything doubtful. The reader that
 * yields double and float at once is held against the two separate strict readers, bit for bit, on
 * fixed, halfway and random texts.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "device/numtext.h"
#include "device/transaction.h"

namespace vorel2::numtext {
namespace {

// Both forms carry six digits after the point by default, so the same value can lose different
// parts: 1e-300 vanishes in fixed form but survives as 1.000000e-300, and 123456.789 is rounded to
// 1.234568e+05 only in exponent form.
struct FormatCase {
  double value;
  const char* fixed;
  const char* exponent;
};

class Formatting : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formatting, MatchesTheCLocaleForms) {
  EXPECT_EQ(Fixed(GetParam().value), GetParam().fixed);
  EXPECT_EQ(Exponent(GetParam().value), GetParam().exponent);
}

INSTANTIATE_TEST_SUITE_P(Values, Formatting,
                         ::testing::Values(FormatCase{0.0, "0.000000", "0.000000e+00"},
                                           FormatCase{-0.5, "-0.500000", "-5.000000e-01"},
                                           FormatCase{1.0, "1.000000", "1.000000e+00"},
                                           FormatCase{0.0699, "0.069900", "6.990000e-02"},
                                           FormatCase{123456.789, "123456.789000", "1.234568e+05"},
                                           FormatCase{1e-300, "0.000000", "1.000000e-300"}));

// The table's cases run under the suite name Values/Formatting, so this plain test can share the
// name without using the fixture's parameter.
TEST(Formatting, FixedWithTwoDigitsRoundsTheNearestDouble) {
  EXPECT_EQ(Fixed(0.07, 2), "0.07");
  EXPECT_EQ(Fixed(0.5, 2), "0.50");
  EXPECT_EQ(Fixed(0.075, 2), "0.07");  // the double nearest 0.075 lies just below it
}

// The consumed count includes leading blanks but not what follows the number: "  -2.25\r" gives 2
// + 5 = 7 and leaves the carriage return.
struct ParseCase {
  const char* text;
  std::size_t consumed;
  double value;
};

class Parsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parsing, ReadsTheLongestNumberAtTheStart) {
  // Both outputs start at values a successful read would change. A text with no number, such as
  // "x1", must leave -7.0 in place, yet the range flag must be cleared even then.
  double value = -7.0;
  bool rangeError = true;
  EXPECT_EQ(ParseDouble(GetParam().text, value, rangeError), GetParam().consumed);
  EXPECT_DOUBLE_EQ(value, GetParam().value);
  EXPECT_FALSE(rangeError);
}

INSTANTIATE_TEST_SUITE_P(Texts, Parsing,
                         ::testing::Values(ParseCase{"1.5", 3, 1.5}, ParseCase{"  -2.25\r", 7, -2.25},
                                           ParseCase{"+3e2,", 4, 300.0}, ParseCase{"13.", 3, 13.0},
                                           ParseCase{"x1", 0, -7.0}, ParseCase{"", 0, -7.0},
                                           ParseCase{"1,5", 1, 1.0}));

TEST(Parsing, RangeErrorsAreReported) {
  double d = 0.0;
  float f = 0.0F;
  bool rangeError = false;
  // A number too large for its type still counts as read in full: all 5 characters are consumed
  // and only the flag tells of the overflow.
  EXPECT_EQ(ParseDouble("1e999", d, rangeError), 5U);
  EXPECT_TRUE(rangeError);
  // The flag is lowered before the next call, otherwise the true left by the last one would
  // satisfy the check by itself.
  rangeError = false;
  EXPECT_EQ(ParseFloat("1e39", f, rangeError), 4U);
  EXPECT_TRUE(rangeError);
  rangeError = false;
  d = -7.0;
  EXPECT_EQ(ParseDouble("abc", d, rangeError), 0U) << "no number starts the text";
  EXPECT_EQ(d, -7.0);
  // An infinity spelled out is a number to this reader and no range error, whereas the strict
  // readers refuse the same text.
  EXPECT_EQ(ParseDouble("inf", d, rangeError), 3U);
  EXPECT_TRUE(std::isinf(d));
  EXPECT_FALSE(rangeError);
  EXPECT_EQ(ParseInteger(""), std::nullopt);
  EXPECT_EQ(ParseInteger("99999999999"), std::nullopt);
  EXPECT_EQ(ParseInteger(" -12 "), std::optional<std::int32_t>(-12));
}

// --- whole reply fields ----------------------------------------------------------

// What each strict reader makes of a field: the value, or nothing ("-").
struct FieldCase {
  const char* field;
  const char* asDouble;
  const char* asFloat;
  const char* asInteger;
};

// Shown and Expected both end in std::to_string, so floating values are compared to six decimals;
// 1e-50 and 0 both read as 0.000000. Exact agreement is left to ExpectBothAsEachAlone.
std::string Shown(const std::optional<double>& v) { return v ? std::to_string(*v) : "-"; }
std::string Shown(const std::optional<float>& v) {
  return v ? std::to_string(static_cast<double>(*v)) : "-";
}
std::string Shown(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "-"; }
// Integer text is compared as written, so the table must spell it the way std::to_string does:
// "+7" is expected as "7". Other numbers pass through stod first, which turns "3" into "3.000000".
std::string Expected(const char* text, bool integer) {
  if (std::string(text) == "-") {
    return text;
  }
  return integer ? text : std::to_string(std::stod(text));
}

// GoogleTest finds this overload by argument lookup and uses it to print a failing case; escaping
// keeps control bytes visible.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << "'" << EscapeBytes(c.field) << "'"; }

// Comparing bytes tells -0.0 from 0.0, which == would call equal.
template <typename T>
bool SameBits(T x, T y) {
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// ParseFiniteDoubleAndFloat gives what ParseFinite and ParseFiniteFloat give,
// bit for bit, and nothing when either gives nothing.
void ExpectBothAsEachAlone(std::string_view field) {
  SCOPED_TRACE("'" + EscapeBytes(field) + "'");
  const std::optional<double> precise = ParseFinite(field);
  const std::optional<float> value = ParseFiniteFloat(field);
  const std::optional<DoubleAndFloat> both = ParseFiniteDoubleAndFloat(field);
  // A fatal assertion returns from this helper only, so callers go on. Past it, a value in both
  // guarantees that the two single results can be dereferenced.
  ASSERT_EQ(both.has_value(), precise.has_value() && value.has_value());
  if (both) {
    EXPECT_TRUE(SameBits(both->precise, *precise)) << both->precise << " " << *precise;
    EXPECT_TRUE(SameBits(both->value, *value)) << both->value << " " << *value;
  }
}

class WholeField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(WholeField, IsReadOnlyWhenAllOfItIsOneNumberThatFits) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(Shown(ParseFinite(c.field)), Expected(c.asDouble, false));
  EXPECT_EQ(Shown(ParseFiniteFloat(c.field)), Expected(c.asFloat, false));
  EXPECT_EQ(Shown(ParseInteger(c.field)), Expected(c.asInteger, true));
  ExpectBothAsEachAlone(c.field);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, WholeField,
    ::testing::Values(
        FieldCase{"120", "120", "120", "120"}, FieldCase{"-0.0032", "-0.0032", "-0.0032", "-"},
        FieldCase{"  3 ", "3", "3", "3"}, FieldCase{"+7", "7", "7", "7"},
        FieldCase{"7.", "7", "7", "-"}, FieldCase{".5", "0.5", "0.5", "-"},
        FieldCase{"5.000000e-01", "0.5", "0.5", "-"}, FieldCase{"1E+2", "100", "100", "-"},
        // Not wholly a number.
        FieldCase{"", "-", "-", "-"}, FieldCase{"   ", "-", "-", "-"},
        FieldCase{"12\x7f" "0.0000", "-", "-", "-"}, FieldCase{"5.000000\x1a" "e-01", "-", "-", "-"},
        FieldCase{"121x5", "-", "-", "-"}, FieldCase{"8x", "-", "-", "-"},
        FieldCase{"3\r", "-", "-", "-"}, FieldCase{"\t3", "-", "-", "-"},
        FieldCase{"1 2", "-", "-", "-"}, FieldCase{"1,5", "-", "-", "-"},
        FieldCase{"1.2.3", "-", "-", "-"}, FieldCase{".", "-", "-", "-"},
        FieldCase{"-", "-", "-", "-"}, FieldCase{"+-1", "-", "-", "-"},
        FieldCase{"- 1", "-", "-", "-"}, FieldCase{"1e", "-", "-", "-"},
        FieldCase{"1e+", "-", "-", "-"}, FieldCase{"e5", "-", "-", "-"},
        FieldCase{"0x10", "-", "-", "-"}, FieldCase{"nan", "-", "-", "-"},
        FieldCase{"inf", "-", "-", "-"}, FieldCase{"-Infinity", "-", "-", "-"},
        // Beyond the range of the type; a tiny number is what it rounds to.
        FieldCase{"1e39", "1e39", "-", "-"}, FieldCase{"-1e400", "-", "-", "-"},
        FieldCase{"1e-50", "1e-50", "0", "-"}, FieldCase{"2147483647", "2147483647", "2147483648", "2147483647"},
        FieldCase{"-2147483648", "-2147483648", "-2147483648", "-2147483648"},
        FieldCase{"2147483648", "2147483648", "2147483648", "-"},
        FieldCase{"4294967296", "4294967296", "4294967296", "-"}));

// Texts at the edges of the short decimals that are read once: within 2^53
// as digits and 22 digits after the point, and just beyond.
class ReadBothWays : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadBothWays, AreWhatEachReaderAloneGives) { ExpectBothAsEachAlone(GetParam()); }

// Some rows sit on rounding ties: 9007199254740993 is 2^53 + 1, which no double holds, and
// 16777217 is 2^24 + 1, which a double holds but a float does not. The 39-digit number lies
// halfway between the largest float and 2^128, where the float reader must decide whether it still
// fits.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReadBothWays,
    ::testing::Values("123.45", "-0.00", "0", "-0", "+0.5", " 98.76 ", "9007199254740992",
                      "9007199254740993", "90071992547409.93", "-9007199254740993",
                      "12345678901234567890", "0.0000000000000000000001",
                      "0.00000000000000000000001", "1.0000000000000000000001",
                      "00000000000000000000012.5", "16777217", "16777217.0", "3.4028235e38",
                      "340282356779733661637539395458142568448", "1.17549435e-38"));

// Texts whose double lies exactly halfway between two floats while the
// number itself does not: rounding the double to float goes the other way
// than rounding the number, so the float must be read from the text.
TEST(ReadBothWays, HalfwayDoublesTakeTheFloatFromTheText) {
  for (const char* text : {"76.80003738403321", "86.14494705200196", "0.07723983749747276",
                           "-0.003110899939201772", "0.0002749544946709648"}) {
    SCOPED_TRACE(text);
    const double precise = *ParseFinite(text);
    const float value = *ParseFiniteFloat(text);
    // Without this difference a plain cast of the double would pass too, and the text would prove
    // nothing.
    ASSERT_NE(static_cast<float>(precise), value);  // the double rounding this is about
    ExpectBothAsEachAlone(text);
  }
}

TEST(ReadBothWays, RandomShortDecimalsAreWhatEachReaderAloneGives) {
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937_64 generator(5);
  for (int i = 0; i < 200000; ++i) {
    // Lengths run from 1 to 18 digits, which puts texts on both sides of 2^53, a 16-digit number.
    const int digits = 1 + static_cast<int>(generator() % 18);
    std::string text = generator() % 4 == 0 ? "-" : "";
    std::string number;
    for (int d = 0; d < digits; ++d) {
      number += static_cast<char>('0' + generator() % 10);
    }
    // The point may land before the first digit or after the last, giving forms such as ".5" and
    // "7.".
    number.insert(generator() % (number.size() + 1), ".");
    text += number;
    if (number == ".") {
      continue;
    }
    ExpectBothAsEachAlone(text);
    // The helper's failures do not end this loop, so it asks for them itself and stops at the
    // first bad text.
    if (HasFailure()) {
      break;
    }
  }
}

TEST(FieldProblem, NamesTheFieldAndQuotesItEscaped) {
  // The literal is split after \x7f because a hex escape would otherwise swallow the following 0.
  EXPECT_EQ(FieldProblem("Lv", "12\x7f" "0.0000"), "Lv is not a number: '12\\x7f0.0000'");
  // Without the third argument the range is that of float: 1e39 would fit a double.
  EXPECT_EQ(FieldProblem("flicker", "1e39"), "flicker is out of range: '1e39'");
  EXPECT_EQ(FieldProblem("mode", "4294967296", true), "mode is out of range: '4294967296'");
  EXPECT_EQ(FieldProblem("mode", "8.0", true), "mode is not a number: '8.0'");
  EXPECT_EQ(FieldProblem("x", ""), "x is not a number: ''");
  // The quotation is cut after 40 characters, but the verdict rests on the whole text: the x that
  // spoils it is the 51st.
  EXPECT_EQ(FieldProblem("x", std::string(50, '7') + "x"),
            "x is not a number: '" + std::string(40, '7') + "...'");
}

// A program may switch its numeric locale to one with a decimal comma; the
// instrument's numbers must not follow it.
TEST(Locale, DecimalCommaLocaleChangesNothing) {
  // Passing null only queries the locale. The name is copied because a later setlocale call may
  // overwrite the returned string.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  EXPECT_EQ(Fixed(1.5), "1.500000");
  EXPECT_EQ(Exponent(1.0), "1.000000e+00");
  double d = 0.0;
  float f = 0.0F;
  bool rangeError = false;
  EXPECT_EQ(ParseDouble("59.94", d, rangeError), 5U);
  EXPECT_DOUBLE_EQ(d, 59.94);
  EXPECT_EQ(ParseFloat("0.07", f, rangeError), 4U);
  EXPECT_FLOAT_EQ(f, 0.07F);
  // Reading stops at the comma, giving 1 character and 1.0; a reader that followed this locale
  // would take all 3 and give 1.5.
  EXPECT_EQ(ParseDouble("1,5", d, rangeError), 1U);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(ParseFinite("59.94"), std::optional<double>(59.94));
  EXPECT_EQ(ParseFiniteFloat("1,5"), std::nullopt);
  // The locale belongs to the whole process, so later tests would inherit it. The checks above are
  // non-fatal, so a failing one still reaches this line.
  std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
}  // namespace vorel2::numtext
