// Reading the instrument's measurement replies into records.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/measure.h"

namespace vorel2 {
namespace {

// --- SplitFields ---------------------------------------------------------------

struct SplitCase {
  const char* text;
  std::vector<std::string> pieces;
};

// Test names show the texts with their CRs written out.
std::string Shown(const char* text) {
  std::string shown;
  for (const char* p = text; *p != '\0'; ++p) {
    shown += *p == '\r' ? std::string("\\r") : std::string(1, *p);
  }
  return shown;
}

void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << Shown(c.text) << '"'; }

class Splitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, AsSuccessiveDelimitedReads) {
  EXPECT_EQ(SplitFields(GetParam().text, ','), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Splitting,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"a", {"a"}}, SplitCase{"a,b", {"a", "b"}},
                      SplitCase{"a,,b", {"a", "", "b"}}, SplitCase{"a,", {"a"}},
                      SplitCase{",a", {"", "a"}}, SplitCase{",", {""}}, SplitCase{",,", {"", ""}},
                      SplitCase{" 1 , 2\r", {" 1 ", " 2\r"}}));

// --- fields of a single-measurement reply ---------------------------------------

TEST(SplitDroppingEmptyFields, RunsOfSeparatorsCountAsOneAndEndsGiveNoEmptyField) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(Split("1,2,3", ',', EmptyPieces::Drop), (V{"1", "2", "3"}));
  EXPECT_EQ(Split(",,1,,2,,", ',', EmptyPieces::Drop), (V{"1", "2"}));
  EXPECT_EQ(Split("1;2\r", ';', EmptyPieces::Drop), (V{"1", "2\r"}));
  EXPECT_EQ(Split("", ',', EmptyPieces::Drop), V{});
  EXPECT_EQ(Split(",,,", ',', EmptyPieces::Drop), V{});
}

TEST(TrimBlanks, RemovesOnlySpacesAtBothEnds) {
  EXPECT_EQ(TrimBlanks("  OK00,1\r  "), "OK00,1\r");
  EXPECT_EQ(TrimBlanks("\tOK00 "), "\tOK00");
  EXPECT_EQ(TrimBlanks("    "), "");
  EXPECT_EQ(TrimBlanks(""), "");
}

// --- MES replies by mode ------------------------------------------------------

MeasData Parse(std::int32_t mode, const std::string& reply) {
  MeasData record{};
  ParseMeasReply(mode, TrimBlanks(reply), record);
  return record;
}

TEST(MeasReply, ModeZeroDerivesTristimulusValues) {
  const MeasData r = Parse(0, "OK00,00,1,0.3,0.3,100,0,0\r");
  ASSERT_TRUE(r.bRet);
  EXPECT_FLOAT_EQ(r.x, 0.3F);
  EXPECT_FLOAT_EQ(r.y, 0.3F);
  EXPECT_FLOAT_EQ(r.Lv, 100.0F);
  EXPECT_FLOAT_EQ(r.Y, 100.0F);
  EXPECT_FLOAT_EQ(r.X, 100.0F);
  EXPECT_FLOAT_EQ(r.Z, (0.4F / 0.3F) * 100.0F);
  EXPECT_NEAR(r.Z, 133.33, 0.01);
  EXPECT_EQ(r.R, 0.0F) << "no RGB in mode 0";
}

TEST(MeasReply, ModeZeroWithoutRoomForZGivesZeroZ) {
  EXPECT_EQ(Parse(0, "OK00,00,1,0.6,0.4,50,0,0\r").Z, 0.0F);
  EXPECT_EQ(Parse(0, "OK00,00,1,0.7,0.5,50,0,0\r").Z, 0.0F);
}

TEST(MeasReply, ModeSevenDerivesChromaticityWithoutAGuard) {
  MeasData r = Parse(7, "OK00,07,1,95.05,100,108.9,0,0\r");
  ASSERT_TRUE(r.bRet);
  EXPECT_FLOAT_EQ(r.Lv, 100.0F);
  EXPECT_FLOAT_EQ(r.x, 95.05F / ((95.05F + 100.0F) + 108.9F));
  EXPECT_FLOAT_EQ(r.y, 100.0F / ((95.05F + 100.0F) + 108.9F));

  r = Parse(7, "OK00,07,1,0,0,0,0,0\r");
  EXPECT_TRUE(r.bRet);
  EXPECT_TRUE(std::isnan(r.x));
  EXPECT_TRUE(std::isnan(r.y));
}

