// Whole operations against an instrument played from a transcript in memory:
// the commands each operation sends, in order, and what it makes of the
// replies, without a line.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "compat/ktvorel2.h"
#include "calibration/exchange.h"
#include "compat/settings.h"
#include "config/channels.h"
#include "config/configuration.h"
#include "config/queries.h"
#include "device/memory_link.h"
#include "device/text_buffer.h"
#include "compat/spot_measure.h"
#include "measure/measure.h"
#include "waveform/helper_thread.h"
#include "waveform/jeita_measure.h"
#include "waveform/measure_waveform.h"

namespace vorel2 {
namespace {

using Then = TranscriptStep::Then;

// A device whose line is the transcript; the link stays reachable for checks.
// On the compatible face (Played), or on the core's Instrument (PlayedCore).
Instrument& CoreOf(Instrument& device) { return device; }
Instrument& CoreOf(ktVorel2& device) { return device.Core(); }

template <typename Device>
struct PlayedOn {
  Device device;
  Instrument& core = CoreOf(device);  // what the operations run on
  MemoryLink* link = nullptr;

  explicit PlayedOn(std::initializer_list<TranscriptStep> steps)
      : PlayedOn(std::vector<TranscriptStep>(steps)) {}
  explicit PlayedOn(std::vector<TranscriptStep> steps) {
    auto owned = std::make_unique<MemoryLink>(std::move(steps));
    link = owned.get();
    core.Attach(std::move(owned));
  }

  void ExpectAllPlayed() const {
    EXPECT_TRUE(link->Mismatches().empty()) << link->Mismatches().front();
    EXPECT_TRUE(link->Unused().empty()) << "not sent: " << link->Unused().front();
  }
};
using Played = PlayedOn<ktVorel2>;
using PlayedCore = PlayedOn<Instrument>;

TEST(Transcript, MeasureSelectsModeZeroFirstThenReadsXyLv) {
  Played p({{"MDS,0\r", "OK00\r"}, {"MES,1\r", "OK00,00,I,0.3127,0.3290,120,0,0\r"}});
  const MeasData m = Measure(p.core);
  p.ExpectAllPlayed();
  EXPECT_TRUE(m.bRet);
  EXPECT_FLOAT_EQ(m.x, 0.3127F);
  EXPECT_FLOAT_EQ(m.Lv, 120.0F);
  EXPECT_EQ(p.core.measureMode, 0);
}

TEST(Transcript, MeasureBothPutsTheSensorSelectionBack) {
  Played p({{"STR,41\r", "OK00,1\r"},
            {"MDS,0\r", "OK00\r"},
            {"MAB,2\r", "OK00\r"},
            {"MES,1\r", "OK00,00,O,0.31,0.33,100,0,0\rOK00,00,I,0.32,0.34,110,0,0\r"},
            {"MAB,1\r", "OK00\r"}});
  const MeasDataBoth both = MeasureBoth(p.core);
  p.ExpectAllPlayed();
  EXPECT_TRUE(both.outer.bRet);
  EXPECT_FLOAT_EQ(both.outer.Lv, 100.0F);
  EXPECT_FLOAT_EQ(both.inner.Lv, 110.0F);
}

TEST(Transcript, SettingsAreAppliedOnlyAfterTheirAcknowledgement) {
  {
    Played p({{"MSC,4\r", "OK00\r"}, {"INI\r", "OK00\r"}});
    EXPECT_TRUE(SetAvgTimes(p.core, 4));
    p.ExpectAllPlayed();
  }
  {
    Played p({{"MSC,4\r", "ER10\r"}});
    EXPECT_FALSE(SetAvgTimes(p.core, 4));
    p.ExpectAllPlayed();
  }
  {
    Played p({{"SCS,4,60.00\r", "OK00\r"}, {"FSC,1\r", "OK00\r"}, {"INI\r", "OK00\r"}});
    EXPECT_TRUE(SetSyncSpeedMode(p.core, 4, "60.00", 1));
    p.ExpectAllPlayed();
  }
}

TEST(Transcript, CurrentChannelReadsItsName) {
  Played p({{"STR,3\r", "OK00,5\r"}, {"CMR,11\r", "OK00,Panel A  \r"}});
  std::int32_t channel = -1;
  char name[128] = {};
  EXPECT_TRUE(GetCurrentChannel(p.core, channel, name));
  p.ExpectAllPlayed();
  EXPECT_EQ(channel, 5);
  EXPECT_STREQ(name, "Panel A");
}

std::string SampleText(int count, double value) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += (i > 0 ? "," : "") + std::to_string(value + (i % 2));
  }
  return text;
}

