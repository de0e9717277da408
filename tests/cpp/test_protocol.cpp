// The protocol layer: the command builders, the table of commands and the one
// classifier of replies.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "protocol/commands.h"
#include "protocol/reply_limits.h"
#include "protocol/reply_shapes.h"
#include "protocol/reply_status.h"

namespace vorel2 {
namespace {

// Each row of kCommandTable supplies its own example, so a row added to the table is checked here
// without a change to the test.
TEST(CommandTable, EveryCommandEndsWithItsCrFitsAndHasAShape) {
  std::set<std::string_view> names;
  for (const CommandRow& row : kCommandTable) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(names.insert(row.name).second) << "named twice";
    const Command example = row.example();
    // ASSERT leaves the test here, because back() on an empty string is undefined.
    ASSERT_FALSE(example.text.empty());
    EXPECT_EQ(example.text.back(), '\r');
    // Line() must hold no CR; with the check above, the text then has one CR, at its very end, and
    // cannot be read as two commands.
    EXPECT_EQ(example.Line().find('\r'), std::string_view::npos);
    EXPECT_EQ(example.problem, nullptr);
    EXPECT_EQ(CommandTextProblem(example.Line(), 1), nullptr);
    EXPECT_GT(example.limits.capacity, 1);
    EXPECT_GT(example.limits.timeoutSeconds, 0);
    // The table of reply shapes knows every command the driver sends.
    EXPECT_NE(ShapeOf(example.text).form, ReplyForm::Any);
  }
}

// Captures' answers told apart by their samples: a colour capture's come in
// threes, so a luminance capture's line (a stray) never answers "JWA".
struct SampleLine {
  const char* command;
  const char* line;
  // What Fits must return: whether the line may belong to the command, not whether it succeeded or
  // can be parsed. ER10 therefore fits, and so does a JWA,2,1 answer of three values, where two
  // samples of three would need six.
  bool fits;
};

class CaptureAnswer : public ::testing::TestWithParam<SampleLine> {};

TEST_P(CaptureAnswer, FitsItsCommandBySamples) {
  const SampleLine& c = GetParam();
  // Commands stand here without their CR, while the table test passes them with it; ShapeOf must
  // know both forms.
  EXPECT_EQ(ShapeOf(c.command).Fits(c.line), c.fits) << c.command << " <- " << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, CaptureAnswer,
    ::testing::Values(SampleLine{"JWA,3,1", "OK00,JW,1.0,2.0,3.0;4.0,5.0,6.0;7.0,8.0,9.0;", true},
                      SampleLine{"JWA,1,1", "OK00,JW,1.0,2.0,3.0", true},
                      SampleLine{"JWA,2,1", "OK00,JW,1.0,2.0;3.0", true},  // unreadable, but its own
                      SampleLine{"JWA,4,1", "OK00,Lv,1.000,1.001,1.002,1.003", false},
                      SampleLine{"JWA,4,1", "OK00,JAA:Lv,1.000,1.001,1.002,1.003", false},
                      SampleLine{"JWA,4,1", "ER10", true},
                      SampleLine{"JAA,4,1", "OK00,JAA:Lv,1.000,1.001,1.002,1.003", true},
                      SampleLine{"WDR,1", "OK00,Lv,1.000,1.001,1.002,1.003", true}));

TEST(CommandTable, EveryReplyLimitIsNamedOnce) {
  std::set<std::string_view> names;
  for (const ReplyLimitRow& row : kReplyLimitTable) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
}

struct BuiltCase {
  const char* what;
  Command built;
  const char* text;
  // Points at the named limits the builder should have used. The test compares their values, so
  // two names with equal values would pass for each other.
  const ReplyLimits* limits;
};

// Measure, MeasureBoth and TriggerCapture build the same MES,1 and are told apart by their limits
// alone, so checking the text is not enough. An optional parameter left out takes its comma with
// it: SetSync(2) gives SCS,2.
TEST(CommandBuilders, TextAndLimits) {
  const BuiltCase cases[] = {
      {"mode", command::SelectMode(8), "MDS,8\r", &kModeReply},
      {"sync", command::SetSync(4, "59.94"), "SCS,4,59.94\r", &kSettingReply},
      {"sync plain", command::SetSync(2), "SCS,2\r", &kSettingReply},
      {"frequency", command::MeasureSyncFrequency("60"), "MVS,60\r", &kSettingReply},
      {"zero", command::ZeroCalibrate(), "ZRC\r", &kZeroCalibrationReply},
      {"sensor item", command::ReadSensorSelection(), "STR,41\r", &kSettingReply},
      {"status", command::ReadStatus(43), "STR,43\r", &kStatusReply},
      {"name", command::ReadChannelName(), "CMR,11\r", &kStatusReply},
      {"memory", command::ReadMemory(3), "CMR,3\r", &kMemoryReadReply},
      {"write", command::WriteMemory(14, "0.3127"), "CMW,14,0.3127\r", &kMemoryWriteReply},
      {"spot", command::Measure(), "MES,1\r", &kMeasureReply},
      {"both", command::MeasureBoth(), "MES,1\r", &kMeasureBothReply},
      {"trigger", command::TriggerCapture(), "MES,1\r", &kCaptureTriggerReply},
      {"set-up", command::SetUpChunkedCapture(13, 2), "WCS,0,0,13,2,1\r", &kCommandReply},
      {"chunk", command::ReadChunk(12), "WDR,12\r", &kChunkReply},
      {"block", command::ReadJeitaBlock(2), "WDR,2,0\r", &kChunkReply},
      {"luminance", command::CaptureLuminance(131072, 1), "JAA,131072,1\r", &kSingleCaptureReply},
      {"resolution", command::SetResolution("0.10", 10), "ACS,0.10,10\r", &kResolutionReply},
  };
  for (const BuiltCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.built.text, c.text);
    EXPECT_EQ(c.built.limits.capacity, c.limits->capacity);
    EXPECT_EQ(c.built.limits.timeoutSeconds, c.limits->timeoutSeconds);
    EXPECT_EQ(c.built.limits.lines, c.limits->lines);
  }
}

