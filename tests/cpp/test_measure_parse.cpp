// Reading the instrument's measurement replies into records.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "measure/measure.h"

namespace vorel2 {
namespace {

// --- Split ---------------------------------------------------------------

struct SplitCase {
  const char* text;
  // Strings of their own, since Split hands back views into the text; the test copies those views
  // before comparing.
  std::vector<std::string> pieces;
};

// Test names show the texts with their CRs written out.
std::string Shown(const char* text) {
  // Only the CR is rewritten. Other control bytes, such as 0x7f in the cases further down, go into
  // the shown text as they are.
  std::string shown;
  for (const char* p = text; *p != '\0'; ++p) {
    shown += *p == '\r' ? std::string("\\r") : std::string(1, *p);
  }
  return shown;
}

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay beside the
// struct. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << Shown(c.text) << '"'; }

class Splitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, AsSuccessiveDelimitedReads) {
  const std::vector<std::string_view> pieces = Split(GetParam().text, ',');
  EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), GetParam().pieces);
}

// A separator closes the piece before it, even an empty one, while what follows the last separator
// counts only when it is not empty. So "a," gives one piece, "," one empty piece, ",," two, and ""
// none.
INSTANTIATE_TEST_SUITE_P(
    Texts, Splitting,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"a", {"a"}}, SplitCase{"a,b", {"a", "b"}},
                      SplitCase{"a,,b", {"a", "", "b"}}, SplitCase{"a,", {"a"}},
                      SplitCase{",a", {"", "a"}}, SplitCase{",", {""}}, SplitCase{",,", {"", ""}},
                      SplitCase{" 1 , 2\r", {" 1 ", " 2\r"}}));

// --- fields of a single-measurement reply ---------------------------------------

TEST(SplitDroppingEmptyFields, RunsOfSeparatorsCountAsOneAndEndsGiveNoEmptyField) {
  using V = std::vector<std::string_view>;
  // The separator is an argument because spot replies part their fields with commas and JAD
  // replies with semicolons. The CR is neither: it stays on the last piece, as in "2\r", and has
  // to be dealt with when the number is read.
  EXPECT_EQ(Split("1,2,3", ',', EmptyPieces::Drop), (V{"1", "2", "3"}));
  EXPECT_EQ(Split(",,1,,2,,", ',', EmptyPieces::Drop), (V{"1", "2"}));
  EXPECT_EQ(Split("1;2\r", ';', EmptyPieces::Drop), (V{"1", "2\r"}));
  EXPECT_EQ(Split("", ',', EmptyPieces::Drop), V{});
  EXPECT_EQ(Split(",,,", ',', EmptyPieces::Drop), V{});
}

// A tab or a CR at an end is not a space, so it stays and also stops the trimming there: the two
// spaces behind "\r" go, the CR itself does not.
TEST(TrimBlanks, RemovesOnlySpacesAtBothEnds) {
  EXPECT_EQ(TrimBlanks("  OK00,1\r  "), "OK00,1\r");
  EXPECT_EQ(TrimBlanks("\tOK00 "), "\tOK00");
  EXPECT_EQ(TrimBlanks("    "), "");
  EXPECT_EQ(TrimBlanks(""), "");
}

// --- MES replies by mode ------------------------------------------------------

// A reply's values as read, whether they were, and why not.
struct Parsed : SpotValues {
  // Deriving from SpotValues lets a Parsed be handed to the parsers as the record they fill, with
  // the outcome kept next to the values.
  bool ok = false;
  std::string problem;
};

Parsed Parse(std::int32_t mode, const std::string& reply) {
  // The empty braces start the values at zero. The tests that expect nothing to be stored compare
  // with that zero, so a partly filled record would show up.
  Parsed record{};
  record.ok = ParseSpotReply(mode, TrimBlanks(reply), record, record.problem);
  return record;
}