TEST(MeasReply, ModeOneWithTenFieldsFillsEverythingAndRgb) {
  const MeasData r = Parse(1, "OK00,01,1,1,0,0,6504,0.0032,0.1978,0.4683,120.5,9,9\r");
  ASSERT_TRUE(r.bRet);
  EXPECT_EQ(r.X, 1.0F);
  EXPECT_EQ(r.tcp, 6504.0F);
  EXPECT_FLOAT_EQ(r.duv, 0.0032F);
  EXPECT_FLOAT_EQ(r.ud, 0.1978F);
  EXPECT_FLOAT_EQ(r.vd, 0.4683F);
  EXPECT_FLOAT_EQ(r.Lv, 120.5F);
  EXPECT_EQ(r.R, 0.4185F);
  EXPECT_EQ(r.G, -0.0912F);
  EXPECT_EQ(r.B, 0.0009F);
  EXPECT_EQ(r.x, 1.0F);
  EXPECT_EQ(r.y, 0.0F);
}

TEST(MeasReply, RgbRowsAreSummedInDoublePrecisionFromTheFloats) {
  MeasData r{};
  r.X = 95.047F;
  r.Y = 100.0F;
  r.Z = 108.883F;
  DeriveRgb(r);
  const double X = 95.047F, Y = 100.0F, Z = 108.883F;
  EXPECT_EQ(r.R, static_cast<float>((0.4185 * X - 0.1587 * Y) - 0.0828 * Z));
  EXPECT_EQ(r.G, static_cast<float>((-0.0912 * X + 0.2524 * Y) + 0.0157 * Z));
  EXPECT_EQ(r.B, static_cast<float>((0.0009 * X - 0.0025 * Y) + 0.1786 * Z));
}

TEST(MeasReply, ModeOneWithFiveFieldsTakesTcpDuvLv) {
  const MeasData r = Parse(1, "OK00,01,1,6504,-0.0012,98.5,0.1978,0.4683\r");
  ASSERT_TRUE(r.bRet);
  EXPECT_EQ(r.tcp, 6504.0F);
  EXPECT_FLOAT_EQ(r.duv, -0.0012F);
  EXPECT_FLOAT_EQ(r.Lv, 98.5F);
  EXPECT_EQ(r.ud, 0.0F);
  EXPECT_EQ(r.X, 0.0F);
}

struct CountCase {
  std::int32_t mode;
  const char* reply;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << "mode " << c.mode << " \"" << Shown(c.reply) << '"'; }

class WrongFieldCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(WrongFieldCount, FailsAndStoresNothing) {
  const MeasData r = Parse(GetParam().mode, GetParam().reply);
  EXPECT_FALSE(r.bRet);
  for (const float v : {r.X, r.Y, r.Z, r.x, r.y, r.Lv, r.tcp, r.duv, r.ud, r.vd, r.R}) {
    EXPECT_EQ(v, 0.0F);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WrongFieldCount,
    ::testing::Values(CountCase{1, "OK00,01,1,1,2,3,4\r"}, CountCase{1, "OK00,01,1,1,2,3,4,5,6\r"},
                      CountCase{1, "OK00,01,1,1,2,3,4,5,6,7,8,9,10,11\r"}, CountCase{1, "OK00"},
                      CountCase{0, "OK00,00,1,0.3,0.3,100,0\r"},
                      CountCase{0, "OK00,00,1,0.3,0.3,100,0,0,0\r"},
                      CountCase{7, "OK00,07,1,1,2,3\r"}, CountCase{3, "OK00,03,1\r"},
                      CountCase{0, "OK00,00,1,"}));

TEST(MeasReply, RunsOfCommasAndAFieldThatIsNoNumber) {
  // Empty fields do not count; a field that is no number leaves its target 0.
  MeasData r = Parse(0, "OK00,00,1,0.3,,0.3,100,,-,0\r");
  EXPECT_TRUE(r.bRet);
  EXPECT_FLOAT_EQ(r.Lv, 100.0F);
  r = Parse(7, "OK00,07,1,abc,50,25,0,0\r");
  EXPECT_TRUE(r.bRet);
  EXPECT_EQ(r.X, 0.0F);
  EXPECT_FLOAT_EQ(r.x, 0.0F);
  EXPECT_FLOAT_EQ(r.y, 50.0F / 75.0F);
}

TEST(MeasReply, OtherModesAcceptFiveFieldsAndKeepNone) {
  for (const std::int32_t mode : {2, 3, 4, 5, 9, -7}) {
    const MeasData r = Parse(mode, "OK00,02,1,1,2,3,4,5\r");
    EXPECT_TRUE(r.bRet) << mode;
    EXPECT_EQ(r.X, 0.0F);
    EXPECT_EQ(r.x, 0.0F);
    EXPECT_EQ(r.Lv, 0.0F);
  }
}

TEST(MeasReply, FieldsStartAfterTenCharactersOfTheTrimmedReply) {
  // Leading blanks are trimmed before the offset counts.
  const MeasData r = Parse(7, "   OK00,07,1,10,20,30,0,0\r   ");
  EXPECT_TRUE(r.bRet);
  EXPECT_EQ(r.X, 10.0F);
  EXPECT_EQ(r.Z, 30.0F);
}

TEST(MeasReply, FlickerModeReadsOneNumberAfterEightCharacters) {
  MeasData r = Parse(6, "OK00,06,-42.75\r");
  EXPECT_TRUE(r.bRet);
  EXPECT_FLOAT_EQ(r.flicker, -42.75F);
  r = Parse(6, "OK00\r");
  EXPECT_TRUE(r.bRet);
  EXPECT_EQ(r.flicker, 0.0F);
  r = Parse(6, "OK00,06,n/a\r");
  EXPECT_TRUE(r.bRet);
  EXPECT_EQ(r.flicker, 0.0F);
}

// --- JAD replies ----------------------------------------------------------------

std::string JadReply(std::size_t count, double first = -40.0) {
  std::string reply = "OK00,JD,";
  for (std::size_t i = 0; i < count; ++i) {
    reply += (i ? ";" : "") + std::to_string(first - static_cast<double>(i) * 0.5);
  }
  return reply + "\r";
}

TEST(JadReply, SixtyValuesAreNegatedAndTheSmallestGivesJeita) {
  MeasData r{};
  ParseJadReply(TrimBlanks(JadReply(60)), r);
  ASSERT_TRUE(r.bRet);
  EXPECT_FLOAT_EQ(r.jadValues[0], 40.0F);
  EXPECT_FLOAT_EQ(r.jadValues[59], 69.5F);
  EXPECT_FLOAT_EQ(r.jeita, 69.5F);
}

TEST(JadReply, JeitaIsTheLargestNegatedValueWhereverItStands) {
  std::string reply = "OK00,JD,";
  for (int i = 0; i < 60; ++i) {
    reply += (i ? ";" : "") + std::string(i == 17 ? "-80.25" : i == 3 ? "abc" : "-30");
  }
  MeasData r{};
  ParseJadReply(TrimBlanks(reply + "\r"), r);
  ASSERT_TRUE(r.bRet);
  EXPECT_FLOAT_EQ(r.jeita, 80.25F);
  EXPECT_EQ(r.jadValues[3], -0.0F);  // no number: 0, negated
}

TEST(JadReply, PositiveValuesOnlyLeaveJeitaAtMinusTheSmallest) {
  std::string reply = "OK00,JD,";
  for (int i = 0; i < 60; ++i) {
    reply += (i ? ";" : "") + std::to_string(5 + i);
  }
  MeasData r{};
  ParseJadReply(reply, r);
  EXPECT_FLOAT_EQ(r.jeita, -5.0F);
}

TEST(JadReply, OtherCountsFail) {
  for (const std::size_t count : {0U, 1U, 59U, 61U}) {
    MeasData r{};
    ParseJadReply(TrimBlanks(JadReply(count)), r);
    EXPECT_FALSE(r.bRet) << count;
    EXPECT_EQ(r.jeita, 0.0F);
    EXPECT_EQ(r.jadValues[0], 0.0F);
  }
}

// --- lines of a two-sensor reply --------------------------------------------------

TEST(LineValues, WhiteSpaceStrippedEmptyAndNonNumericPiecesDropped) {
  EXPECT_EQ(LineValues("OK00,00,1, 0.31 ,\t0.33,,120\r"), (std::vector<double>{0.31, 0.33, 120}));
  EXPECT_EQ(LineValues("OK00,07,1,1,2,3,4,-"), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(LineValues("OK00,07,1,1e2,x5,5x"), (std::vector<double>{100, 5}));
  EXPECT_EQ(LineValues("OK00,07,1"), std::vector<double>{});
  const std::vector<double> special = LineValues("OK00,07,1,inf,nan,-INF");
  ASSERT_EQ(special.size(), 3U);
  EXPECT_TRUE(std::isinf(special[0]));
  EXPECT_TRUE(std::isnan(special[1]));
  EXPECT_LT(special[2], 0.0);
}

TEST(LineValues, ANumberBeyondADoubleThrowsOutOfRange) {
  EXPECT_THROW(LineValues("OK00,07,1,1,1e999,3"), std::out_of_range);
  EXPECT_THROW(LineValues("OK00,07,1,1,1e-999,3"), std::out_of_range);
}

MeasDataBoth ParseBoth(std::int32_t mode, const std::string& reply) {
  MeasDataBoth result{};
  ParseBothReply(mode, reply, result);
  return result;
}

std::string TenValues(double X) {
  return "OK00,01,1," + std::to_string(X) + ",100,108,6504,0.003,0.1978,0.4683,100,0,0\r";
}

TEST(BothReply, FirstLineIsTheOuterSensorSecondTheInner) {
  const MeasDataBoth r = ParseBoth(1, TenValues(96) + TenValues(94));
  EXPECT_TRUE(r.outer.bRet);
  EXPECT_TRUE(r.inner.bRet);
  EXPECT_EQ(r.outer.X, 96.0F);
  EXPECT_EQ(r.inner.X, 94.0F);
  EXPECT_EQ(r.inner.tcp, 6504.0F);
  EXPECT_FLOAT_EQ(r.inner.x, 94.0F / ((94.0F + 100.0F) + 108.0F));
  EXPECT_NE(r.inner.R, 0.0F);
}

TEST(BothReply, ModeZeroAndSevenUseTheFirstThreeValues) {
  MeasDataBoth r = ParseBoth(0, "OK00,00,1,0.3,0.3,100,0,0\rOK00,00,2,0.31,0.32,90\r");
  ASSERT_TRUE(r.inner.bRet && r.outer.bRet);
  EXPECT_FLOAT_EQ(r.outer.Z, (0.4F / 0.3F) * 100.0F);
  EXPECT_FLOAT_EQ(r.inner.Lv, 90.0F);
  r = ParseBoth(7, "OK00,07,1,10,20,30,-,0\rOK00,07,2,1,2,3\r");
  ASSERT_TRUE(r.inner.bRet && r.outer.bRet);
  EXPECT_EQ(r.outer.Lv, 20.0F);
  EXPECT_FLOAT_EQ(r.inner.x, 1.0F / 6.0F);
}

struct BothFailCase {
  std::int32_t mode;
  const char* reply;
};

void PrintTo(const BothFailCase& c, std::ostream* os) {
  *os << "mode " << c.mode << " \"" << Shown(c.reply) << '"';
}

class BothFails : public ::testing::TestWithParam<BothFailCase> {};

TEST_P(BothFails, BothFlagsEndFalse) {
  const MeasDataBoth r = ParseBoth(GetParam().mode, GetParam().reply);
  EXPECT_FALSE(r.inner.bRet);
  EXPECT_FALSE(r.outer.bRet);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BothFails,
    ::testing::Values(
        BothFailCase{0, "OK00,00,1,0.3,0.3,100"},                       // no CR at all
        BothFailCase{0, "OK00,00,1,0.3,0.3,100\r"},                     // second line missing
        BothFailCase{0, "OK00,00,1,0.3,0.3,100\rOK00,1,2\r"},           // second line short
        BothFailCase{0, "OK00,1\rOK00,00,1,0.3,0.3,100\r"},             // first line short
        BothFailCase{0, "OK00,00,1,0.3,0.3\rOK00,00,1,0.3,0.3,100\r"},  // two values
        BothFailCase{7, "OK00,07,1,1,2,3\rOK00,07,1,1,x,3\r"},          // inner has two
        BothFailCase{1, "OK00,01,1,1,2,3,4\rOK00,01,1,1,2,3,4,5\r"},     // four values
        BothFailCase{1, "OK00,01,1,1,2,3,4,5\rOK00,01,1,1,2,3,4,5,6\r"},  // inner has six
        BothFailCase{1, "OK00,01,1,1,2,3,4,5,6,7,8,9,x\rOK00,01,1,1,2,3,4,5\r"},
        BothFailCase{6, "OK00,00,1,1,2,3\rOK00,00,1,1,2,3\r"},
        BothFailCase{0, "ER97\r"}, BothFailCase{0, ""}));

TEST(BothReply, ARefusalGoesIntoBothErrorCodes) {
  MeasDataBoth r = ParseBoth(0, "ER97\rOK00,00,1,1,2,3\r");
  EXPECT_STREQ(r.inner.ErrorCode, "ER97\rOK00,00,1,1,2,3\r");
  EXPECT_STREQ(r.outer.ErrorCode, r.inner.ErrorCode);
  r = ParseBoth(0, "ER10\r");
  EXPECT_STREQ(r.outer.ErrorCode, "ER10\r");
}

TEST(BothReply, AFailedInnerLineKeepsTheOuterValues) {
  const MeasDataBoth r = ParseBoth(1, TenValues(96) + "OK00,01,1,1,2\r");
  EXPECT_FALSE(r.outer.bRet);
  EXPECT_EQ(r.outer.X, 96.0F);
}

}  // namespace
}  // namespace vorel2