TEST(CommandBuilders, TheLengthRuleAndControlCharactersMakeACommandUnfit) {
  // "SCS,4," and the CR take seven of the 49 characters.
  EXPECT_EQ(command::SetSync(4, std::string(42, '9')).problem, nullptr);
  // 6 + 43 + 1 = 50 characters, one over the limit; the 42 nines above give exactly 49.
  EXPECT_NE(command::SetSync(4, std::string(43, '9')).problem, nullptr);
  // The length is fine here, so the CR alone must be the problem: it would end the command early.
  EXPECT_NE(command::SetSync(4, "60\r").problem, nullptr);
  EXPECT_NE(command::MeasureSyncFrequency("6\n0").problem, nullptr);
  // "MVS," and the CR take five characters, so 44 nines fill the 49 and 45 exceed them.
  EXPECT_EQ(command::MeasureSyncFrequency(std::string(44, '9')).problem, nullptr);
  EXPECT_NE(command::MeasureSyncFrequency(std::string(45, '9')).problem, nullptr);
}

struct ClassCase {
  const char* text;
  // False for a reply that stopped before its CR; such text is CutOff even when it begins with
  // OK00.
  bool complete;
  ReplyClass kind;
  const char* status;
  // Narrower than the class: OK01 is of class Ok and still not ok. A cut-off OK00 is not ok
  // either.
  bool ok;
};

TEST(ClassifyReply, EachKindOfReply) {
  const ClassCase cases[] = {
      {"OK00\r", true, ReplyClass::Ok, "OK00", true},
      {"OK00,1.5\r", true, ReplyClass::Ok, "OK00", true},
      {"  OK00\r", true, ReplyClass::Ok, "OK00", true},
      {"OK04,00,I,1,2,3\r", true, ReplyClass::OkOutOfRange, "OK04", false},
      {"OK01\r", true, ReplyClass::Ok, "OK01", false},
      {"ER10\r", true, ReplyClass::Refused, "ER10", false},
      {"ER97\r", true, ReplyClass::Refused, "ER97", false},
      {"garbage\r", true, ReplyClass::NoStatus, "", false},
      {"\r", true, ReplyClass::NoStatus, "", false},
      {"OK00,0.4", false, ReplyClass::CutOff, "OK00", false},
      {"", false, ReplyClass::CutOff, "", false},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ReplyStatus status = ClassifyReply(c.text, c.complete);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.status, c.status);
    EXPECT_EQ(status.Ok(), c.ok);
    // Code() carries the status for a refusal alone: OK04 gives an empty text here although status
    // holds OK04.
    EXPECT_EQ(status.Code(), c.kind == ReplyClass::Refused ? std::string_view(c.status) : "");
  }
}

TEST(ClassifyReply, AStatusAnywhereCountsAsTheInstrumentsRepliesAreJudged) {
  // The rule the replies are judged by: "OK00" anywhere acknowledges, "OK04"
  // anywhere marks values out of range, "ER97" anywhere fails a measurement.
  const ReplyStatus late = ClassifyReply("xOK00\r", true);
  EXPECT_TRUE(late.acknowledged);
  EXPECT_EQ(late.kind, ReplyClass::Ok);
  // Two lines in one reply, as a measurement with both sensors gives: the OK04 of the second must
  // count although the first says OK00.
  const ReplyStatus both = ClassifyReply("OK00,00,O,1\rOK04,00,I,2\r", true);
  EXPECT_TRUE(both.outOfRange);
  EXPECT_TRUE(ClassifyReply("OK00,ER97\r", true).measurementFailed);
  EXPECT_TRUE(ClassifyReply("ER76\r", true).Holds("ER76"));
  // answered is false for a refusal but true for OK04, so it is wider than Ok(), which is false
  // for both.
  EXPECT_FALSE(ClassifyReply("ER10\r", true).answered);
  EXPECT_TRUE(ClassifyReply("OK04\r", true).answered);
}

}  // namespace
}  // namespace vorel2
