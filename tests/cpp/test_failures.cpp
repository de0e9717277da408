// The failure of an operation, worked out from what its exchanges met: each
// kind from a transcript.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/settings.h"
#include "config/configuration.h"
#include "config/queries.h"
#include "device/failure.h"
#include "device/instrument.h"
#include "device/memory_link.h"
#include "compat/spot_measure.h"
#include "measure/measure.h"

namespace vorel2 {
namespace {

using Then = TranscriptStep::Then;

// Gathers what the device's control holds once an operation has returned, so call it after the
// operation and before another begins on the same device. The notes are passed by pointer, not
// copied: the device has to outlive the FailureOf call.
Failure FailureAfter(Instrument& device, std::string_view message = {}) {
  FailedOperation failed;
  failed.cancelled = device.control.cancelled;
  failed.lineGone = device.control.lineGone;
  failed.connected = device.IsOpen();
  failed.message = message;
  failed.exchanges = &device.control.notes;
  return FailureOf(failed);
}

// One transcript and the failure it must lead to. An empty command or status means that the
// failure has to leave that text empty, not that it goes unchecked.
struct KindCase {
  const char* name;
  std::vector<TranscriptStep> steps;
  FailureKind kind;
  const char* command;
  const char* status;
};

class FailureKinds : public ::testing::TestWithParam<KindCase> {};

// Every row runs the same setting, so its transcript has to start with "MDS,1\r". The notes must
// be non-empty even where the failure names no command, as when the line hangs up.
TEST_P(FailureKinds, OfASettingFromItsTranscript) {
  Instrument device;
  device.Attach(std::make_unique<MemoryLink>(GetParam().steps));
  device.control.BeginOperation(nullptr);
  EXPECT_FALSE(SetMeasureMode(device, 1));
  const Failure failure = FailureAfter(device);
  EXPECT_EQ(failure.kind, GetParam().kind) << FailureKindName(failure.kind);
  EXPECT_EQ(failure.command, GetParam().command);
  EXPECT_EQ(failure.status, GetParam().status);
  EXPECT_FALSE(failure.exchanges.empty());
}

// Silence counts as a timeout both with no reply at all and after "OK0", which lacks its CR. A
// reply that does end in a CR is judged by its text: without a status it is Unreadable, while
// measurement data after OK00 is OutOfStep, since a setting expects a bare acknowledgement. Only
// the refusal fills the status.
INSTANTIATE_TEST_SUITE_P(
    Transcripts, FailureKinds,
    ::testing::Values(
        KindCase{"refused", {{"MDS,1\r", "ER10\r"}}, FailureKind::Refused, "MDS,1", "ER10"},
        KindCase{"timed_out", {{"MDS,1\r", "", Then::Silence}}, FailureKind::TimedOut, "MDS,1", ""},
        KindCase{"cut_off", {{"MDS,1\r", "OK0", Then::Silence}}, FailureKind::TimedOut, "MDS,1", ""},
        KindCase{"line_gone", {{"MDS,1\r", "", Then::HangUp}}, FailureKind::LineGone, "", ""},
        KindCase{"no_status", {{"MDS,1\r", "garbage\r"}}, FailureKind::Unreadable, "MDS,1", ""},
        KindCase{"out_of_step",
                 {{"MDS,1\r", "OK00,00,I,1,2,3\r"}},
                 FailureKind::OutOfStep, "MDS,1", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// OK04 begins like a success, but here no quantities follow it, so there is no record to return
// and the kind is Refused. The mode command before it succeeded, and the failure must name the
// second exchange, "MES,1".
TEST(FailureOf, AMeasurementWithNothingToReportIsRefused) {
  Instrument device;
  device.Attach(std::make_unique<MemoryLink>(
      std::vector<TranscriptStep>{{"MDS,0\r", "OK00\r"}, {"MES,1\r", "OK04\r"}}));
  device.control.BeginOperation(nullptr);
  const MeasData record = Measure(device);
  EXPECT_FALSE(record.bRet);
  const Failure failure = FailureAfter(device, record.ErrorCode);
  EXPECT_EQ(failure.kind, FailureKind::Refused);
  EXPECT_EQ(failure.status, "OK04");
  EXPECT_EQ(failure.command, "MES,1");
}

// The status is OK00, so the exchange itself went well and only the value "1x" cannot be read. The
// reader's own problem text goes in as the message and must come back unchanged as the detail; the
// reply is kept without its CR.
TEST(FailureOf, AnUnreadableAnswerNamesTheLastReplyMoreThanAnAcknowledgement) {
  Instrument device;
  device.Attach(std::make_unique<MemoryLink>(
      std::vector<TranscriptStep>{{"STR,0\r", "OK00,1x\r"}}));
  device.control.BeginOperation(nullptr);
  std::int32_t mode = -1;
  std::string problem;
  EXPECT_FALSE(GetMeasureMode(device, mode, &problem));
  const Failure failure = FailureAfter(device, problem);
  EXPECT_EQ(failure.kind, FailureKind::Unreadable);
  EXPECT_EQ(failure.command, "STR,0");
  EXPECT_EQ(failure.reply, "OK00,1x");
  EXPECT_EQ(failure.detail, problem);
}

// The refused exchange stays in the notes throughout. Each flag is set alone and must outrank it,
// then is cleared before the next; with all of them cleared, the same note finally gives Refused.
TEST(FailureOf, ACancelAndALineGoneComeFirstAndNoLineIsNotConnected) {
  const std::vector<ExchangeNote> notes{{"MDS,1", Ending::Complete, "ER10"}};
  FailedOperation failed;
  failed.exchanges = &notes;
  failed.cancelled = true;
  EXPECT_EQ(FailureOf(failed).kind, FailureKind::Cancelled);
  failed.cancelled = false;
  failed.lineGone = true;
  EXPECT_EQ(FailureOf(failed).kind, FailureKind::LineGone);
  failed.lineGone = false;
  failed.connected = false;
  EXPECT_EQ(FailureOf(failed).kind, FailureKind::NotConnected);
  failed.connected = true;
  EXPECT_EQ(FailureOf(failed).kind, FailureKind::Refused);
}

// The operation's cancelled flag stays unset here, so the kind rests on the note's ending alone.
// An exchange that ended as Cancelled therefore gives NotSent with the detail "cancelled", not the
// kind Cancelled.
TEST(FailureOf, AnExchangeThatEndedEarlyIsNotSentOrInterrupted) {
  struct Case {
    Ending ending;
    FailureKind kind;
    const char* detail;
  };
  for (const Case& c : {Case{Ending::NotSent, FailureKind::NotSent, "not sent"},
                        Case{Ending::Cancelled, FailureKind::NotSent, "cancelled"},
                        Case{Ending::Interrupted, FailureKind::Interrupted, ""}}) {
    // Declared before the operation that points to it, and kept alive until FailureOf has
    // returned.
    const std::vector<ExchangeNote> notes{{"MES,1", c.ending, ""}};
    FailedOperation failed;
    failed.exchanges = &notes;
    const Failure failure = FailureOf(failed);
    EXPECT_EQ(failure.kind, c.kind) << c.detail;
    EXPECT_EQ(failure.command, "MES,1");
    EXPECT_EQ(failure.detail, c.detail);
  }
}

}  // namespace
}  // namespace vorel2

namespace vorel2 {
namespace {

// The core's operations give their failure in their result: its kind, its
// status, and the operation's own message (what the compatible face shows).
struct ResultCase {
  const char* name;
  std::vector<TranscriptStep> steps;
  // Returning an optional Failure hides the value type of each operation's Result, which lets
  // operations with different results share one table.
  std::function<std::optional<Failure>(Instrument&)> run;
  FailureKind kind;
  const char* status;
  const char* message;
};

// A success becomes an empty optional, which the test's ASSERT then reports. The failure is copied
// out because the Result is usually a temporary that ends with the calling lambda.
template <typename T>
std::optional<Failure> FailureOfResult(const Result<T>& result) {
  return result ? std::nullopt : std::optional<Failure>(result.Why());
}

class ResultFailures : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultFailures, CarryTheKindAndTheOperationsMessage) {
  Instrument device;
  device.Attach(std::make_unique<MemoryLink>(GetParam().steps));
  // With mode and sensor position already known, the measurement rows can start their transcripts
  // at "MES,1\r".
  device.measureMode = 0;
  device.sensorPosition = 0;
  device.control.BeginOperation(nullptr);
  const std::optional<Failure> failure = GetParam().run(device);
  // An ASSERT, since the lines below dereference the optional.
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, GetParam().kind) << FailureKindName(failure->kind);
  EXPECT_EQ(failure->status, GetParam().status);
  EXPECT_EQ(failure->message, GetParam().message);
  EXPECT_FALSE(failure->exchanges.empty());
}

// The status loses its CR, but a refused measurement's message keeps the raw reply, "ER10\r". A
// refused setting has no message. The unreadable rows answer OK00 and still leave the status
// empty; sensor value 7 parses as a number and fails only on its range.
INSTANTIATE_TEST_SUITE_P(
    Operations, ResultFailures,
    ::testing::Values(
        ResultCase{"setting_refused", {{"MDS,1\r", "ER10\r"}},
                   [](Instrument& d) { return FailureOfResult(SetMode(d, 1)); },
                   FailureKind::Refused, "ER10", ""},
        ResultCase{"measurement_refused", {{"MES,1\r", "ER10\r"}},
                   [](Instrument& d) { return FailureOfResult(MeasureSpot(d, UnknownMode::Ask)); },
                   FailureKind::Refused, "ER10", "ER10\r"},
        ResultCase{"measurement_unreadable", {{"MES,1\r", "OK00,00,I,0.3,x,100,0,0\r"}},
                   [](Instrument& d) { return FailureOfResult(MeasureSpot(d, UnknownMode::Ask)); },
                   FailureKind::Unreadable, "", "y is not a number: 'x'"},
        ResultCase{"sensor_unreadable", {{"STR,41\r", "OK00,7\r"}},
                   [](Instrument& d) { return FailureOfResult(ReadSensor(d)); },
                   FailureKind::Unreadable, "", "sensor selection 7 is none of 0, 1 and 2"},
        ResultCase{"mode_unreadable", {{"STR,0\r", "OK00,8x\r"}},
                   [](Instrument& d) { return FailureOfResult(ReadMode(d)); },
                   FailureKind::Unreadable, "", "measurement mode is not a number: '8x'"},
        ResultCase{"identifier_missing", {{"RPR\r", "OK00\r"}},
                   [](Instrument& d) { return FailureOfResult(ReadIdentifier(d)); },
                   FailureKind::OutOfStep, "",
                   "the line answered out of step: 'OK00' does not answer 'RPR' (\"OK00,\" and "
                   "the identifier expected)"},
        ResultCase{"channel_name_refused", {{"STR,3\r", "OK00,5\r"}, {"CMR,11\r", "ER10\r"}},
                   [](Instrument& d) {
                     // A failed Result can still be read through its arrow here: "STR,3" delivered
                     // channel 5 before "CMR,11" was refused.
                     const Result<ChannelInUse> read = ReadChannel(d);
                     // What was read before the failure stays with it.
                     EXPECT_TRUE(read->channelRead);
                     EXPECT_EQ(read->channel, 5);
                     return FailureOfResult(read);
                   },
                   FailureKind::Refused, "ER10", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A measurement that succeeds carries its form's quantities and no failure;
// its compatible record holds the same values.
TEST(ResultFailures, ASuccessIsAValueAndItsRecordHoldsTheSame) {
  Instrument device;
  device.Attach(std::make_unique<MemoryLink>(
      std::vector<TranscriptStep>{{"MES,1\r", "OK04,07,I,95,100,108,0.3,0.3\r"}}));
  // The same mode as the 07 in the reply. OK04 comes with quantities this time, so the measurement
  // succeeds and only marks itself out of range.
  device.measureMode = 7;
  device.sensorPosition = 0;
  const Result<Measurement> m = MeasureSpot(device, UnknownMode::Ask);
  // Stops the test before the value of a failed Result is read.
  ASSERT_TRUE(m) << m.Message();
  EXPECT_EQ(m->form, MeasurementForm::Tristimulus);
  EXPECT_TRUE(m->outOfRange);
  EXPECT_EQ(m->Y, 100.0);
  // The tristimulus form carries no tcp. The core leaves it empty, while the compatible record,
  // which has a plain float, shows 0.
  EXPECT_FALSE(m->tcp.has_value());
  const MeasData record = MeasurementRecord(m);
  EXPECT_TRUE(record.bRet);
  EXPECT_EQ(record.Y, 100.0F);
  EXPECT_EQ(record.tcp, 0.0F);
  EXPECT_STREQ(record.ErrorCode, "") << "a spot reading's out-of-range status leaves no text";
}

}  // namespace
}  // namespace vorel2