// The five fields follow the header "OK00,00,1,": x, y, Lv and two that are not stored. With x = y
// = 0.3 and Lv = 100, Y takes Lv, X is 0.3 / 0.3 * 100 = 100 and Z is (1 - 0.3 - 0.3) / 0.3 * 100
// = 133.33.
TEST(MeasReply, ModeZeroDerivesTristimulusValues) {
  const Parsed r = Parse(0, "OK00,00,1,0.3,0.3,100,0,0\r");
  ASSERT_TRUE(r.ok);
  EXPECT_FLOAT_EQ(r.x, 0.3F);
  EXPECT_FLOAT_EQ(r.y, 0.3F);
  EXPECT_FLOAT_EQ(r.Lv, 100.0F);
  EXPECT_FLOAT_EQ(r.Y, 100.0F);
  EXPECT_FLOAT_EQ(r.X, 100.0F);
  EXPECT_FLOAT_EQ(r.Z, (0.4F / 0.3F) * 100.0F);
  EXPECT_NEAR(r.Z, 133.33, 0.01);
  EXPECT_EQ(r.R, 0.0F) << "no RGB in mode 0";
}

// Z grows with 1 - x - y. That is nothing for 0.6 + 0.4, and for 0.7 + 0.5 it would be negative
// (-0.2 / 0.5 * 50 = -20), which has to come out as 0 and not as a negative value.
TEST(MeasReply, ModeZeroWithoutRoomForZGivesZeroZ) {
  EXPECT_EQ(Parse(0, "OK00,00,1,0.6,0.4,50,0,0\r").Z, 0.0F);
  EXPECT_EQ(Parse(0, "OK00,00,1,0.7,0.5,50,0,0\r").Z, 0.0F);
}

// The reverse of mode 0: the fields are X, Y, Z, Lv takes Y, and x and y are shares of the sum.
// Here the sum is 303.95, so x is about 0.3127 and y about 0.3290.
TEST(MeasReply, ModeSevenDerivesChromaticity) {
  const Parsed r = Parse(7, "OK00,07,1,95.05,100,108.9,0,0\r");
  ASSERT_TRUE(r.ok);
  EXPECT_FLOAT_EQ(r.Lv, 100.0F);
  EXPECT_FLOAT_EQ(r.x, 95.05F / ((95.05F + 100.0F) + 108.9F));
  EXPECT_FLOAT_EQ(r.y, 100.0F / ((95.05F + 100.0F) + 108.9F));
}

