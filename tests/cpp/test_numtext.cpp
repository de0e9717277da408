#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "device/numtext.h"
#include "device/transaction.h"

namespace vorel2::numtext {
namespace {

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

TEST(Formatting, FixedWithTwoDigitsRoundsTheNearestDouble) {
  EXPECT_EQ(Fixed(0.07, 2), "0.07");
  EXPECT_EQ(Fixed(0.5, 2), "0.50");
  EXPECT_EQ(Fixed(0.075, 2), "0.07");  // the double nearest 0.075 lies just below it
}

struct ParseCase {
  const char* text;
  std::size_t consumed;
  double value;
};

class Parsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parsing, ReadsTheLongestNumberAtTheStart) {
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
  EXPECT_THROW(Stod("1e999"), std::out_of_range);
  EXPECT_THROW(Stof("1e39"), std::out_of_range);
  EXPECT_THROW(Stod("abc"), std::invalid_argument);
  EXPECT_THROW(Stoi(""), std::invalid_argument);
  EXPECT_THROW(Stoi("99999999999"), std::out_of_range);
  EXPECT_EQ(Stoi(" -12\r"), -12);
  EXPECT_TRUE(std::isinf(Stod("inf")));
  EXPECT_EQ(ScanDouble("no number"), 0.0);
}

// --- whole reply fields ----------------------------------------------------------

// What each strict reader makes of a field: the value, or nothing ("-").
struct FieldCase {
  const char* field;
  const char* asDouble;
  const char* asFloat;
  const char* asInteger;
};

std::string Shown(const std::optional<double>& v) { return v ? std::to_string(*v) : "-"; }
std::string Shown(const std::optional<float>& v) {
  return v ? std::to_string(static_cast<double>(*v)) : "-";
}
std::string Shown(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "-"; }
std::string Expected(const char* text, bool integer) {
  if (std::string(text) == "-") {
    return text;
  }
  return integer ? text : std::to_string(std::stod(text));
}

void PrintTo(const FieldCase& c, std::ostream* os) { *os << "'" << EscapeBytes(c.field) << "'"; }

class WholeField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(WholeField, IsReadOnlyWhenAllOfItIsOneNumberThatFits) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(Shown(ParseFinite(c.field)), Expected(c.asDouble, false));
  EXPECT_EQ(Shown(ParseFiniteFloat(c.field)), Expected(c.asFloat, false));
  EXPECT_EQ(Shown(ParseInteger(c.field)), Expected(c.asInteger, true));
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

TEST(FieldProblem, NamesTheFieldAndQuotesItEscaped) {
  EXPECT_EQ(FieldProblem("Lv", "12\x7f" "0.0000"), "Lv is not a number: '12\\x7f0.0000'");
  EXPECT_EQ(FieldProblem("flicker", "1e39"), "flicker is out of range: '1e39'");
  EXPECT_EQ(FieldProblem("mode", "4294967296", true), "mode is out of range: '4294967296'");
  EXPECT_EQ(FieldProblem("mode", "8.0", true), "mode is not a number: '8.0'");
  EXPECT_EQ(FieldProblem("x", ""), "x is not a number: ''");
  EXPECT_EQ(FieldProblem("x", std::string(50, '7') + "x"),
            "x is not a number: '" + std::string(40, '7') + "...'");
}

// A program may switch its numeric locale to one with a decimal comma; the
// instrument's numbers must not follow it.
TEST(Locale, DecimalCommaLocaleChangesNothing) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  EXPECT_EQ(Fixed(1.5), "1.500000");
  EXPECT_EQ(Exponent(1.0), "1.000000e+00");
  EXPECT_DOUBLE_EQ(Stod("59.94"), 59.94);
  EXPECT_FLOAT_EQ(Stof("0.07"), 0.07F);
  EXPECT_EQ(ScanDouble("1,5"), 1.0);
  EXPECT_EQ(ParseFinite("59.94"), std::optional<double>(59.94));
  EXPECT_EQ(ParseFiniteFloat("1,5"), std::nullopt);
  std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
}  // namespace vorel2::numtext
