// Whole operations against transcripts whose replies cannot be read: a field
// that is not wholly a number, a number beyond its type, derived values that
// are not finite, a reply cut off before its CR. Each operation fails with a
// message naming what it could not read, and sends nothing it would not send
// on any other failure.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "compat/ktvorel2.h"
#include "calibration/exchange.h"
#include "compat/settings.h"
#include "config/configuration.h"
#include "config/queries.h"
#include "device/memory_link.h"
#include "compat/spot_measure.h"
#include "measure/measure.h"
#include "waveform/jeita_measure.h"
#include "waveform/measure_waveform.h"

namespace vorel2 {
namespace {

using Then = TranscriptStep::Then;

// Plays a transcript against a real device object: the constructor moves the steps into a
// MemoryLink and attaches it to the instrument, a test then runs one operation on core or device,
// and ExpectAllPlayed compares what was sent with what was scripted. The member order matters,
// because core is bound to device.Core() and so device has to be constructed first.
struct Played {
  ktVorel2 device;
  Instrument& core = device.Core();  // what the operations run on
  MemoryLink* link = nullptr;

  // The raw pointer is taken before ownership passes to the instrument, since owned is empty after
  // the move. link is therefore an observer, usable as long as the instrument keeps the attached
  // link.
  explicit Played(std::vector<TranscriptStep> steps) {
    auto owned = std::make_unique<MemoryLink>(std::move(steps));
    link = owned.get();
    core.Attach(std::move(owned));
  }