// With X = 1 and Y = Z = 0, R, G and B come out as the bare X coefficients of the three rows. Lv
// must come from the eighth field: taken from Y it would be 0. The two closing nines are not
// stored.
TEST(MeasReply, ModeOneWithTenFieldsFillsEverythingAndRgb) {
  const Parsed r = Parse(1, "OK00,01,1,1,0,0,6504,0.0032,0.1978,0.4683,120.5,9,9\r");
  ASSERT_TRUE(r.ok);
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

// The expected values repeat the exact order of the sums, with one rounding to float at the end,
// because EXPECT_EQ allows no tolerance. The F suffixes matter too: 95.047F widened to double is
// not the same number as 95.047.
TEST(MeasReply, RgbRowsAreSummedInDoublePrecisionFromTheFloats) {
  Parsed r{};
  r.X = 95.047F;
  r.Y = 100.0F;
  r.Z = 108.883F;
  DeriveRgb(r);
  const double X = 95.047F, Y = 100.0F, Z = 108.883F;
  EXPECT_EQ(r.R, static_cast<float>((0.4185 * X - 0.1587 * Y) - 0.0828 * Z));
  EXPECT_EQ(r.G, static_cast<float>((-0.0912 * X + 0.2524 * Y) + 0.0157 * Z));
  EXPECT_EQ(r.B, static_cast<float>((0.0009 * X - 0.0025 * Y) + 0.1786 * Z));
}

// In mode 1 the field count picks the layout: ten fields begin with X, Y, Z, five begin with tcp,
// duv, Lv. The last two of the five are not stored, so ud stays 0 although 0.1978 was sent.
TEST(MeasReply, ModeOneWithFiveFieldsTakesTcpDuvLv) {
  const Parsed r = Parse(1, "OK00,01,1,6504,-0.0012,98.5,0.1978,0.4683\r");
  ASSERT_TRUE(r.ok);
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
  const Parsed r = Parse(GetParam().mode, GetParam().reply);
  EXPECT_FALSE(r.ok);
  for (const float v : {r.X, r.Y, r.Z, r.x, r.y, r.Lv, r.tcp, r.duv, r.ud, r.vd, r.R}) {
    EXPECT_EQ(v, 0.0F);
  }
}

// Fields are counted behind the first ten characters. Mode 1 takes five or ten, so 4, 6 and 11
// fail; modes 0, 7 and 3 take exactly five. "OK00,00,1," and "OK00,03,1\r" are just ten characters
// long and "OK00" is shorter, so these leave no field at all.
INSTANTIATE_TEST_SUITE_P(
    Replies, WrongFieldCount,
    ::testing::Values(CountCase{1, "OK00,01,1,1,2,3,4\r"}, CountCase{1, "OK00,01,1,1,2,3,4,5,6\r"},
                      CountCase{1, "OK00,01,1,1,2,3,4,5,6,7,8,9,10,11\r"}, CountCase{1, "OK00"},
                      CountCase{0, "OK00,00,1,0.3,0.3,100,0\r"},
                      CountCase{0, "OK00,00,1,0.3,0.3,100,0,0,0\r"},
                      CountCase{7, "OK00,07,1,1,2,3\r"}, CountCase{3, "OK00,03,1\r"},
                      CountCase{0, "OK00,00,1,"}));

// Dropping the empty pieces leaves 0.3, 0.3, 100, 0.2 and 0, the five that mode 0 needs. Nothing
// holds the place of an empty field: those behind it move up.
TEST(MeasReply, RunsOfCommasCountAsOne) {
  const Parsed r = Parse(0, "OK00,00,1,0.3,,0.3,100,,0.2,0\r");
  EXPECT_TRUE(r.ok);
  EXPECT_FLOAT_EQ(r.Lv, 100.0F);
}

// Spaces are stripped around a field, also between the last number and the CR. A tab is not, as a
// case of BadField shows.
TEST(MeasReply, FieldsMayHaveSpacesAroundThem) {
  const Parsed r = Parse(0, "OK00,00,1, 0.3 ,0.3  ,  100,0,0 \r");
  ASSERT_TRUE(r.ok) << r.problem;
  EXPECT_FLOAT_EQ(r.x, 0.3F);
  EXPECT_FLOAT_EQ(r.Lv, 100.0F);
}

// A reply whose fields are not all numbers, or whose numbers give no finite
// measurement: the measurement fails, names the field and keeps nothing.
struct BadFieldCase {
  std::int32_t mode;
  const char* reply;
  // The whole text is compared, so rewording a message in the parser means changing it here.
  // Unprintable bytes of the field are expected in escaped form, such as \x7f or \t.
  const char* message;
};

void PrintTo(const BadFieldCase& c, std::ostream* os) {
  *os << "mode " << c.mode << " \"" << Shown(c.reply) << '"';
}

class BadField : public ::testing::TestWithParam<BadFieldCase> {};

// Good fields in front of the bad one must not reach the record either, so the parser cannot store
// values while it is still reading.
TEST_P(BadField, FailsNamingTheFieldAndKeepsNothing) {
  const Parsed r = Parse(GetParam().mode, GetParam().reply);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.problem, GetParam().message);
  for (const float v : {r.X, r.Y, r.Z, r.x, r.y, r.Lv, r.tcp, r.duv, r.ud, r.vd, r.R, r.flicker}) {
    EXPECT_EQ(v, 0.0F);
  }
}

