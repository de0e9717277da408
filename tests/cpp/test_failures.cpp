// The failure of an operation, worked out from what its exchanges met: each
// kind from a transcript.

#include <gtest/gtest.h>

#include <memory>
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

Failure FailureAfter(Instrument& device, std::string_view message = {}) {
  FailedOperation failed;
  failed.cancelled = device.control.cancelled;
  failed.lineGone = device.control.lineGone;
  failed.connected = device.IsOpen();
  failed.message = message;
  failed.exchanges = &device.control.notes;
  return FailureOf(failed);
}

struct KindCase {
  const char* name;
  std::vector<TranscriptStep> steps;
  FailureKind kind;
  const char* command;
  const char* status;
};

class FailureKinds : public ::testing::TestWithParam<KindCase> {};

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

TEST(FailureOf, AnExchangeThatEndedEarlyIsNotSentOrInterrupted) {
  struct Case {
    Ending ending;
    FailureKind kind;
    const char* detail;
  };
  for (const Case& c : {Case{Ending::NotSent, FailureKind::NotSent, "not sent"},
                        Case{Ending::Cancelled, FailureKind::NotSent, "cancelled"},
                        Case{Ending::Interrupted, FailureKind::Interrupted, ""}}) {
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