  // The two checks cover both directions: a command that departs from the transcript is a
  // mismatch, and a scripted step that was not reached is unused. Together they prove that an
  // operation sent exactly the expected commands, so a test that expects nothing further simply
  // ends its transcript there.
  void ExpectAllPlayed() const {
    // front() on an empty list would be undefined, but gtest evaluates the streamed message only
    // when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(link->Mismatches().empty()) << link->Mismatches().front();
    EXPECT_TRUE(link->Unused().empty()) << "not sent: " << link->Unused().front();
  }
};

// `count` samples "v,v+1,v,v+1,...", with `text` in place of sample `at` (from 0).
std::string Samples(int count, double value, int at = -1, const std::string& text = "") {
  std::string samples;
  for (int i = 0; i < count; ++i) {
    samples += i > 0 ? "," : "";
    // With the default at of -1 no index matches and the samples are all numeric. std::to_string
    // writes six decimals, so Samples(3, 50.0, 1, "x") gives "50.000000,x,50.000000".
    samples += i == at ? text : std::to_string(value + (i % 2));
  }
  return samples;
}

// Sixty JEITA values with `text` in place of value `at` (from 0).
std::string JadValues(int at, const std::string& text) {
  std::string values;
  for (int i = 0; i < 60; ++i) {
    // The values fall by 0.5 from -30.000000 at index 0 to -59.500000 at index 59. The index
    // counts from 0 while the error messages count from 1, so a text placed at 41 is reported as
    // value 42.
    values += (i > 0 ? ";" : "") + (i == at ? text : std::to_string(-30.0 - 0.5 * i));
  }
  return values;
}

// --- spot measurements --------------------------------------------------------

struct MeasureCase {
  const char* name;
  // -1 stands for a mode that is not known, in which case the transcript has to begin with the
  // command that selects one.
  std::int32_t mode;  // the mode the host knows
  std::vector<TranscriptStep> steps;
  std::string message;
};

// gtest finds this overload by argument-dependent lookup and uses it to print the parameter.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

class UnreadableMeasurement : public ::testing::TestWithParam<MeasureCase> {};

// Runs one spot measurement per case and checks the record from three sides: the failure flag, the
// exact message and the zeroed values. The transcript check also shows that a reply that cannot be
// read does not make the host send another command.
TEST_P(UnreadableMeasurement, FailsWithTheReasonAndNoValues) {
  Played p(GetParam().steps);
  // The belief is set directly instead of through a query, so the transcript can start at the
  // measurement itself.
  p.core.measureMode = GetParam().mode;
  const MeasData m = Measure(p.core);
  p.ExpectAllPlayed();
  EXPECT_FALSE(m.bRet);
  EXPECT_EQ(std::string(m.ErrorCode), GetParam().message);
  // Fields that stand before the unreadable one parse well, for instance x and y when Lv is bad,
  // and still must not reach the caller. The exact comparison is right here because the values are
  // expected to be plain zeros, not results of arithmetic.
  for (const float v : {m.X, m.Y, m.Z, m.x, m.y, m.Lv, m.flicker, m.jeita, m.jadValues[0]}) {
    EXPECT_EQ(v, 0.0F);
  }
}

// The tests append the bytes that did arrive, in quotes and with control characters written as
// escapes, so a CR inside the text appears as \r.
const std::string kCutOffLine = "the reply ended before its CR (line gone): ";

// Each limit is tied to a type: 1e400 is beyond a double, while 1e39 fits a double but not a
// float, whose largest value is about 3.4e38. With y at 0 the fields all parse, and it is the
// division by y that leaves X and Z without finite values. "field 5" counts from the first value
// after the sensor letter, which makes it 0.4x. The literal with \x7f is split in two because a
// hex escape swallows the hex digits that follow, and the next character is a 0.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnreadableMeasurement,
    ::testing::Values(
        MeasureCase{"control_byte_in_Lv", 0,
                    {{"MES,1\r", "OK00,00,I,0.3127,0.3290,12\x7f" "0.0000,0.1978,0.4683\r"}},
                    "Lv is not a number: '12\\x7f0.0000'"},
        MeasureCase{"Lv_beyond_a_double", 0,
                    {{"MES,1\r", "OK00,00,I,0.3127,0.3290,1e400,0.1978,0.4683\r"}},
                    "Lv is out of range: '1e400'"},
        MeasureCase{"y_zero", 0, {{"MES,1\r", "OK00,00,I,0.3127,0,120.00,0.1978,0.4683\r"}},
                    "X, Z derived from 'OK00,00,I,0.3127,0,120.00,0.1978,0.4683' are not finite "
                    "numbers"},
        MeasureCase{"flicker_beyond_a_float", 6, {{"MES,1\r", "OK00,06,1e39\r"}},
                    "flicker is out of range: '1e39'"},
        MeasureCase{"nan_among_the_JEITA_values", 8,
                    {{"JAD\r", "OK00,08," + JadValues(41, "nan") + "\r"}},
                    "JEITA value 42 is not a number: 'nan'"},
        MeasureCase{"first_mode_then_a_bad_X", -1,
                    {{"MDS,0\r", "OK00\r"}, {"MES,1\r", "OK00,00,I,0.3127,0.3290,120,0.1978,0.4x\r"}},
                    "field 5 is not a number: '0.4x'"},
        MeasureCase{"cut_off_by_a_hang_up", 0,
                    {{"MES,1\r", "OK00,00,I,0.3127,0.3290,12", Then::HangUp}},
                    kCutOffLine + "'OK00,00,I,0.3127,0.3290,12'"},
        MeasureCase{"JEITA_values_cut_off", 8, {{"JAD\r", "OK00,08,-30;-31", Then::HangUp}},
                    kCutOffLine + "'OK00,08,-30;-31'"}),
    [](const ::testing::TestParamInfo<MeasureCase>& param) { return std::string(param.param.name); });

// A reply must be the one the host asked for: in its mode, of the sensor it
// knows selected, whole up to its CR. One that is not fails, and makes the
// host forget what it believed so that the next measurement asks.
struct HeadCase {
  const char* name;
  std::int32_t mode;    // the host's beliefs before
  std::int32_t sensor;
  std::string reply;
  std::string message;
  // -1 means that the host no longer claims to know. In the cases below a reply in the wrong mode
  // clears the mode and leaves the sensor, and a reply of the wrong sensor does the reverse.
  std::int32_t modeAfter;  // and after
  std::int32_t sensorAfter;
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class MeasurementHead : public ::testing::TestWithParam<HeadCase> {};

// Sets both beliefs, lets one reply contradict them and compares the beliefs afterwards. Checking
// them matters as much as checking the message, because a belief kept after a contradiction would
// let the next measurement be judged against the same wrong state.
TEST_P(MeasurementHead, ReplyNotOfTheBeliefFails) {
  const HeadCase& c = GetParam();
  // The command depends on the mode: the JEITA mode is read with JAD and the other modes in these
  // cases with MES,1. The command in the transcript has to follow the case's mode, or the step
  // would count as a mismatch.
  Played p({TranscriptStep{c.mode == kModeJeita ? "JAD\r" : "MES,1\r", c.reply}});
  p.core.measureMode = c.mode;
  p.core.sensorPosition = c.sensor;
  const MeasData m = Measure(p.core);
  p.ExpectAllPlayed();
  EXPECT_FALSE(m.bRet);
  EXPECT_EQ(std::string(m.ErrorCode), c.message);
  EXPECT_EQ(m.x, 0.0F);
  EXPECT_EQ(m.Lv, 0.0F);
  EXPECT_EQ(p.core.measureMode, c.modeAfter);
  EXPECT_EQ(p.core.sensorPosition, c.sensorAfter);
}

// The case with the NUL byte passes a length, because a std::string built from the bare literal
// would end at the NUL. 59 counts 31 characters before it, the NUL itself and 27 after it
// including the CR, so it has to change along with the text. That reply keeps both beliefs: its
// mode and letter agree with them and only its content is damaged. In the case without a mode
// field the mode is cleared although no other mode was named.
INSTANTIATE_TEST_SUITE_P(
    Replies, MeasurementHead,
    ::testing::Values(
        HeadCase{"XYZ_for_xyLv", 0, 0, "OK00,07,I,10,20,30,0.3,0.3\r",
                 "the instrument answered in mode 7, not 0", -1, 0},
        HeadCase{"xyLv_for_Tcp", 1, -1, "OK00,00,O,0.3,0.3,100,0.2,0.4\r",
                 "the instrument answered in mode 0, not 1", -1, -1},
        HeadCase{"JEITA_values_of_another_mode", 8, -1, "OK00,06,-30.00\r",
                 "the instrument answered in mode 6, not 8", -1, -1},
        HeadCase{"no_mode_field", 0, -1, "OK00,I,0.3,0.3,100,0.2,0.4\r",
                 "the reply carries no measurement mode: 'OK00,I,0.3,0.3,100,0.2,0.4'", -1, -1},
        HeadCase{"outer_for_inner", 0, 0, "OK00,00,O,0.3,0.3,100,0.2,0.4\r",
                 "the instrument answered for the outer sensor, not for the inner sensor", 0, -1},
        HeadCase{"inner_for_outer", 7, 1, "OK00,07,I,10,20,30,0.3,0.3\r",
                 "the instrument answered for the inner sensor, not for the outer sensor", 7, -1},
        HeadCase{"no_sensor_letter", 0, 0, "OK00,00,1,0.3,0.3,100,0.2,0.4\r",
                 "the reply carries no sensor letter (I or O): 'OK00,00,1,0.3,0.3,100,0.2,0.4'", 0,
                 -1},
        HeadCase{"Tcp_cut_by_a_NUL_after_five_fields", 1, 0,
                 std::string("OK00,01,I,96,101,109,6400,0.003\0,0.1980,0.4690,101,0.3,0.3\r", 59),
                 "the reply holds a NUL byte before its end: 'OK00,01,I,96,101,109,6400,0.003'", 1,
                 0}),
    [](const ::testing::TestParamInfo<HeadCase>& param) { return std::string(param.param.name); });

TEST(MeasurementHead, AnySensorLetterWhenTheSelectionIsNotKnown) {
  // The outer sensor's line may be the first of two (both selected): the
  // selection is asked for before it is taken.
  const std::vector<std::vector<TranscriptStep>> cases = {
      {{"MES,1\r", "OK00,00,I,0.3,0.3,100,0.2,0.4\r"}},
      {{"MES,1\r", "OK00,00,O,0.3,0.3,100,0.2,0.4\r"}, {"STR,41\r", "OK00,1\r"}}};
  for (const auto& steps : cases) {
    Played p(steps);
    p.core.measureMode = 0;
    const MeasData m = Measure(p.core);
    // The reply is streamed because both cases run in one test body, and a bare failure would not
    // tell which of them it was.
    EXPECT_TRUE(m.bRet) << steps[0].reply;
    EXPECT_FLOAT_EQ(m.Lv, 100.0F);
    p.ExpectAllPlayed();
  }
}

// The same O line as in the test before, but now the selection comes back as 2, for both sensors,
// and the measurement fails although its first line was readable. When a second line follows the
// first, the transcript expects a TYP exchange before STR,41 is sent.
TEST(MeasurementHead, TheOuterLineOfBothSensorsIsNotOneMeasurement) {
  Played p({{"MES,1\r", "OK00,00,O,0.3,0.3,100,0.2,0.4\rOK00,00,I,0.3,0.3,90,0.2,0.4\r"},
            {"TYP\r", "OK00\r"},
            {"STR,41\r", "OK00,2\r"}});
  p.core.measureMode = 0;
  const MeasData m = Measure(p.core);
  EXPECT_FALSE(m.bRet);
  EXPECT_STREQ(m.ErrorCode, "both sensors are selected: a measurement with both sensors reads them");
  p.ExpectAllPlayed();
}

// With UnknownMode::Ask an unknown mode is read with STR,0, where Measure on an unknown mode sends
// MDS,0 and so changes the instrument. An MDS command here would show up as a mismatch. Both
// answers become beliefs: mode 1, in which the fourth value is the 6400 read as tcp, and sensor 0.
TEST(MeasurementHead, AskingMeasurementNeverSelectsAMode) {
  Played p({{"STR,0\r", "OK00,1\r"},
            {"STR,41\r", "OK00,0\r"},
            {"MES,1\r", "OK00,01,I,96,101,109,6400,0.003,0.1980,0.4690,101,0.3,0.3\r"}});
  const MeasData m = MeasurementRecord(MeasureSpot(p.core, UnknownMode::Ask));
  p.ExpectAllPlayed();
  EXPECT_TRUE(m.bRet) << m.ErrorCode;
  EXPECT_FLOAT_EQ(m.tcp, 6400.0F);
  EXPECT_EQ(p.core.measureMode, 1);
  EXPECT_EQ(p.core.sensorPosition, 0);
}

// The mode is known, so the selection is the one thing asked for. Its answer 2 ends the operation
// before MES,1, whereas the test with the two-line reply finds out only after measuring. The
// message is the same on both paths.
TEST(MeasurementHead, AskingMeasurementWithBothSensorsSelectedSendsNoMeasurement) {
  Played p({TranscriptStep{"STR,41\r", "OK00,2\r"}});
  p.core.measureMode = 0;
  const MeasData m = MeasurementRecord(MeasureSpot(p.core, UnknownMode::Ask));
  p.ExpectAllPlayed();
  EXPECT_FALSE(m.bRet);
  EXPECT_STREQ(m.ErrorCode, "both sensors are selected: a measurement with both sensors reads them");
}

// The two lines of a measurement with both sensors: the outer one first, both
// in the host's mode; "OK04" keeps its note in its record.
struct BothCase {
  const char* name;
  std::string reply;
  // Applies to both records at once: one bad line fails the pair.
  bool ok;
  // The expected ErrorCode of the outer record. It can be set while ok is true, since a note about
  // the range does not make a measurement fail.
  std::string outerText;
  std::string innerText;
};

void PrintTo(const BothCase& c, std::ostream* os) { *os << c.name; }

class BothLines : public ::testing::TestWithParam<BothCase> {};

// The selection is read first, widened to both with MAB,2 for the measurement and then returned to
// what was read, here 1. The last step is part of the transcript for good and bad replies alike,
// so an early return that skipped the set-back would leave it unused and fail the test.
TEST_P(BothLines, AreJudgedAndTheSelectionPutBack) {
  const BothCase& c = GetParam();
  Played p({{"STR,41\r", "OK00,1\r"}, {"MAB,2\r", "OK00\r"}, {"MES,1\r", c.reply}, {"MAB,1\r", "OK00\r"}});
  // The mode is known in advance, so no mode command is expected, and 7 is also the mode that both
  // lines have to carry.
  p.core.measureMode = 7;
  const MeasDataBoth both = MeasureBoth(p.core);
  p.ExpectAllPlayed();
  EXPECT_EQ(both.outer.bRet, c.ok);
  EXPECT_EQ(both.inner.bRet, c.ok);
  EXPECT_EQ(std::string(both.outer.ErrorCode), c.outerText);
  EXPECT_EQ(std::string(both.inner.ErrorCode), c.innerText);
  EXPECT_EQ(p.core.sensorPosition, 1);
}

// One readable line for each sensor in mode 7. The cases join them in either order or replace one
// of them, so that a single property differs from the good reply.
const std::string kOuter7 = "OK00,07,O,10,20,30,0.3,0.3\r";
const std::string kInner7 = "OK00,07,I,11,21,31,0.3,0.3\r";

// The prefix names the line that was being judged, not the sensor that answered. With the lines
// swapped the first one fails as the outer line, hence "outer sensor: ... answered for the inner
// sensor". A failure is copied into both records, while the note of an OK04 line stays in the
// record of that line.
INSTANTIATE_TEST_SUITE_P(
    Replies, BothLines,
    ::testing::Values(
        BothCase{"outer_then_inner", kOuter7 + kInner7, true, "", ""},
        BothCase{"inner_first", kInner7 + kOuter7, false,
                 "outer sensor: the instrument answered for the inner sensor, not for the outer sensor",
                 "outer sensor: the instrument answered for the inner sensor, not for the outer sensor"},
        BothCase{"second_line_in_mode_0", kOuter7 + "OK00,00,I,0.3,0.3,100,0.2,0.4\r", false,
                 "inner sensor: the instrument answered in mode 0, not 7",
                 "inner sensor: the instrument answered in mode 0, not 7"},
        BothCase{"outer_out_of_range", "OK04,07,O,10,20,30,0.3,0.3\r" + kInner7, true,
                 kOutOfRangeNote, ""},
        BothCase{"inner_out_of_range", kOuter7 + "OK04,07,I,11,21,31,0.3,0.3\r", true, "",
                 kOutOfRangeNote}),
    [](const ::testing::TestParamInfo<BothCase>& param) { return std::string(param.param.name); });

// The measurement has succeeded by the time MAB,0 is refused, so both records stay valid and carry
// the refusal as a note. A caller therefore cannot take an empty ErrorCode as the sign of success
// and has to look at bRet.
TEST(MeasurementHead, BothSensorsWithAFailedSetBackKeepTheirValuesAndSaySo) {
  Played p({{"STR,41\r", "OK00,0\r"},
            {"MAB,2\r", "OK00\r"},
            {"MES,1\r", kOuter7 + "OK04,07,I,11,21,31,0.3,0.3\r"},
            {"MAB,0\r", "ER10\r"}});
  p.core.measureMode = 7;
  const MeasDataBoth both = MeasureBoth(p.core);
  p.ExpectAllPlayed();
  EXPECT_TRUE(both.outer.bRet && both.inner.bRet);
  const std::string note = "the sensor selection could not be set back to 0 (answered 'ER10')";
  EXPECT_EQ(both.setBack, note);
  EXPECT_EQ(std::string(both.outer.ErrorCode), note);
  // A record that already has a note keeps it in front, and the set-back note is joined on with ";
  // ".
  EXPECT_EQ(std::string(both.inner.ErrorCode), std::string(kOutOfRangeNote) + "; " + note);
  // After the refusal the host cannot tell which selection is in force, so it gives up its belief
  // instead of going back to 0.
  EXPECT_EQ(p.core.sensorPosition, -1);
}

// The outer line is readable, yet its record fails with the text of the inner one: two halves of
// one measurement are handed out together or not at all.
TEST(UnreadableMeasurement, BothSensorsPutTheSelectionBackAndNameTheLine) {
  Played p({{"STR,41\r", "OK00,1\r"},
            {"MAB,2\r", "OK00\r"},
            {"MES,1\r", "OK00,07,O,10,20,30,0.3,0.3\rOK00,07,I,10,2x0,30,0.3,0.3\r"},
            {"MAB,1\r", "OK00\r"}});
  p.core.measureMode = 7;
  const MeasDataBoth both = MeasureBoth(p.core);
  p.ExpectAllPlayed();
  EXPECT_FALSE(both.inner.bRet || both.outer.bRet);
  EXPECT_STREQ(both.inner.ErrorCode, "inner sensor: Y is not a number: '2x0'");
  // Compares the characters, not the addresses, so it holds for two separate buffers with equal
  // text.
  EXPECT_STREQ(both.outer.ErrorCode, both.inner.ErrorCode);
}

// Differs from the refused set-back in that the command cannot go out at all, which the message
// tells as "(not sent)" instead of quoting an answer.
TEST(UnreadableMeasurement, BothSensorsWithTheSecondLineCutOff) {
  Played p({{"STR,41\r", "OK00,0\r"},
            {"MAB,2\r", "OK00\r"},
            {"MES,1\r", "OK00,07,O,10,20,30,0.3,0.3\rOK00,07,I,10,2", Then::HangUp}});
  p.core.measureMode = 7;
  const MeasDataBoth both = MeasureBoth(p.core);
  // The line is gone: the selection cannot be put back.
  EXPECT_EQ(p.link->Written().back(), "MES,1\r");
  EXPECT_FALSE(both.inner.bRet || both.outer.bRet);
  // The failed set-back is told after the reason.
  EXPECT_EQ(std::string(both.inner.ErrorCode),
            kCutOffLine + "'OK00,07,O,10,20,30,0.3,0.3\\rOK00,07,I,10,2'" +
                "; the sensor selection could not be set back to 0 (not sent)");
  EXPECT_EQ(both.setBack, "the sensor selection could not be set back to 0 (not sent)");
  // MAB,2 was acknowledged and nothing has undone it, so believing the earlier selection 0 would
  // be wrong.
  EXPECT_EQ(p.core.sensorPosition, -1);
}

// The operation stops before MAB,2, because without the present selection it would not know what
// to put back afterwards. Nothing was changed, so the message has no set-back note either.
TEST(UnreadableMeasurement, BothSensorsWithAnUnreadableSelectionSendNothingMore) {
  Played p({TranscriptStep{"STR,41\r", "OK00,both\r"}});
  p.core.measureMode = 0;
  const MeasDataBoth both = MeasureBoth(p.core);
  p.ExpectAllPlayed();
  EXPECT_FALSE(both.inner.bRet || both.outer.bRet);
  EXPECT_STREQ(both.outer.ErrorCode,
               "the line answered out of step: 'OK00,both' does not answer 'STR,41' (a status and one number expected)");
}

// --- status queries and the identifier ------------------------------------------

struct QueryCase {
  const char* name;
  std::vector<TranscriptStep> steps;
  // Takes the whole device and not just its instrument, because the identifier is queried through
  // ktVorel2 itself. The functions below give queries with different signatures this one shape.
  std::function<bool(ktVorel2&, std::string&)> query;
  bool ok;
  std::string problem;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class UnreadableStatus : public ::testing::TestWithParam<QueryCase> {};

TEST_P(UnreadableStatus, FailsWithTheReason) {
  Played p(GetParam().steps);
  std::string problem;
  EXPECT_EQ(GetParam().query(p.device, problem), GetParam().ok);
  p.ExpectAllPlayed();
  // A line that answers out of step is said by the line's control.
  EXPECT_EQ(problem.empty() ? p.core.control.problem : problem, GetParam().problem);
}

// Besides the result this checks two side effects: a query that succeeds stores the mode as the
// host's belief, and one that fails sets the belief to -1 while leaving the caller's variable as
// it was.
bool Mode(ktVorel2& device, std::string& problem) {
  // -5 is a marker that no reply in these cases contains, so finding it afterwards shows that
  // nothing was written.
  std::int32_t mode = -5;
  const bool ok = GetMeasureMode(device.Core(), mode, &problem);
  EXPECT_EQ(device.Core().measureMode, ok ? mode : -1);
  EXPECT_TRUE(ok || mode == -5) << "a failed query leaves the mode alone";
  return ok;
}
bool Speed(ktVorel2& device, std::string& problem) {
  std::int32_t mode = 0;
  return GetSpeedMode(device.Core(), mode, &problem);
}
// Can take two exchanges: in the cases below the mode 4 is followed by STR,28 for the parameter,
// so a failure may come from either reply.
bool Sync(ktVorel2& device, std::string& problem) {
  std::int32_t mode = 0;
  std::string para;
  return GetSyncMode(device.Core(), mode, para, &problem);
}
// The number is read first and the name after it. A number that cannot be read ends the query
// before the name is asked for.
bool Channel(ktVorel2& device, std::string& problem) {
  std::int32_t channel = -1;
  char name[128] = {};
  return GetCurrentChannel(device.Core(), channel, name, &problem);
}
// Up to three exchanges run in order: the list of channels with STR,43, a flag with STR,45 and the
// current channel with STR,3. The cases break each of them in turn.
bool Auxiliary(ktVorel2& device, std::string& problem) {
  AuxiliaryChannels aux;
  return GetCurrentAuxiliaryChannels(device.Core(), aux, &problem);
}
// This query returns the position itself, so -1 is turned into the false that the shared test
// expects for a failure.
bool Sensor(ktVorel2& device, std::string& problem) {
  return GetCurrentSensorPosition(device.Core(), &problem) != -1;
}
bool Identifier(ktVorel2& device, std::string& problem) {
  char id[128] = {};
  return device.QueryDeviceId(id, sizeof id, &problem);
}

// 4294967296 is 2 to the power 32 and would become 0 if it were cut to 32 bits, so the range has
// to be checked before narrowing. In a channel list the first number is the count: "2,3,7x"
// promises two channels and the second is bad, and "3,1,2" promises three and delivers two. Blanks
// around a mode number and in front of the identifier's status are accepted. The two longest
// identifiers differ by one character and so fix the limit from both sides.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnreadableStatus,
    ::testing::Values(
        QueryCase{"mode_with_a_letter", {{"STR,0\r", "OK00,8x\r"}}, Mode, false,
                  "measurement mode is not a number: '8x'"},
        QueryCase{"mode_with_a_CR_and_blanks", {{"STR,0\r", "OK00, 3 \r"}}, Mode, true, ""},
        QueryCase{"mode_cut_off", {{"STR,0\r", "OK00,1", Then::HangUp}}, Mode, false,
                  kCutOffLine + "'OK00,1'"},
        QueryCase{"mode_refused", {{"STR,0\r", "ER10\r"}}, Mode, false, ""},
        QueryCase{"speed_beyond_an_int", {{"STR,7\r", "OK00,4294967296\r"}}, Speed, false,
                  "speed mode is out of range: '4294967296'"},
        QueryCase{"sync_in_words", {{"STR,1\r", "OK00,four\r"}}, Sync, false,
                  "the line answered out of step: 'OK00,four' does not answer 'STR,1' (a status and one number expected)"},
        QueryCase{"sync_parameter_cut_off",
                  {{"STR,1\r", "OK00,4\r"}, {"STR,28\r", "OK00,59.9", Then::HangUp}}, Sync, false,
                  kCutOffLine + "'OK00,59.9'"},
        QueryCase{"channel_number_with_a_point", {{"STR,3\r", "OK00,3.5\r"}}, Channel, false,
                  "channel is not a number: '3.5'"},
        QueryCase{"channel_name_cut_off",
                  {{"STR,3\r", "OK00,0\r"}, {"CMR,11\r", "OK00,Pan", Then::HangUp}}, Channel, false,
                  kCutOffLine + "'OK00,Pan'"},
        QueryCase{"auxiliary_channel_with_a_letter", {{"STR,43\r", "OK00,2,3,7x\r"}}, Auxiliary,
                  false, "auxiliary channel 2 is not a number: '7x'"},
        QueryCase{"auxiliary_channel_missing", {{"STR,43\r", "OK00,3,1,2\r"}}, Auxiliary, false,
                  "the reply lists 2 of 3 auxiliary channels: 'OK00,3,1,2\\r'"},
        QueryCase{"auxiliary_flag_in_words",
                  {{"STR,43\r", "OK00,1,3\r"}, {"STR,45\r", "OK00,on\r"}}, Auxiliary, false,
                  "the line answered out of step: 'OK00,on' does not answer 'STR,45' (a status and one number expected)"},
        QueryCase{"auxiliary_current_channel_unreadable",
                  {{"STR,43\r", "OK00,1,3\r"}, {"STR,45\r", "OK00,1\r"}, {"STR,3\r", "OK00,x\r"}},
                  Auxiliary, false, "the line answered out of step: 'OK00,x' does not answer 'STR,3' (a status and one number expected)"},
        QueryCase{"sensor_selection_in_words", {{"STR,41\r", "OK00,both\r"}}, Sensor, false,
                  "the line answered out of step: 'OK00,both' does not answer 'STR,41' (a status and one number expected)"},
        QueryCase{"identifier_cut_off", {{"RPR\r", "OK00,VOREL", Then::HangUp}}, Identifier,
                  false, kCutOffLine + "'OK00,VOREL'"},
        QueryCase{"identifier_a_stray_acknowledgement", {{"RPR\r", "OK00\r"}}, Identifier, false,
                  "the line answered out of step: 'OK00' does not answer 'RPR' (\"OK00,\" and the "
                  "identifier expected)"},
        QueryCase{"identifier", {{"RPR\r", "  OK00,VOREL 2\r"}}, Identifier, true, ""},
        // 43 characters fit the reply with its CR; one more is cut, never kept cut.
        QueryCase{"identifier_at_its_longest", {{"RPR\r", "OK00," + std::string(43, 'A') + "\r"}},
                  Identifier, true, ""},
        QueryCase{"identifier_too_long", {{"RPR\r", "OK00," + std::string(44, 'A') + "\r"}}, Identifier,
                  false, "the identifier is longer than the 43 characters its reply holds: '" +
                             std::string(44, 'A') + "'"}),
    [](const ::testing::TestParamInfo<QueryCase>& param) { return std::string(param.param.name); });

// A stray acknowledgement fails the second query, and the identifier stored by the first has to
// survive it. The calls also show that the problem argument may be left out.
TEST(UnreadableStatus, AFailedIdentifierQueryKeepsTheLastIdentifier) {
  Played p({{"RPR\r", "OK00,FIRST\r"}, {"RPR\r", "OK00\r"}});
  char id[128] = {};
  EXPECT_TRUE(p.device.QueryDeviceId(id, sizeof id));
  EXPECT_FALSE(p.device.QueryDeviceId(id, sizeof id));
  EXPECT_EQ(p.core.identifier, "FIRST");
}

// --- captures and JEITA --------------------------------------------------------

struct CaptureCase {
  const char* name;
  std::vector<TranscriptStep> steps;
  std::function<std::string(ktVorel2&)> capture;  // the error; empty on success
  std::string error;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class UnreadableCapture : public ::testing::TestWithParam<CaptureCase> {};

// The set-back is proved by the transcript: its command is the last step in the cases where the
// line survives the failure, so leaving it out would be reported as an unused step.
TEST_P(UnreadableCapture, FailsWithTheReasonAfterTheSetBack) {
  Played p(GetParam().steps);
  EXPECT_EQ(GetParam().capture(p.device), GetParam().error);
  p.ExpectAllPlayed();
}

// Reduces a capture to its error text and checks two rules on the way: ok is true exactly when the
// error is empty, and a failed capture hands out no samples, not even those read before the bad
// one.
std::string Luminance(ktVorel2& device, std::int32_t count) {
  const LvCapture capture = CaptureLvWaveform(device.Core(), count, 1, CaptureRoom{256, 256});
  EXPECT_TRUE(capture.ok == capture.error.empty());
  EXPECT_TRUE(capture.ok || capture.samples.empty());
  return capture.error;
}
// The counterpart for colour captures, held to the same two rules so that both kinds can share one
// test body.
std::string Colour(ktVorel2& device, std::int32_t count) {
  const XyLvCapture capture = CaptureXyLvWaveform(device.Core(), count, 1, CaptureRoom{256, 256});
  EXPECT_TRUE(capture.ok == capture.error.empty());
  EXPECT_TRUE(capture.ok || capture.samples.empty());
  return capture.error;
}
// Runs at 10 Hz, which the transcripts expect to see as "ACS,10.00,8". A failed run must leave
// levels empty as well as giving an error.
std::string Jeita(ktVorel2& device) {
  const JeitaMeasurement m = RunJeitaMeasurement(device.Core(), 10.0);
  EXPECT_TRUE(m.ok == m.error.empty());
  EXPECT_TRUE(m.ok || m.levels.empty());
  return m.error;
}

// A single-reply capture of 8 samples from mode 3 with this reply to "JAA".
std::vector<TranscriptStep> SingleReply(const std::string& reply) {
  // The mode read at the start is the one selected again at the end, so both steps have to name 3.
  // The 8 in the JAA command is the sample count and must match the count the case passes to
  // Luminance.
  return {{"STR,0\r", "OK00,3\r"},
          {"WDR\r", "OK00\r"},
          {"MDS,8\r", "OK00\r"},
          {"JAA,8,1\r", reply},
          {"MDS,3\r", "OK00\r"}};
}

std::vector<TranscriptStep> Chunked(const std::string& secondChunk) {
  // For a capture of 128 samples read in two blocks of 64. The first block is good, so a bad entry
  // at index 5 of the second is reported as sample 64 + 5 + 1 = 70: the numbering runs on across
  // the blocks. The final MDS,11 returns to the mode that STR,0 gave.
  return {{"STR,0\r", "OK00,11\r"}, {"WCS,0,0,7,1,1\r", "OK00\r"},
          {"FCS,2,0\r", "OK00\r"},  {"MMS,2\r", "OK00\r"},
          {"MES,1\r", "OK00\r"},    {"WDR,0\r", "OK00\r"},
          {"WDR,1\r", "OK00,WD," + Samples(64, 50.0) + "\r"},
          {"WDR,2\r", "OK00,WD," + secondChunk + "\r"}, {"MDS,11\r", "OK00\r"}};
}

std::vector<TranscriptStep> ColourReply(const std::string& reply) {
  // Four samples, each an X,Y,Z triple closed by a semicolon. MDS,0 has to follow a reply that
  // cannot be read just as it follows a good one.
  return {{"STR,0\r", "OK00,0\r"}, {"MDS,8\r", "OK00\r"}, {"JWA,4,1\r", reply}, {"MDS,0\r", "OK00\r"}};
}

// A JEITA measurement at 10 Hz (four blocks) with this resolution reply and
// these blocks (fewer when one fails).
std::vector<TranscriptStep> JeitaSteps(const std::string& resolution,
                                       const std::vector<std::string>& blocks) {
  std::vector<TranscriptStep> steps = {
      {"STR,0\r", "OK00,0\r"}, {"ACS,10.00,8\r", resolution}, {"MES,1\r", "OK00\r"}};
  // The command counts blocks from 1 while the vector counts from 0. Passing two blocks with a bad
  // second one states that blocks 3 and 4 are not asked for once block 2 has failed.
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    steps.push_back({"WDR," + std::to_string(b + 1) + ",0\r", "OK00,WD," + blocks[b] + "\r"});
  }
  steps.push_back({"MDS,0\r", "OK00\r"});  // the spot measurement selected again
  return steps;
}

// A good block whose samples alternate between 80 and 81, used where another block or the
// resolution reply is what fails.
const std::string kBlock = Samples(64, 80.0);

// The five samples of 3e38 each fit a float, but their sum of 1.5e39 does not, so the check on the
// mean has to catch what the checks on single samples let through. The spectrum without a weighted
// level starts at 70 Hz, above the 65 Hz limit, although its blocks are readable. When the line
// goes during a JEITA run, the reason comes first and the note about the set-back that was not
// sent follows it.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnreadableCapture,
    ::testing::Values(
        CaptureCase{"single_reply_with_a_nan",
                    SingleReply("OK00,JAA:Lv," + Samples(8, 100.0, 2, "nan") + "\r"),
                    [](ktVorel2& d) { return Luminance(d, 8); }, "sample 3 is not a number: 'nan'"},
        CaptureCase{"single_reply_beyond_a_float",
                    SingleReply("OK00,JAA:Lv," + Samples(8, 100.0, 7, "1e39") + "\r"),
                    [](ktVorel2& d) { return Luminance(d, 8); },
                    "sample 8 is out of range: '1e39'"},
        CaptureCase{"single_reply_without_data", SingleReply("OK00,JAA:\r"),
                    [](ktVorel2& d) { return Luminance(d, 8); },
                    "JAA reply of 9 characters holds no data: 'OK00,JAA:'"},
        CaptureCase{"mean_beyond_a_float", SingleReply("OK00,JAA:Lv,3e38,3e38,3e38,3e38,3e38\r"),
                    [](ktVorel2& d) { return Luminance(d, 8); },
                    "The mean luminance of the samples is not a finite number!"},
        CaptureCase{"chunk_with_a_letter", Chunked(Samples(64, 50.0, 5, "5x0")),
                    [](ktVorel2& d) { return Luminance(d, 128); },
                    "sample 70 is not a number: '5x0'"},
        CaptureCase{"mode_reply_unreadable", {{"STR,0\r", "OK00,8x\r"}},
                    [](ktVorel2& d) { return Luminance(d, 8); },
                    "measurement mode is not a number: '8x'"},
        CaptureCase{"colour_with_Y_beyond_a_float",
                    ColourReply("OK00,JW,1,1,1;1,1e39,1;1,1,1;1,1,1;\r"),
                    [](ktVorel2& d) { return Colour(d, 4); },
                    "Y of sample 2 is out of range: '1e39'"},
        CaptureCase{"colour_with_a_control_byte",
                    ColourReply("OK00,JW,1,1,1;1,1,1;1,1,1\x1a;1,1,1;\r"),
                    [](ktVorel2& d) { return Colour(d, 4); },
                    "Z of sample 3 is not a number: '1\\x1a'"},
        CaptureCase{"colour_mode_reply_unreadable", {{"STR,0\r", "OK00,\r"}},
                    [](ktVorel2& d) { return Colour(d, 4); },
                    "measurement mode is not a number: ''"},
        // A reply the hang-up cut off says so itself; any other failure on a
        // line that went says that the line went.
        CaptureCase{"mode_reply_cut_off", {{"STR,0\r", "OK00,3", Then::HangUp}},
                    [](ktVorel2& d) { return Luminance(d, 8); }, kCutOffLine + "'OK00,3'"},
        CaptureCase{"colour_mode_reply_cut_off", {{"STR,0\r", "OK00,3", Then::HangUp}},
                    [](ktVorel2& d) { return Colour(d, 4); }, kCutOffLine + "'OK00,3'"},
        CaptureCase{"line_gone_at_the_display_mode",
                    {{"STR,0\r", "OK00,3\r"}, {"WDR\r", "OK00\r"}, {"MDS,8\r", "", Then::HangUp}},
                    [](ktVorel2& d) { return Luminance(d, 8); }, kLineGoneMessage},
        CaptureCase{"colour_line_gone_at_the_display_mode",
                    {{"STR,0\r", "OK00,3\r"}, {"MDS,8\r", "", Then::HangUp}},
                    [](ktVorel2& d) { return Colour(d, 4); }, kLineGoneMessage},
        CaptureCase{"jeita_without_a_weighted_level",
                    JeitaSteps("OK00,70.00,80.00,10.00\r",
                               {kBlock, Samples(64, 82.0), Samples(64, 84.0), Samples(64, 86.0)}),
                    Jeita, "The spectrum holds no level at or below 65 Hz to weight: no JEITA value!"},
        CaptureCase{"jeita_block_with_a_nan",
                    JeitaSteps("OK00,10.00,65.00,10.00\r", {kBlock, Samples(64, 80.0, 4, "nan")}),
                    Jeita, "sample 5 of block 2 is not a number: 'nan'"},
        CaptureCase{"jeita_frequency_with_a_letter",
                    {{"STR,0\r", "OK00,0\r"},
                     {"ACS,10.00,8\r", "OK00,10.00,65.0O,10.00\r"},
                     {"MDS,0\r", "OK00\r"}},
                    Jeita,
                    "FreqStop is not a number: '65.0O'"},
        CaptureCase{"jeita_frequency_beyond_a_float",
                    {{"STR,0\r", "OK00,0\r"},
                     {"ACS,10.00,8\r", "OK00,10.00,65.00,1e39\r"},
                     {"MDS,0\r", "OK00\r"}},
                    Jeita,
                    "FreqInterval is out of range: '1e39'"},
        CaptureCase{"jeita_frequencies_cut_off",
                    {{"STR,0\r", "OK00,0\r"}, {"ACS,10.00,8\r", "OK00,10.00,65", Then::HangUp}},
                    Jeita,
                    kCutOffLine +
                        "'OK00,10.00,65'; the measurement mode could not be set back to 0 (not sent)"},
        CaptureCase{"jeita_line_gone_at_the_sampling",
                    {{"STR,0\r", "OK00,0\r"},
                     {"ACS,10.00,8\r", "OK00,10.00,65.00,10.00\r"},
                     {"MES,1\r", "", Then::HangUp}},
                    Jeita,
                    std::string(kLineGoneMessage) +
                        "; the measurement mode could not be set back to 0 (not sent)"}),
    [](const ::testing::TestParamInfo<CaptureCase>& param) { return std::string(param.param.name); });

// --- calibration -----------------------------------------------------------------

// Four colours whose measured values differ a little from the targets.
Eigen::MatrixXd Colours(double scale) {
  Eigen::MatrixXd m(3, 4);
  // The comma initializer fills row by row, so each colour is a column: x in the first row, y in
  // the second and luminance in the third. scale touches only the luminances, so Colours(0.95)
  // keeps the chromaticities and turns 100 into 95.
  m << 0.64, 0.30, 0.15, 0.3127,  //
      0.33, 0.60, 0.06, 0.3290,   //
      21.26 * scale, 71.52 * scale, 7.22 * scale, 100.0 * scale;
  return m;
}

struct MatrixCase {
  const char* name;
  std::string reply;  // to "CMR,4"
  std::string problem;
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

class UnreadableMatrix : public ::testing::TestWithParam<MatrixCase> {};

// A calibration of channel 3 reads the old matrix before it writes anything. Four items arrive
// whole and the fifth is bad, which shows that a matrix read in part is treated as not read.
TEST_P(UnreadableMatrix, FailsWithResultFiveAndWritesNothing) {
  std::vector<TranscriptStep> steps = {{"MCH,3\r", "OK00\r"}, {"MDS,0\r", "OK00\r"}};
  for (int item = 0; item < 4; ++item) {
    // Items 0 to 3 answer 1.000000e+00 to 4.000000e+00, so the reply under test is the first that
    // can fail.
    steps.push_back({"CMR," + std::to_string(item) + "\r", "OK00," + std::to_string(item + 1) + ".000000e+00\r"});
  }
  steps.push_back({"CMR,4\r", GetParam().reply, Then::Reply});
  Played p(std::move(steps));
  const CalibrationOutcome outcome = Calibrate(p.core, 3, nullptr, Colours(1.0), Colours(0.95)).Value();
  p.ExpectAllPlayed();  // no "CMW" follows
  EXPECT_EQ(outcome.result, kCalibrationMatrixFailure);
  EXPECT_EQ(outcome.problem, GetParam().problem);
  EXPECT_FALSE(outcome.matrixWritten);
  // The four good items must not be handed out as an old matrix, or a caller might take them for a
  // complete one and write it back.
  EXPECT_FALSE(outcome.oldMatrix.has_value());
}

// The literal is split after \x1a because the e that follows is a hex digit and would be taken
// into the escape. "nan" is refused as not a number even though common parsers accept it, and
// 1e999 is told apart as out of range.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnreadableMatrix,
    ::testing::Values(
        MatrixCase{"control_byte_in_the_number", "OK00,5.000000\x1a" "e-01\r",
                   "matrix item 4 is not a number: '5.000000\\x1ae-01'"},
        MatrixCase{"text_after_the_number", "OK00,1.0 V\r", "matrix item 4 is not a number: '1.0 V'"},
        MatrixCase{"beyond_a_double", "OK00,1e999\r", "matrix item 4 is out of range: '1e999'"},
        MatrixCase{"nan", "OK00,nan\r", "matrix item 4 is not a number: 'nan'"}),
    [](const ::testing::TestParamInfo<MatrixCase>& param) { return std::string(param.param.name); });

// Fails on the first item, so the transcript ends there and no further CMR is expected. A cut-off
// reply is reported behind "matrix item 0: ", so the reader learns both which item was being read
// and that the line went.
TEST(UnreadableMatrix, AnElementCutOffFailsToo) {
  Played p({{"MCH,3\r", "OK00\r"}, {"MDS,0\r", "OK00\r"}, {"CMR,0\r", "OK00,1.00000", Then::HangUp}});
  const CalibrationOutcome outcome = Calibrate(p.core, 3, nullptr, Colours(1.0), Colours(0.95)).Value();
  p.ExpectAllPlayed();
  EXPECT_EQ(outcome.result, kCalibrationMatrixFailure);
  EXPECT_EQ(outcome.problem, "matrix item 0: " + kCutOffLine + "'OK00,1.00000'");
}

}  // namespace
}  // namespace vorel2