// Fields the mode does not store are still checked and are named by their place, counted from 1
// after empty pieces are dropped: in "100,,-,0" the dash is field 4. A value must fit a float,
// which ends near 3.4e38, so 1e39 is out of range. 3e38 fits, but its Z would be 4e38. The literal
// is split after \x7f because a hex escape would swallow the digits that follow.
INSTANTIATE_TEST_SUITE_P(
    Replies, BadField,
    ::testing::Values(
        // A control byte inside a number no longer ends it: "12\x7f0.0000" is not Lv 12.
        BadFieldCase{0, "OK00,00,I,0.3127,0.3290,12\x7f" "0.0000,0.19,0.46\r",
                     "Lv is not a number: '12\\x7f0.0000'"},
        BadFieldCase{7, "OK00,07,1,abc,50,25,0,0\r", "X is not a number: 'abc'"},
        BadFieldCase{0, "OK00,00,1,0.3,0.3,100,,-,0\r", "field 4 is not a number: '-'"},
        BadFieldCase{0, "OK00,00,1,0.3,0.3,100,0.2,0.4x\r", "field 5 is not a number: '0.4x'"},
        BadFieldCase{0, "OK00,00,1,0.3,0.3,\t100,0,0\r", "Lv is not a number: '\\t100'"},
        BadFieldCase{0, "OK00,00,1,0.3,0.3,1e400,0,0\r", "Lv is out of range: '1e400'"},
        BadFieldCase{0, "OK00,00,1,0.3,0.3,nan,0,0\r", "Lv is not a number: 'nan'"},
        BadFieldCase{0, "OK00,00,1,0.3,0.3,inf,0,0\r", "Lv is not a number: 'inf'"},
        BadFieldCase{0, "OK00,00,1,0x1p-2,0.3,100,0,0\r", "x is not a number: '0x1p-2'"},
        BadFieldCase{1, "OK00,01,1,6504,1e39,98.5,0.19,0.46\r", "duv is out of range: '1e39'"},
        BadFieldCase{1, "OK00,01,1,1,2,3,6504,0.003,0.19,0.46,120.5,0.3,0.3.\r",
                     "field 10 is not a number: '0.3.'"},
        BadFieldCase{6, "OK00,06,-42.75x\r", "flicker is not a number: '-42.75x'"},
        BadFieldCase{6, "OK00,06,1e39\r", "flicker is out of range: '1e39'"},
        BadFieldCase{6, "OK00,06,n/a\r", "flicker is not a number: 'n/a'"},
        BadFieldCase{6, "OK00\r", "flicker is not a number: ''"},
        // Finite fields whose derived quantities are not.
        BadFieldCase{0, "OK00,00,I,0.3127,0,120,0,0\r",
                     "X, Z derived from 'OK00,00,I,0.3127,0,120,0,0' are not finite numbers"},
        BadFieldCase{0, "OK00,00,I,0.3,0.3,3e38,0,0\r",
                     "Z derived from 'OK00,00,I,0.3,0.3,3e38,0,0' is not a finite number"},
        BadFieldCase{7, "OK00,07,1,0,0,0,0,0\r",
                     "x, y derived from 'OK00,07,1,0,0,0,0,0' are not finite numbers"},
        BadFieldCase{1, "OK00,01,1,0,0,0,6504,0.003,0.19,0.46,120.5,0.3,0.3\r",
                     "x, y derived from 'OK00,01,1,0,0,0,6504,0.003,0.19,0.46,120.5,0.3,0.3' "
                     "are not finite numbers"}));

// 1e-50 lies below the smallest float and rounds to 0, which is accepted. Only numbers too large
// to hold count as out of range.
TEST(MeasReply, ATinyNumberReadsAsWhatItRoundsTo) {
  const Parsed r = Parse(1, "OK00,01,1,6504,1e-50,98.5,0.19,0.46\r");
  ASSERT_TRUE(r.ok) << r.problem;
  EXPECT_EQ(r.duv, 0.0F);
}

