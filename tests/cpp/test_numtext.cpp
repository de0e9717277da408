#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "device/numtext.h"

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
  std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
}  // namespace vorel2::numtext
