/*
 * Pins the exact text CalibrationTimeText makes of a broken-down time, and which channel names
 * ChannelNameProblem refuses. An empty result from ChannelNameProblem means the name is accepted,
 * so the table of names checks for emptiness alone, while a separate test fixes the wording of the
 * messages. Both functions take plain values, so no instrument takes part.
 */
#include "calibration/exchange.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace vorel2 {
namespace {

// tm_year counts from 1900 and tm_mon from 0, so March 2024 is stored as 124 and 2. Nothing
// normalises the fields, so a second of 60 stays 60.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// Second 60 must be printed as it stands, not carried into the next minute, and a five-digit year
// must widen the text.
TEST(CalibrationTimeText, ZeroPaddedWithATrailingSpace) {
  EXPECT_EQ(CalibrationTimeText(LocalTime(2024, 3, 5, 9, 7, 2)), "2024-03-05 09:07:02 ");
  EXPECT_EQ(CalibrationTimeText(LocalTime(1999, 12, 31, 23, 59, 60)), "1999-12-31 23:59:60 ");
  EXPECT_EQ(CalibrationTimeText(LocalTime(10000, 1, 1, 0, 0, 0)), "10000-01-01 00:00:00 ");
}

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

struct NameCase {
  const char* label;
  // A std::string, so that the Nul case can hold a zero byte in its middle.
  std::string name;
  bool refused;
};

class ChannelName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ChannelName, IsJudgedBeforeItGoesIntoTheCommand) {
  EXPECT_EQ(!ChannelNameProblem(GetParam().name).empty(), GetParam().refused);
}

// The limit counts bytes: twenty two-byte characters fill the forty.
INSTANTIATE_TEST_SUITE_P(
    Names, ChannelName,
    ::testing::Values(NameCase{"Plain", "Panel A", false}, NameCase{"Empty", "", false},
                      NameCase{"FortyBytes", Repeat("x", 40), false},
                      NameCase{"FortyOneBytes", Repeat("x", 41), true},
                      NameCase{"TwentyUmlauts", Repeat("\xC3\xA4", 20), false},
                      NameCase{"TwentyOneUmlauts", Repeat("\xC3\xA4", 21), true},
                      NameCase{"CommaAndPunctuation", "Line 2, left; #3 ~", false},
                      NameCase{"CarriageReturn", "A\rB", true}, NameCase{"LineFeed", "A\n", true},
                      NameCase{"Tab", "A\tB", true}, NameCase{"Nul", std::string("A\0B", 3), true},
                      NameCase{"UnitSeparator", "\x1F", true}, NameCase{"Delete", "A\x7F", true}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

TEST(ChannelName, MessageSaysWhatIsWrong) {
  EXPECT_EQ(ChannelNameProblem("A\tB"), "channel name holds the control character 0x09");
  EXPECT_EQ(ChannelNameProblem(std::string(41, 'x')),
            "channel name of 41 bytes: at most 40 fit the instrument's command");
}

}  // namespace
}  // namespace vorel2