// The reply says 02 throughout, so it is the mode passed in that decides how a reply is read, not
// the digits inside it. The count of five still has to fit, as the mode 3 case of WrongFieldCount
// shows.
TEST(MeasReply, OtherModesAcceptFiveFieldsAndKeepNone) {
  for (const std::int32_t mode : {2, 3, 4, 5, 9, -7}) {
    const Parsed r = Parse(mode, "OK00,02,1,1,2,3,4,5\r");
    EXPECT_TRUE(r.ok) << mode;
    EXPECT_EQ(r.X, 0.0F);
    EXPECT_EQ(r.x, 0.0F);
    EXPECT_EQ(r.Lv, 0.0F);
  }
}

// Parse trims before it calls ParseSpotReply. Untrimmed, the ten characters would end behind "07",
// leaving 1, 10, 20, 30, 0, 0: six fields, a wrong count.
TEST(MeasReply, FieldsStartAfterTenCharactersOfTheTrimmedReply) {
  // Leading blanks are trimmed before the offset counts.
  const Parsed r = Parse(7, "   OK00,07,1,10,20,30,0,0\r   ");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.X, 10.0F);
  EXPECT_EQ(r.Z, 30.0F);
}

// The header here is "OK00,06,", two characters shorter than in the other modes, so the value
// starts at the ninth character.
TEST(MeasReply, FlickerModeReadsOneNumberAfterEightCharacters) {
  const Parsed r = Parse(6, "OK00,06,-42.75\r");
  EXPECT_TRUE(r.ok);
  EXPECT_FLOAT_EQ(r.flicker, -42.75F);
  // Without a value, or with one that is no number: see BadField.
}

// --- JAD replies ----------------------------------------------------------------

std::string JadReply(std::size_t count, double first = -40.0) {
  // Value i is first - i * 0.5, so sixty values run from -40 down to -69.5. A count of 0 gives the
  // bare header and the CR.
  std::string reply = "OK00,JD,";
  for (std::size_t i = 0; i < count; ++i) {
    reply += (i ? ";" : "") + std::to_string(first - static_cast<double>(i) * 0.5);
  }
  return reply + "\r";
}

// The signs are turned first and the largest result is taken: -69.5, the last value sent, becomes
// 69.5 and is the JEITA value.
TEST(JadReply, SixtyValuesAreNegatedAndTheSmallestGivesJeita) {
  Parsed r{};
  r.ok = ParseJeitaReply(TrimBlanks(JadReply(60)), r, r.problem);
  ASSERT_TRUE(r.ok);
  EXPECT_FLOAT_EQ(r.jeitaValues[0], 40.0F);
  EXPECT_FLOAT_EQ(r.jeitaValues[59], 69.5F);
  EXPECT_FLOAT_EQ(r.jeita, 69.5F);
}

// Sixty values, all -30 but value `index` (from 0), which is `text`.
std::string JadReplyWith(int index, const std::string& text) {
  std::string reply = "OK00,JD,";
  for (int i = 0; i < 60; ++i) {
    reply += (i ? ";" : "") + (i == index ? text : std::string("-30"));
  }
  return reply + "\r";
}

TEST(JadReply, JeitaIsTheLargestNegatedValueWhereverItStands) {
  Parsed r{};
  r.ok = ParseJeitaReply(JadReplyWith(17, "-80.25"), r, r.problem);
  ASSERT_TRUE(r.ok);
  EXPECT_FLOAT_EQ(r.jeita, 80.25F);
  EXPECT_FLOAT_EQ(r.jeitaValues[3], 30.0F);
}

struct JadFieldCase {
  // Counted from 0, while the message counts from 1: index 3 is reported as "JEITA value 4".
  int index;
  const char* value;
  const char* message;
};

void PrintTo(const JadFieldCase& c, std::ostream* os) { *os << c.index << " '" << c.value << "'"; }