TEST(Transcript, SingleReplyCaptureSetsTheDisplayModeBack) {
  Played p({{"STR,0\r", "OK00,3\r"},
            {"WDR\r", "OK00\r"},
            {"MDS,8\r", "OK00\r"},
            {"JAA,8,1\r", "OK00,JAA:Lv," + SampleText(8, 100.0) + "\r"},
            {"MDS,3\r", "OK00\r"}});
  const LvCapture capture = CaptureLvWaveform(p.core, 8, 1, CaptureRoom{8, 8});
  p.ExpectAllPlayed();
  ASSERT_TRUE(capture.ok) << capture.error;
  ASSERT_EQ(capture.samples.size(), 8U);
  EXPECT_FLOAT_EQ(capture.lvMean, 100.5F);
  EXPECT_EQ(p.core.measureMode, 3);
}

// A long capture's host work goes partly to the helper thread: the results
// are the same, bit for bit, when that thread is busy elsewhere and the
// caller does all of it.
TEST(Transcript, ALongCaptureGivesTheSameResultsWithOrWithoutTheHelperThread) {
  constexpr int kCount = 32768;
  std::string samples;
  for (int i = 0; i < kCount; ++i) {
    const int centi = 12000 + (i * 7919) % 2000 + (i % 48 < 24 ? 1500 : 0);
    samples += (i > 0 ? "," : "") + std::to_string(centi / 100) + "." +
               std::to_string(10 + centi % 90);
  }
  const auto capture = [&samples] {
    Played p({{"STR,0\r", "OK00,3\r"},
              {"WDR\r", "OK00\r"},
              {"MDS,8\r", "OK00\r"},
              {"JAA,32768,1\r", "OK00,JAA:Lv," + samples + "\r"},
              {"MDS,3\r", "OK00\r"}});
    LvCapture result = CaptureLvWaveform(p.core, kCount, 1, CaptureRoom{kCount, kCount});
    p.ExpectAllPlayed();
    return result;
  };
  const LvCapture shared = capture();
  std::atomic<bool> release{false};
  HelperJob busy([&release] {
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const LvCapture alone = capture();
  release = true;
  busy.Wait();

  ASSERT_TRUE(shared.ok) << shared.error;
  ASSERT_TRUE(alone.ok) << alone.error;
  ASSERT_EQ(shared.samples.size(), static_cast<std::size_t>(kCount));
  ASSERT_EQ(alone.samples.size(), shared.samples.size());
  EXPECT_EQ(std::memcmp(alone.samples.data(), shared.samples.data(),
                        shared.samples.size() * sizeof(LvSample)),
            0);
  ASSERT_EQ(alone.spectrum.size(), shared.spectrum.size());
  EXPECT_EQ(std::memcmp(alone.spectrum.data(), shared.spectrum.data(),
                        shared.spectrum.size() * sizeof(SpectrumPoint)),
            0);
  for (const auto& [a, b] : {std::pair{alone.lvMax, shared.lvMax}, {alone.lvMin, shared.lvMin},
                             {alone.lvMean, shared.lvMean}, {alone.peakLevel, shared.peakLevel},
                             {alone.peakFreq, shared.peakFreq}}) {
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
  }
  EXPECT_NE(shared.samples[kCount / 2].weightedLv, 0.0F);
}

TEST(Transcript, ChunkedCaptureReadsOneChunkPerSixtyFourSamples) {
  std::vector<TranscriptStep> steps = {{"STR,0\r", "OK00,11\r"},     {"WCS,0,0,7,1,1\r", "OK00\r"},
                                       {"FCS,2,0\r", "OK00\r"},      {"MMS,2\r", "OK00\r"},
                                       {"MES,1\r", "OK00\r"},        {"WDR,0\r", "OK00\r"}};
  for (int k = 1; k <= 2; ++k) {
    steps.push_back({"WDR," + std::to_string(k) + "\r", "OK00,WD," + SampleText(64, 50.0 + 2 * k) + "\r"});
  }
  // The mode read first is selected again: that ends the capture set-up.
  steps.push_back({"MDS,11\r", "OK00\r"});
  Played p(std::move(steps));
  const LvCapture capture = CaptureLvWaveform(p.core, 128, 1, CaptureRoom{128, 128});
  p.ExpectAllPlayed();
  ASSERT_TRUE(capture.ok) << capture.error;
  EXPECT_EQ(capture.samples.size(), 128U);
  EXPECT_EQ(p.core.measureMode, 11);
}

// A chunk of another count than 64 fails the capture at that chunk: one
// sample more or less would shift the time of every sample after it.
struct ChunkCountCase {
  const char* name;
  int count;
};

class ChunkCount : public ::testing::TestWithParam<ChunkCountCase> {};

TEST_P(ChunkCount, FailsNamingTheChunkAndSetsTheModeBack) {
  Played p({{"STR,0\r", "OK00,11\r"},
            {"WCS,0,0,7,1,1\r", "OK00\r"},
            {"FCS,2,0\r", "OK00\r"},
            {"MMS,2\r", "OK00\r"},
            {"MES,1\r", "OK00\r"},
            {"WDR,0\r", "OK00\r"},
            {"WDR,1\r", "OK00,WD," + SampleText(64, 50.0) + "\r"},
            {"WDR,2\r", "OK00,WD," + SampleText(GetParam().count, 50.0) + "\r"},
            {"MDS,11\r", "OK00\r"}});
  const LvCapture capture = CaptureLvWaveform(p.core, 128, 1, CaptureRoom{128, 128});
  p.ExpectAllPlayed();
  EXPECT_FALSE(capture.ok);
  EXPECT_EQ(capture.error,
            "chunk 2 holds " + std::to_string(GetParam().count) + " samples, not 64");
}

INSTANTIATE_TEST_SUITE_P(Counts, ChunkCount,
                         ::testing::Values(ChunkCountCase{"one_short", 63}, ChunkCountCase{"one_over", 65},
                                           ChunkCountCase{"none", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// A set-back that the instrument refuses, or that meets a hang-up, is told
// after the capture's text, and the host forgets its mode.
TEST(Transcript, FailedSetBackIsToldAndTheModeForgotten) {
  struct Case {
    const char* reply;
    TranscriptStep::Then then;
    const char* why;
  };
  for (const Case& c : {Case{"ER10\r", Then::Reply, "answered 'ER10'"},
                        Case{"", Then::HangUp, "line gone"}}) {
    Played p({{"STR,0\r", "OK00,3\r"},
              {"WDR\r", "OK00\r"},
              {"MDS,8\r", "OK00\r"},
              {"JAA,8,1\r", "OK00,JAA:Lv," + SampleText(8, 100.0) + "\r"},
              {"MDS,3\r", c.reply, c.then}});
    const LvCapture capture = CaptureLvWaveform(p.core, 8, 1, CaptureRoom{8, 8});
    p.ExpectAllPlayed();
    EXPECT_TRUE(capture.ok) << c.why;
    const std::string note = std::string("the measurement mode could not be set back to 3 (") + c.why + ")";
    EXPECT_EQ(capture.setBack, note);
    EXPECT_EQ(capture.error, note);
    EXPECT_EQ(p.core.measureMode, -1);
  }
}

TEST(Transcript, CaptureTooLargeForTheRecordIsRefusedBeforeAnalysis) {
  Played p({{"STR,0\r", "OK00,0\r"},
            {"WDR\r", "OK00\r"},
            {"MDS,8\r", "OK00\r"},
            {"JAA,8,1\r", "OK00,JAA:Lv," + SampleText(8, 100.0) + "\r"},
            {"MDS,0\r", "OK00\r"}});
  const LvCapture capture = CaptureLvWaveform(p.core, 8, 1, CaptureRoom{4, 8, "LvDatas", "FlickerDatas"});
  p.ExpectAllPlayed();
  EXPECT_FALSE(capture.ok);
  EXPECT_EQ(capture.error, "LvDatas holds 4 entries; 8 are needed!");
  EXPECT_TRUE(capture.spectrum.empty());
}

TEST(Transcript, JeitaReadsEveryBlock) {
  // The mode in force is read first (the host does not know it) and selected
  // again at the end, which ends the JEITA set-up.
  std::vector<TranscriptStep> steps = {{"STR,0\r", "OK00,1\r"},
                                       {"ACS,10.00,8\r", "OK00,10.00,70.00,10.00\r"},
                                       {"MES,1\r", "OK00\r"}};
  for (int b = 1; b <= 4; ++b) {
    steps.push_back({"WDR," + std::to_string(b) + ",0\r", "OK00,WD," + SampleText(64, 80.0 + 2 * b) + "\r"});
  }
  steps.push_back({"MDS,1\r", "OK00\r"});
  Played p(std::move(steps));
  const JeitaMeasurement m = RunJeitaMeasurement(p.core, 10.0);
  p.ExpectAllPlayed();
  EXPECT_TRUE(m.freqStart.has_value());
  EXPECT_DOUBLE_EQ(*m.freqInterval, 10.0);
  EXPECT_EQ(p.core.measureMode, 1);
}

TEST(Transcript, JeitaProbeSelectsTheModeInForceAgain) {
  struct Case {
    const char* acs;
    bool supported;
    bool setBack;
  };
  for (const Case& c : {Case{"OK00,0.42,70.00,0.07\r", true, true}, Case{"OK00,1.00,70.00,0.07\r", false, true},
                        Case{"ER02\r", false, false}}) {
    std::vector<TranscriptStep> steps = {{"ACS,0.07,15\r", c.acs}};
    if (c.setBack) {
      steps.push_back({"MDS,7\r", "OK00\r"});
    }
    Played p(std::move(steps));
    p.core.measureMode = 7;  // known: nothing is asked
    EXPECT_EQ(IsJEITAFreqResolutionSupported(p.core), c.supported) << c.acs;
    p.ExpectAllPlayed();
  }
}

TEST(Transcript, HangUpEndsTheExchangeAtOnceAndIsNoted) {
  Played p({{"RPR\r", "OK00,VOR", Then::HangUp}});
  const auto start = std::chrono::steady_clock::now();
  const Reply reply = p.core.Transact("RPR\r", kIdentifierReply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(reply.ending, Ending::LineGone);
  EXPECT_EQ(reply.text, "OK00,VOR");
  EXPECT_TRUE(p.core.control.lineGone);
}

TEST(Transcript, StaleInputPutsTheLineBackInStepBeforeTheNextCommand) {
  // The first reply carries a second line that nobody asked for; the next
  // command must not take it for its own answer: the line is put back in
  // step with the probe first.
  Played p({{"TYP\r", "OK00\rOK00,STALE\r"}, {"TYP\r", "OK00\r"}, {"RPR\r", "OK00,FRESH\r"}});
  EXPECT_TRUE(p.device.Command("TYP"));
  char id[128] = {};
  EXPECT_TRUE(p.device.QueryDeviceId(id, sizeof id));
  EXPECT_STREQ(id, "FRESH");
}

struct Recorder : OperationHooks {
  bool interruptAfterFirstCheck = false;
  int checks = 0;
  std::vector<std::string> events;
  bool Interrupted() override { return interruptAfterFirstCheck && ++checks > 1; }
  bool TrafficWanted() const override { return true; }
  void Traffic(const TrafficEvent& e) override {
    events.push_back(std::string(e.direction == TrafficEvent::Direction::Sent ? "-> " : "<- ") +
                     EscapeBytes(e.bytes) + " " + EndingName(e.ending));
  }
};

TEST(Transcript, TrafficHookSeesEachCommandAndReply) {
  Played p({{"TYP\r", "OK00\r"}});
  Recorder hooks;
  {
    Operation operation(p.core, &hooks);
    EXPECT_TRUE(p.device.Command("TYP"));
  }
  EXPECT_EQ(hooks.events, (std::vector<std::string>{"-> TYP\\r complete", "<- OK00\\r complete"}));
}

TEST(Transcript, InterruptEndsASilentWaitWithinASlice) {
  Played p({{"MES,1\r", "", Then::Silence}});
  Recorder hooks;
  hooks.interruptAfterFirstCheck = true;
  const auto start = std::chrono::steady_clock::now();
  Reply reply;
  {
    Operation operation(p.core, &hooks);
    reply = p.core.Transact("MES,1\r", kMeasureReply);
    EXPECT_TRUE(operation.Interrupted());
  }
  EXPECT_EQ(reply.ending, Ending::Interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Transcript, CancelEndsTheCurrentWaitOnce) {
  // The next operation first puts the line back in step with a probe whose
  // answer cannot be the owed one's (a trigger may be answered "OK00" too:
  // the identifier is asked for).
  Played p({{"MES,1\r", "", Then::Silence}, {"RPR\r", "OK00,VOREL-1\r"}, {"TYP\r", "OK00\r"}});
  {
    Operation operation(p.core, nullptr);
    p.core.control.cancelRequested = true;  // as if asked while the wait runs
    EXPECT_EQ(p.core.Transact("MES,1\r", kMeasureReply).ending, Ending::Cancelled);
    // The rest of the cancelled operation sends nothing more.
    EXPECT_EQ(p.core.Transact("TYP\r", kCommandReply).ending, Ending::Cancelled);
  }
  Operation next(p.core, nullptr);
  EXPECT_TRUE(p.device.Command("TYP"));  // the next operation is not cancelled
}

// What cannot be told apart is never taken: an answer that repeats the one
// before it word for word is taken once the probe's answer follows it (the
// identifier's once known, else "TYP"'s and then quiet); an answer that fits
// behind it, which may be the command's own behind a duplicate or an extra
// line behind its own, fails the call with the line back in step. A refusal
// never answers the probe: it answered an earlier command, or nothing.
struct UntoldCase {
  const char* label;
  std::vector<TranscriptStep> steps;
  bool identifierKnown;
  const char* first;  // sent before the status is read
  bool read;          // the mode is read, as 3
  bool inStep;        // and the line is in step after it
};

void PrintTo(const UntoldCase& c, std::ostream* os) { *os << c.label; }

class Untold : public ::testing::TestWithParam<UntoldCase> {};

TEST_P(Untold, IsNeverTakenForTheAnswer) {
  PlayedCore p(GetParam().steps);
  if (GetParam().identifierKnown) {
    ASSERT_TRUE(ReadIdentifier(p.core));
  }
  p.core.Transact(std::string(GetParam().first) + "\r", kStatusReply);
  const Result<std::int32_t> mode = ReadMode(p.core);
  EXPECT_EQ(mode.Ok(), GetParam().read);
  if (mode.Ok()) {
    EXPECT_EQ(*mode, 3);
  }
  p.ExpectAllPlayed();
  EXPECT_EQ(p.core.control.owed.empty() && !p.core.control.outOfStep, GetParam().inStep);
}

const char* const kId = "OK00,VOREL-1\r";

INSTANTIATE_TEST_SUITE_P(
    Transcript, Untold,
    ::testing::Values(
        UntoldCase{"repeat confirmed by the identifier",
                   {{"RPR\r", kId}, {"STR,7\r", "OK00,3\r"}, {"STR,0\r", "OK00,3\r"}, {"RPR\r", kId}},
                   true, "STR,7", true, true},
        UntoldCase{"repeat confirmed by an identifier not known yet and the probe",
                   {{"STR,7\r", "OK00,3\r"}, {"STR,0\r", "OK00,3\r"}, {"RPR\r", kId}, {"TYP\r", "OK00\r"}},
                   false, "STR,7", true, true},
        UntoldCase{"an answer behind the repeat",
                   {{"RPR\r", kId}, {"STR,7\r", "OK00,3\r"}, {"STR,0\r", "OK00,3\r"},
                    {"RPR\r", std::string("OK00,5\r") + kId}},
                   true, "STR,7", false, true},
        UntoldCase{"an answer before an identifier not known yet",
                   {{"STR,7\r", "OK00,3\r"}, {"STR,0\r", "OK00,3\r"}, {"RPR\r", std::string("OK00,4\r") + kId},
                    {"TYP\r", "OK00\r"}},
                   false, "STR,7", false, true},
        UntoldCase{"a stray acknowledgement behind an identifier not known yet",
                   {{"STR,7\r", "OK00,3\r"}, {"STR,0\r", "OK00,3\r"}, {"RPR\r", std::string(kId) + "OK00\r"},
                    {"TYP\r", "OK00\r"}},
                   false, "STR,7", false, false},
        UntoldCase{"an identifier's line from nowhere",
                   {{"STR,7\r", "OK00,3\r"}, {"STR,0\r", "OK00,3\r"},
                    {"RPR\r", std::string("OK00,VOREL-2\r") + kId}, {"TYP\r", "OK00\r"}},
                   false, "STR,7", false, true},
        UntoldCase{"a refusal after the owed answer",
                   {{"RPR\r", kId}, {"MES,1\r", "", Then::Silence},
                    {"RPR\r", "OK00,00,I,0.31,0.33,100,0,0\rER10\r", Then::Silence}},
                   true, "MES,1", false, false}),
    [](const ::testing::TestParamInfo<UntoldCase>& param) {
      std::string name;
      for (const char c : std::string(param.param.label)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

// A command the table does not know (sent raw) answered alike twice while the
// identifier is not known: the probes confirm the repeat, as for any other.
TEST(Transcript, ARawCommandsRepeatIsConfirmedBeforeTheIdentifierIsKnown) {
  PlayedCore p({{"ZZQ,1\r", "OK00,SAME\r"}, {"ZZQ,1\r", "OK00,SAME\r"}, {"RPR\r", kId}, {"TYP\r", "OK00\r"}});
  for (int i = 0; i < 2; ++i) {
    const Reply reply = p.core.Transact("ZZQ,1\r", kStatusReply);
    EXPECT_TRUE(reply.Status().Ok()) << reply.problem;
    EXPECT_EQ(reply.Line(), "OK00,SAME");
  }
  p.ExpectAllPlayed();
  EXPECT_TRUE(p.core.control.owed.empty() && !p.core.control.outOfStep);
}

// The identifier's line that two settled answers confirmed (while it was not
// known) confirms the next repeat alone.
TEST(Transcript, AnIdentifierConfirmedOnceConfirmsTheNextRepeatAlone) {
  PlayedCore p({{"STR,7\r", "OK00,3\r"}, {"STR,0\r", "OK00,3\r"}, {"RPR\r", kId}, {"TYP\r", "OK00\r"},
                {"STR,1\r", "OK00,5\r"}, {"STR,3\r", "OK00,5\r"}, {"RPR\r", kId}});
  for (const char* item : {"STR,7\r", "STR,0\r", "STR,1\r", "STR,3\r"}) {
    const Reply reply = p.core.Transact(item, kStatusReply);
    EXPECT_TRUE(reply.Status().Ok()) << item << ": " << reply.problem;
  }
  p.ExpectAllPlayed();
  EXPECT_TRUE(p.core.control.owed.empty() && !p.core.control.outOfStep);
}

TEST(Transcript, TheIdentifierReadAgainIsConfirmedByItsQueryOnceMore) {
  for (const std::string& third : {std::string(kId), std::string("OK00,VOREL-2\r") + kId}) {
    PlayedCore p({{"RPR\r", kId}, {"RPR\r", kId}, {"RPR\r", third}});
    ASSERT_TRUE(ReadIdentifier(p.core));
    // Taken when the identifier's line follows it; with another line before that, no answer is sure.
    EXPECT_EQ(ReadIdentifier(p.core).Ok(), third == kId) << EscapeBytes(third);
    p.ExpectAllPlayed();
  }
}

TEST(Transcript, ARefusedSwitchOfSensorIsAskedForNextTime) {
  PlayedCore p({{"MAB,1\r", "ER10\r"}});
  p.core.sensorPosition = 0;
  EXPECT_FALSE(SetSensor(p.core, 1));
  p.ExpectAllPlayed();
  EXPECT_EQ(p.core.sensorPosition, -1);  // a refusal may have answered another command
}

// After a reply that did not come in time, the instrument may still send it:
// the next exchange asks for something recognisable first (the identifier once
// known, else the probe) and throws away every line before its answer.
struct ResyncCase {
  const char* label;
  std::vector<TranscriptStep> steps;
  bool identifierKnown;
};

class Resync : public ::testing::TestWithParam<ResyncCase> {};

TEST_P(Resync, ALateReplyDoesNotAnswerTheNextCommand) {
  Played p(GetParam().steps);
  if (GetParam().identifierKnown) {
    char id[128] = {};
    ASSERT_TRUE(p.device.QueryDeviceId(id, sizeof id));
  }
  const Reply late = p.core.Transact("MES,1\r", kMeasureReply);
  EXPECT_EQ(late.ending, Ending::TimedOut);
  std::int32_t mode = -1;
  EXPECT_TRUE(GetMeasureMode(p.core, mode));
  EXPECT_EQ(mode, 3);
  p.ExpectAllPlayed();
  EXPECT_TRUE(p.core.control.owed.empty());
}

const char* const kLateMeasurement = "OK00,00,1,0.31,0.33,100,0,0\r";

INSTANTIATE_TEST_SUITE_P(
    Transcript, Resync,
    ::testing::Values(
        ResyncCase{"identifier", {{"RPR\r", "OK00,VOREL-1\r"}, {"MES,1\r", "", Then::Silence},
                                  {"RPR\r", std::string(kLateMeasurement) + "OK00,VOREL-1\r"},
                                  {"STR,0\r", "OK00,3\r"}}, true},
        // Without the identifier known, the probe whose answer the owed
        // reply cannot give: "MES,1" may be answered "OK00", so not "TYP".
        ResyncCase{"probe", {{"MES,1\r", "", Then::Silence},
                             {"RPR\r", std::string(kLateMeasurement) + "OK00,VOREL-1\r"},
                             {"STR,0\r", "OK00,3\r"}}, false},
        // The late reply never comes: the identifier's answer is not taken
        // for it, and after the owed reply's time-out of silence the line
        // counts as in step.
        ResyncCase{"never", {{"RPR\r", "OK00,VOREL-1\r"}, {"MES,1\r", "", Then::Silence},
                             {"RPR\r", "OK00,VOREL-1\r"}, {"STR,0\r", "OK00,3\r"}}, true},
        // A late reply that looks like the answer to the probe is counted
        // as owed, not taken for the answer.
        ResyncCase{"late OK00", {{"MES,1\r", "", Then::Silence},
                                 {"RPR\r", "OK00\rOK00,VOREL-1\r"},
                                 {"STR,0\r", "OK00,3\r"}}, false}),
    [](const ::testing::TestParamInfo<ResyncCase>& param) {
      std::string name;
      for (const char c : std::string(param.param.label)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

TEST(Transcript, ProbeReadsPastAReplyStillBeingSent) {
  // An instrument still sending an earlier reply when the program connects.
  auto owned = std::make_unique<MemoryLink>(std::vector<TranscriptStep>{{"TYP\r", "OK00\r"}});
  owned->Feed("OK00,JAA:Lv,120.1,120.2,120.3");  // arrives before the probe goes out
  MemoryLink* link = owned.get();
  ktVorel2 device;
  Instrument& core = device.Core();
  core.Attach(std::move(owned));
  const Reply reply = Probe(core.link.get(), &core.control, "TYP\r", kProbeReply);
  EXPECT_TRUE(reply.Status().acknowledged);
  EXPECT_EQ(reply.Text(), "OK00\r");
  EXPECT_TRUE(link->Mismatches().empty());
}

TEST(Transcript, ProbeRefusesALineThatSpeaksSomethingElse) {
  auto owned = std::make_unique<MemoryLink>(std::vector<TranscriptStep>{});
  owned->Feed("$GPGGA,123519,4807.038,N\r$GPGSA");  // not an instrument of ours
  MemoryLink* link = owned.get();
  ktVorel2 device;
  Instrument& core = device.Core();
  core.Attach(std::move(owned));
  EXPECT_FALSE(Probe(core.link.get(), &core.control, "TYP\r", kProbeReply).Status().acknowledged);
  EXPECT_TRUE(link->Written().empty());
}

TEST(Transcript, LineGoneIsReportedAndNothingMoreIsSent) {
  Played p({{"MES,1\r", "OK00,00", Then::HangUp}});
  p.core.measureMode = 0;
  {
    Operation operation(p.core, nullptr);
    const MeasData m = Measure(p.core);
    EXPECT_FALSE(m.bRet);
  }
  EXPECT_FALSE(p.device.IsOpen());
  Operation next(p.core, nullptr);
  const MeasData again = Measure(p.core);
  EXPECT_FALSE(again.bRet);
  EXPECT_STREQ(again.ErrorCode, kLineGoneMessage);
  EXPECT_EQ(p.link->Written().size(), 1U);
}

TEST(Transcript, ClosingLineSendsNothingMore) {
  Played p(std::vector<TranscriptStep>{});
  p.core.control.closing = true;
  EXPECT_EQ(p.core.Transact("TYP\r", kProbeReply).ending, Ending::Cancelled);
  EXPECT_TRUE(p.link->Written().empty());
}

TEST(Transcript, NoLinkSendsNothing) {
  ktVorel2 device;
  EXPECT_EQ(device.Core().Transact("TYP\r", kProbeReply).ending, Ending::NotSent);
  EXPECT_FALSE(device.Command("TYP"));
}

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

const std::string kE = "\xC3\xA9";  // é, two bytes

// What an operation makes of the instrument's texts: cut by a reply's
// capacity, by a fixed buffer or by an offset, they keep whole characters; an
// empty identifier is copied nowhere.
struct TextCase {
  const char* name;
  std::vector<TranscriptStep> steps;
  std::function<std::string(ktVorel2&)> read;
  std::string expected;
};

// The identifier read, or "" when the query fails (a bare "OK00" carries none).
std::string Identifier(ktVorel2& device) {
  char id[128] = {};
  device.QueryDeviceId(id, sizeof id);
  return id;
}

std::string StoredIdentifier(ktVorel2& device) { return device.GetDeviceIDstr(); }

std::string ChannelName(ktVorel2& device) {
  std::int32_t channel = -1;
  char name[128] = {};
  EXPECT_TRUE(GetCurrentChannel(device.Core(), channel, name));
  return name;
}

std::string SyncParameter(ktVorel2& device) {
  std::int32_t mode = -1;
  std::string para;
  EXPECT_TRUE(GetSyncMode(device.Core(), mode, para));
  return para;
}

std::string MeasureError(ktVorel2& device) {
  device.Core().measureMode = 0;
  const MeasData m = Measure(device.Core());
  EXPECT_FALSE(m.bRet);
  return std::string(GetText(m.ErrorCode));
}

std::string ShortReply(ktVorel2& device) {
  char out[9] = {};  // 8 bytes of the reply: the second character is cut after its first byte
  EXPECT_FALSE(device.SendRecvCommand("XYZ", out, sizeof out, 1));  // no CR arrived
  return out;
}

std::string NotedReply(ktVorel2& device) {
  device.Core().Transact("XYZ\r", ReplyLimits{400, 1});
  return device.Core().control.notes.back().reply;
}

class TextCut : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextCut, KeepsWholeCharacters) {
  Played p(GetParam().steps);
  EXPECT_EQ(GetParam().read(p.device), GetParam().expected);
  p.ExpectAllPlayed();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TextCut,
    ::testing::Values(
        TextCase{"EmptyIdentifier", {{"RPR\r", "OK00\r"}}, Identifier, ""},
        TextCase{"EmptyStoredIdentifier", {{"RPR\r", "OK00\r"}}, StoredIdentifier, ""},
        // 66 bytes into a reply of 49: an identifier cut by the reply is no identifier
        TextCase{"IdentifierCutByTheReply", {{"RPR\r", "OK00,x" + Repeat(kE, 30) + "\r"}},
                 Identifier, ""},
        // 40 bytes into the 29 the device keeps
        TextCase{"IdentifierCutByTheDevice", {{"RPR\r", "OK00," + Repeat(kE, 20) + "\r"}},
                 StoredIdentifier, Repeat(kE, 14)},
        // No "OK00," before it: no identifier at all.
        TextCase{"IdentifierOffsetInsideACharacter", {{"RPR\r", "OK00" + kE + "ID\r"}},
                 Identifier, ""},
        // 106 bytes into a reply of 99
        TextCase{"ChannelName",
                 {{"STR,3\r", "OK00,1\r"}, {"CMR,11\r", "OK00,x" + Repeat(kE, 50) + "\r"}},
                 ChannelName, "x" + Repeat(kE, 46)},
        TextCase{"SyncParameterCutByTheReply",
                 {{"STR,1\r", "OK00,4\r"}, {"STR,28\r", "OK00,x" + Repeat(kE, 50) + "\r"}},
                 SyncParameter, "x" + Repeat(kE, 46)},
        // the two bytes before the CR go, and the character they cut with them
        TextCase{"SyncParameterEnd",
                 {{"STR,1\r", "OK00,4\r"}, {"STR,28\r", "OK00,60\xE2\x82\xACx\r"}},
                 SyncParameter, "60"},
        // 206 bytes into a reply of 199
        TextCase{"MeasureError", {{"MES,1\r", "ER10,x" + Repeat(kE, 100) + "\r"}}, MeasureError,
                 "ER10,x" + Repeat(kE, 96)},
        TextCase{"SendRecvCommand", {{"XYZ\r", "OK00," + Repeat(kE, 3) + "\r"}}, ShortReply,
                 "OK00," + kE},
        // the noted start of a reply: 200 bytes at most
        TextCase{"ExchangeNote", {{"XYZ\r", "OK00," + Repeat(kE, 150) + "\r"}}, NotedReply,
                 "OK00," + Repeat(kE, 97)}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return std::string(param.param.name); });

TEST(Transcript, CaptureWhoseSpectrumDoesNotFitIsRefusedBeforeAnalysis) {
  Played p({{"STR,0\r", "OK00,0\r"},
            {"WDR\r", "OK00\r"},
            {"MDS,8\r", "OK00\r"},
            {"JAA,8,64\r", "OK00,JAA:Lv," + SampleText(8, 100.0) + "\r"},
            {"MDS,0\r", "OK00\r"}});
  // Eight samples at 48 Hz have three spectrum points: 6, 12 and 18 Hz.
  const LvCapture capture = CaptureLvWaveform(p.core, 8, 64, CaptureRoom{8, 2, "LvDatas", "FlickerDatas"});
  p.ExpectAllPlayed();
  EXPECT_FALSE(capture.ok);
  EXPECT_EQ(capture.error, "FlickerDatas holds 2 entries; 3 are needed!");
}

TEST(Transcript, JeitaStopsAtTheBlockThatBringsMoreSamplesThanAskedFor) {
  // 10 Hz asks for 4 blocks of 64 samples: 256 in all.
  Played p({{"ACS,10.00,8\r", "OK00,10.00,70.00,10.00\r"},
            {"MES,1\r", "OK00\r"},
            {"WDR,1,0\r", "OK00,WD," + SampleText(64, 80.0) + "\r"},
            {"WDR,2,0\r", "OK00,WD,1" + Repeat(",2", 192) + "\r"},
            {"MDS,0\r", "OK00\r"}});
  p.core.measureMode = 0;
  const JeitaMeasurement m = RunJeitaMeasurement(p.core, 10.0);
  p.ExpectAllPlayed();
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.error, "Too many samples for a JEITA spectrum: 257 received, at most 256 taken!");
}

TEST(EscapeBytes, ControlAndNonAsciiBytesAreEscaped) {
  EXPECT_EQ(EscapeBytes("OK00,1\r"), "OK00,1\\r");
  EXPECT_EQ(EscapeBytes(std::string("a\0b\x1b\xff\\", 6)), "a\\x00b\\x1b\\xff\\\\");
  EXPECT_EQ(EscapeBytes("abcdef", 3), "abc...");
}

}  // namespace
}  // namespace vorel2