class JadBadValue : public ::testing::TestWithParam<JadFieldCase> {};

// The first value is checked even when the bad one is the last: the 59 good values before it must
// not be left in the record.
TEST_P(JadBadValue, FailsNamingTheValueAndKeepsNothing) {
  Parsed r{};
  r.ok = ParseJeitaReply(JadReplyWith(GetParam().index, GetParam().value), r, r.problem);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.problem, GetParam().message);
  EXPECT_EQ(r.jeita, 0.0F);
  EXPECT_EQ(r.jeitaValues[0], 0.0F);
}

INSTANTIATE_TEST_SUITE_P(
    Values, JadBadValue,
    ::testing::Values(JadFieldCase{3, "abc", "JEITA value 4 is not a number: 'abc'"},
                      JadFieldCase{0, "nan", "JEITA value 1 is not a number: 'nan'"},
                      JadFieldCase{59, "-1e39", "JEITA value 60 is out of range: '-1e39'"},
                      JadFieldCase{20, "-30.5\x1a", "JEITA value 21 is not a number: '-30.5\\x1a'"}));

// The values 5 to 64 turn into -5 to -64, and the largest of them is -5. A search for the maximum
// that started from 0 would answer 0 here. The reply also shows that the closing CR may be absent.
TEST(JadReply, PositiveValuesOnlyLeaveJeitaAtMinusTheSmallest) {
  std::string reply = "OK00,JD,";
  for (int i = 0; i < 60; ++i) {
    reply += (i ? ";" : "") + std::to_string(5 + i);
  }
  Parsed r{};
  r.ok = ParseJeitaReply(reply, r, r.problem);
  EXPECT_FLOAT_EQ(r.jeita, -5.0F);
}

// 61 values fail as well: a surplus is refused, not cut off at sixty.
TEST(JadReply, OtherCountsFail) {
  for (const std::size_t count : {0U, 1U, 59U, 61U}) {
    Parsed r{};
    r.ok = ParseJeitaReply(TrimBlanks(JadReply(count)), r, r.problem);
    EXPECT_FALSE(r.ok) << count;
    EXPECT_EQ(r.jeita, 0.0F);
    EXPECT_EQ(r.jeitaValues[0], 0.0F);
  }
}

// --- lines of a two-sensor reply --------------------------------------------------

TEST(LineFields, SpacesStrippedEmptyPiecesDroppedAndTheCrLeftOut) {
  using V = std::vector<std::string_view>;
  // The ten header characters are skipped and reading stops at the first CR, so a second line in
  // the same text adds nothing. A line without a CR is read to its end, and one shorter than the
  // header has no fields.
  EXPECT_EQ(LineFields("OK00,00,1, 0.31 ,\t0.33,,120\r"), (V{"0.31", "\t0.33", "120"}));
  EXPECT_EQ(LineFields("OK00,07,1,1,2,3,4,-"), (V{"1", "2", "3", "4", "-"}));
  EXPECT_EQ(LineFields("OK00,07,1,1,2\rOK00,07,1,5"), (V{"1", "2"}));
  EXPECT_EQ(LineFields("OK00,07,1"), V{});
}

// Unlike ParseSpotReply, which wants exactly five fields in mode 0, a line may carry three or
// more. The surplus is not stored but must still be numbers: the '-' in field 5 among the cases
// below fails its line.
TEST(FillFromLine, ModeZeroTakesTheFirstThreeOfThreeOrMoreFields) {
  Parsed r{};
  std::string problem;
  ASSERT_TRUE(FillFromLine(0, "OK00,00,1,0.3,0.3,100,0.2,0.4\r", r, problem)) << problem;
  EXPECT_FLOAT_EQ(r.Lv, 100.0F);
  EXPECT_TRUE(problem.empty());
}

struct LineCase {
  std::int32_t mode;
  const char* line;
  const char* problem;  // empty: a count that does not fit the mode
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << "mode " << c.mode << " \"" << Shown(c.line) << '"';
}

class UnreadableLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(UnreadableLine, FailsAndLeavesTheRecordAlone) {
  Parsed r{};
  // A value set beforehand shows that a failure neither overwrites the record nor clears it.
  r.Lv = 7.0F;
  std::string problem;
  EXPECT_FALSE(FillFromLine(GetParam().mode, GetParam().line, r, problem));
  EXPECT_EQ(problem, GetParam().problem);
  EXPECT_EQ(r.Lv, 7.0F);
  EXPECT_EQ(r.x, 0.0F);
}

// The first bad field is the one named: in "1e2,x5,5x" that is Y, not the third. A derived
// quantity that is not finite is reported with the whole line, less its CR.
INSTANTIATE_TEST_SUITE_P(
    Lines, UnreadableLine,
    ::testing::Values(
        LineCase{7, "OK00,07,1,1e2,x5,5x", "Y is not a number: 'x5'"},
        LineCase{7, "OK00,07,1,1,2,3,4,-", "field 5 is not a number: '-'"},
        LineCase{7, "OK00,07,1,inf,nan,-INF", "X is not a number: 'inf'"},
        LineCase{7, "OK00,07,1,1,1e999,3", "Y is out of range: '1e999'"},
        LineCase{0, "OK00,00,1,0.3,0.3,1e39", "Lv is out of range: '1e39'"},
        LineCase{0, "OK00,00,1,0.3,0,100\r", "X, Z derived from 'OK00,00,1,0.3,0,100' are not finite numbers"},
        LineCase{0, "OK00,00,1,0.3,0.3", ""}, LineCase{1, "OK00,01,1,1,2,3,4", ""},
        LineCase{6, "OK00,06,1,2,3", ""}));

// 1e-999 is too small even for a double, yet it reads as 0 and is no error. The sum 1 + 0 + 3
// keeps x and y finite, so the line as a whole passes.
TEST(FillFromLine, ATinyNumberIsNoRangeError) {
  Parsed r{};
  std::string problem;
  ASSERT_TRUE(FillFromLine(7, "OK00,07,1,1,1e-999,3", r, problem)) << problem;
  EXPECT_EQ(r.Y, 0.0F);
}

// Both lines as read: each side with the reply's outcome.
struct ParsedBoth {
  Parsed inner;
  Parsed outer;
};

ParsedBoth ParseBoth(std::int32_t mode, const std::string& reply) {
  const BothLines lines = ParseBothReply(mode, reply);
  ParsedBoth result;
  // The casts assign just the SpotValues part of each side. The flag and the problem exist once
  // for the whole reply, so both sides then get the same copy.
  static_cast<SpotValues&>(result.inner) = lines.inner;
  static_cast<SpotValues&>(result.outer) = lines.outer;
  result.inner.ok = result.outer.ok = lines.ok;
  result.inner.problem = result.outer.problem = lines.problem;
  return result;
}

std::string TenValues(double X) {
  // std::to_string writes 96 as "96.000000", which reads back exactly, so tests may compare X with
  // EXPECT_EQ. The text ends in its own CR, so two of them joined make a complete two-sensor
  // reply.
  return "OK00,01,1," + std::to_string(X) + ",100,108,6504,0.003,0.1978,0.4683,100,0,0\r";
}

// The lines differ just in X (96 and 94), which is what tells a swapped order. Derived values are
// filled in per line: the inner x is 94 / 302.
TEST(BothReply, FirstLineIsTheOuterSensorSecondTheInner) {
  const ParsedBoth r = ParseBoth(1, TenValues(96) + TenValues(94));
  EXPECT_TRUE(r.outer.ok);
  EXPECT_TRUE(r.inner.ok);
  EXPECT_EQ(r.outer.X, 96.0F);
  EXPECT_EQ(r.inner.X, 94.0F);
  EXPECT_EQ(r.inner.tcp, 6504.0F);
  EXPECT_FLOAT_EQ(r.inner.x, 94.0F / ((94.0F + 100.0F) + 108.0F));
  EXPECT_NE(r.inner.R, 0.0F);
}

// The two lines need not be equally long: the first has five values, the second three. The 2 in
// the second header plays no part; the order of the lines decides the sensor.
TEST(BothReply, ModeZeroAndSevenUseTheFirstThreeValues) {
  ParsedBoth r = ParseBoth(0, "OK00,00,1,0.3,0.3,100,0,0\rOK00,00,2,0.31,0.32,90\r");
  ASSERT_TRUE(r.inner.ok && r.outer.ok);
  EXPECT_FLOAT_EQ(r.outer.Z, (0.4F / 0.3F) * 100.0F);
  EXPECT_FLOAT_EQ(r.inner.Lv, 90.0F);
  r = ParseBoth(7, "OK00,07,1,10,20,30,0,0\rOK00,07,2,1,2,3\r");
  ASSERT_TRUE(r.inner.ok && r.outer.ok);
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

// One bad line fails the reply as a whole, so the flag of the sensor whose own line was good must
// be false too.
TEST_P(BothFails, BothFlagsEndFalse) {
  const ParsedBoth r = ParseBoth(GetParam().mode, GetParam().reply);
  EXPECT_FALSE(r.inner.ok);
  EXPECT_FALSE(r.outer.ok);
}

// Mode 1 takes five or ten values per line. The line ending in x does have ten, but its last one,
// though not stored, is no number. Mode 6 has no two-sensor form, so its well-formed lines fail as
// well.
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
        BothFailCase{7, "OK00,07,1,10,20,30,-,0\rOK00,07,2,1,2,3\r"},  // a field no number
        BothFailCase{0, "ER97\r"}, BothFailCase{0, ""}));

// The prefix tells which line was at fault, since both sides carry the same text. When the outer
// line fails its values stay 0; when the inner one fails the outer values have already been
// stored.
TEST(BothReply, AnUnreadableLineIsNamedForBothSensors) {
  ParsedBoth r = ParseBoth(1, "OK00,01,O,1e999,1,1,1,1,1,1,1,1,1\r" + TenValues(94));
  EXPECT_EQ(r.outer.problem, "outer sensor: X is out of range: '1e999'");
  EXPECT_EQ(r.inner.problem, r.outer.problem);
  EXPECT_EQ(r.outer.X, 0.0F);
  r = ParseBoth(0, "OK00,00,O,0.3,0.3,100\rOK00,00,I,0.3,0.3,12\x7f" "0.0\r");
  EXPECT_FALSE(r.outer.ok || r.inner.ok);
  EXPECT_EQ(r.inner.problem, "inner sensor: Lv is not a number: '12\\x7f0.0'");
  EXPECT_FLOAT_EQ(r.outer.Lv, 100.0F) << "the outer values are kept, as for any failed inner line";
}

// A reply that begins with ER is handed on whole, CRs and following line included, with no sensor
// named in front.
TEST(BothReply, ARefusalIsTheProblemOfBothSensors) {
  ParsedBoth r = ParseBoth(0, "ER97\rOK00,00,1,1,2,3\r");
  EXPECT_EQ(r.inner.problem, "ER97\rOK00,00,1,1,2,3\r");
  EXPECT_EQ(r.outer.problem, r.inner.problem);
  r = ParseBoth(0, "ER10\r");
  EXPECT_EQ(r.outer.problem, "ER10\r");
}

// Values may therefore be present although ok is false, so a caller has to look at the flag before
// using them.
TEST(BothReply, AFailedInnerLineKeepsTheOuterValues) {
  const ParsedBoth r = ParseBoth(1, TenValues(96) + "OK00,01,1,1,2\r");
  EXPECT_FALSE(r.outer.ok);
  EXPECT_EQ(r.outer.X, 96.0F);
}

}  // namespace
}  // namespace vorel2
