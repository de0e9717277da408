// A late answer never answers the next call: against an instrument that
// answers in order and marks every answer (tests/fuzz/in_order_instrument.h),
// a measurement is given up (its time-out, a cancel, an interrupt) and its
// answer comes `lateness` after that, while the next call waits for its own.
// The next call returns its own answer's values or fails; it never succeeds
// on an answer it did not read, nor on a refused one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

#include <Eigen/Core>

#include "calibration/exchange.h"
#include "compat/ktvorel2.h"
#include "compat/settings.h"
#include "config/channels.h"
#include "config/configuration.h"
#include "device/instrument.h"
#include "fuzz/in_order_instrument.h"
#include "compat/spot_measure.h"
#include "measure/measure.h"
#include "waveform/measure_waveform.h"

namespace vorel2::fuzz {
namespace {

using std::chrono::milliseconds;

enum class Abort { TimeOut, Cancel, Interrupt };
enum class Next { Identifier, Measure0, Measure1, Measure7, RefusedChannel };

const char* Name(Abort a) {
  return a == Abort::TimeOut ? "TimeOut" : a == Abort::Cancel ? "Cancel" : "Interrupt";
}
const char* Name(Next n) {
  switch (n) {
    case Next::Identifier:
      return "Identifier";
    case Next::Measure0:
      return "Measure0";
    case Next::Measure1:
      return "Measure1";
    case Next::Measure7:
      return "Measure7";
    case Next::RefusedChannel:
      return "RefusedChannel";
  }
  return "?";
}

std::int32_t ModeOf(Next n) { return n == Next::Measure1 ? 1 : n == Next::Measure7 ? 7 : 0; }

// The last `command` of operation `op`, or null.
const Taken* Last(const InOrderInstrument& instrument, int op, const std::string& command) {
  const Taken* found = nullptr;
  for (const Taken& t : instrument.Log()) {
    if (t.operation == op && t.command == command) {
      found = &t;
    }
  }
  return found;
}

std::string FirstLine(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

std::string Trace(const InOrderInstrument& instrument) {
  std::string text;
  for (const Taken& t : instrument.Log()) {
    text += "  op " + std::to_string(t.operation) + " " + t.command + " #" + std::to_string(t.marker) +
            (t.dropped ? " (none)" : " -> " + EscapeBytes(t.answer, 40)) + (t.Seen() ? " read" : " unread") +
            "\n";
  }
  return text;
}

// An in-order instrument behind the compatible face, and one operation run
// on it at a time, numbered in the instrument's log; with `watched`, under
// hooks that report the instrument's interrupts.
struct OnFace {
  OnFace(std::uint64_t seed, const InstrumentState& state, bool watched) {
    auto owned = std::make_unique<InOrderInstrument>(seed, Faults{}, state);
    instrument = owned.get();
    device.Attach(std::move(owned));
    instrument->Control(&device.control);
    if (watched) {
      hooks = std::make_unique<InterruptAtHooks>(*instrument);
    }
  }

  template <typename Call>
  void Run(Call&& call) {
    instrument->BeginOperation(op);
    Operation operation(device, hooks.get());
    call();
    ++op;
  }

  ktVorel2 face;
  Instrument& device = face.Core();  // what the operations run on
  InOrderInstrument* instrument = nullptr;  // the device's link
  std::unique_ptr<InterruptAtHooks> hooks;
  int op = 0;  // the next operation's number
};

class LateAnswer : public ::testing::TestWithParam<std::tuple<int, Abort, Next>> {};

TEST_P(LateAnswer, NeverAnswersTheNextCall) {
  const auto [lateMs, abort, next] = GetParam();
  InstrumentState state;
  state.mode = ModeOf(next);
  state.markedIdentifier = false;
  OnFace on(7, state, true);
  InOrderInstrument& instrument = *on.instrument;
  ktVorel2& face = on.face;
  Instrument& device = on.device;
  const int& op = on.op;
  const auto run = [&](auto&& call) { on.Run(call); };
  run([&] {
    char id[64] = {};
    ASSERT_TRUE(face.QueryDeviceId(id, sizeof id));  // the identifier is known
    ASSERT_TRUE(SetMeasureMode(device, state.mode));
  });

  // The measurement given up; its answer comes `lateMs` after that.
  const milliseconds abortAt = abort == Abort::TimeOut ? milliseconds(12000) : milliseconds(300);
  InOrderInstrument::Next late;
  late.lateness = abortAt + milliseconds(lateMs);
  instrument.ForNext(late);
  if (abort == Abort::Cancel) {
    instrument.CancelAt(instrument.Now() + abortAt);
  } else if (abort == Abort::Interrupt) {
    instrument.InterruptAt(instrument.Now() + abortAt);
  }
  run([&] { EXPECT_FALSE(Measure(device).bRet); });
  instrument.ClearAborts();

  // The next call, and two more once the late answer is out.
  const auto check = [&](Next call, bool mustSucceed) {
    const int mine = op;
    bool ok = false;
    std::string got;
    run([&] {
      switch (call) {
        case Next::Identifier: {
          char id[64] = {};
          ok = face.QueryDeviceId(id, sizeof id);
          got = id;
          break;
        }
        case Next::RefusedChannel:
          ok = SetChannel(device, 150);
          break;
        default: {
          const MeasData m = Measure(device);
          ok = m.bRet;
          got = std::to_string(static_cast<long long>(m.Lv));
        }
      }
    });
    if (mustSucceed) {
      EXPECT_TRUE(ok) << Trace(instrument);
    }
    if (!ok) {
      return;
    }
    const std::string command =
        call == Next::Identifier ? "RPR" : call == Next::RefusedChannel ? "MCH,150" : "MES,1";
    const Taken* own = Last(instrument, mine, command);
    ASSERT_NE(own, nullptr) << Trace(instrument);
    EXPECT_TRUE(own->Seen()) << "succeeded without reading its own answer\n" << Trace(instrument);
    EXPECT_FALSE(own->refused) << "succeeded although refused\n" << Trace(instrument);
    if (call == Next::Identifier) {
      EXPECT_EQ(got, kFixedIdentifier) << Trace(instrument);
    } else if (call != Next::RefusedChannel) {
      EXPECT_EQ(got, std::to_string(own->marker)) << Trace(instrument);
    }
  };
  check(next, false);
  instrument.Advance(milliseconds(lateMs) + milliseconds(3000));
  check(Next::Measure0, false);
  check(Next::Measure0, true);
}

INSTANTIATE_TEST_SUITE_P(
    InOrder, LateAnswer,
    ::testing::Combine(::testing::Values(100, 1500, 6000),
                       ::testing::Values(Abort::TimeOut, Abort::Cancel, Abort::Interrupt),
                       ::testing::Values(Next::Identifier, Next::Measure0, Next::Measure1, Next::Measure7,
                                         Next::RefusedChannel)),
    [](const ::testing::TestParamInfo<LateAnswer::ParamType>& param) {
      return std::to_string(std::get<0>(param.param)) + "ms_" + Name(std::get<1>(param.param)) + "_" +
             Name(std::get<2>(param.param));
    });

// An answer sent twice at the line's rate, the duplicate right behind it or a
// little after it (then still arriving when the next command has gone out,
// where it looks just like that command's answer): a calibration takes every
// matrix item, a chunked capture every chunk, from its own command's answer;
// or the operation fails before it writes anything.
enum class Op { Calibration, ChunkedCapture };

class DuplicatedAnswer : public ::testing::TestWithParam<std::tuple<Op, int>> {};

Eigen::MatrixXd Colours(double scale) {
  Eigen::MatrixXd m(3, 4);
  m << 0.64, 0.30, 0.15, 0.3127, 0.33, 0.60, 0.06, 0.3290, 21.26 * scale, 71.52 * scale, 7.22 * scale,
      100.0 * scale;
  return m;
}

TEST_P(DuplicatedAnswer, NeverShiftsTheAnswersAfterIt) {
  const auto [op, gapMs] = GetParam();
  InstrumentState state;
  state.mode = op == Op::ChunkedCapture ? 11 : 0;
  state.chunkedProbe = true;
  state.markedIdentifier = false;
  auto owned = std::make_unique<InOrderInstrument>(11, Faults{}, state);
  InOrderInstrument& instrument = *owned;
  Instrument device;  // the core's, which confirms a repeated answer
  device.Attach(std::move(owned));
  instrument.Control(&device.control);
  InterruptAtHooks hooks(instrument);
  {
    instrument.BeginOperation(0);
    Operation operation(device, &hooks);
    ASSERT_TRUE(ReadIdentifier(device));
  }
  InOrderInstrument::Next duplicate;
  duplicate.duplicate = true;
  duplicate.duplicateGap = milliseconds(gapMs);
  const std::string duplicated = op == Op::Calibration ? "CMR,4" : "WDR,2";
  instrument.ForNext(duplicate, duplicated);
  instrument.BeginOperation(1);
  Operation operation(device, &hooks);
  if (op == Op::Calibration) {
    // On failure too the value is the outcome, its result saying how it ended.
    const CalibrationOutcome outcome = Calibrate(device, 3, "Panel A", Colours(1.0), Colours(1.01)).Value();
    bool wrote = false;
    for (const Taken& t : instrument.Log()) {
      wrote = wrote || t.command.rfind("CMW,", 0) == 0;
    }
    if (outcome.result != kCalibrationDone) {
      EXPECT_FALSE(wrote) << "a failed calibration wrote items\n" << Trace(instrument);
      return;
    }
    ASSERT_TRUE(outcome.oldMatrix.has_value());
    for (std::int32_t item = 0; item <= 8; ++item) {
      const Taken* own = Last(instrument, 1, "CMR," + std::to_string(item));
      ASSERT_NE(own, nullptr) << Trace(instrument);
      EXPECT_TRUE(own->Seen()) << "item " << item << "\n" << Trace(instrument);
      EXPECT_EQ((*outcome.oldMatrix)(item / 3, item % 3),
                std::strtod(MatrixItemText(own->marker, item).c_str(), nullptr))
          << "item " << item << " read from another answer\n"
          << Trace(instrument);
    }
  } else {
    const LvCapture capture = CaptureLvWaveform(device, 256, 1, CaptureRoom{256, 256});
    if (!capture.ok) {
      return;  // a clear failure
    }
    ASSERT_EQ(capture.samples.size(), 256U) << Trace(instrument);
    for (int k = 1; k <= 4; ++k) {
      const Taken* own = Last(instrument, 1, "WDR," + std::to_string(k));
      ASSERT_NE(own, nullptr) << Trace(instrument);
      EXPECT_TRUE(own->Seen()) << "chunk " << k << "\n" << Trace(instrument);
      const std::size_t first = static_cast<std::size_t>(k - 1) * 64;
      EXPECT_FLOAT_EQ(capture.samples[first].Lv, std::strtof(SampleText(own->marker, 0).c_str(), nullptr))
          << "chunk " << k << " taken from another answer\n"
          << Trace(instrument);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    InOrder, DuplicatedAnswer,
    ::testing::Combine(::testing::Values(Op::Calibration, Op::ChunkedCapture),
                       ::testing::Values(0, 1, 2, 3, 5, 20, 300, 3000)),
    [](const ::testing::TestParamInfo<DuplicatedAnswer::ParamType>& param) {
      return std::string(std::get<0>(param.param) == Op::Calibration ? "Calibration" : "ChunkedCapture") +
             "_gap" + std::to_string(std::get<1>(param.param)) + "ms";
    });

// An answer sent twice with a stray refusal behind it, and the probe that puts
// the line back in step answered late (after the line had been quiet for longer than the
// settling time): the refusal is no answer to the probe, so the probe's own
// answer, when it comes, is not taken for the next command's (an identifier
// line fits the answer of a calibration item). Lateness below and above the
// settling time.
class StrayRefusal : public ::testing::TestWithParam<int> {};

TEST_P(StrayRefusal, IsNoAnswerToTheProbe) {
  InstrumentState state;
  state.markedIdentifier = false;
  OnFace on(11, state, false);
  InOrderInstrument& instrument = *on.instrument;
  ktVorel2& face = on.face;
  Instrument& device = on.device;
  const int& op = on.op;
  const auto run = [&](auto&& call) { on.Run(call); };
  run([&] {
    char id[64] = {};
    ASSERT_TRUE(face.QueryDeviceId(id, sizeof id));  // the probe is "RPR" from now on
    ASSERT_TRUE(SetMeasureMode(device, state.mode));
  });
  InOrderInstrument::Next stray;  // the answer twice, then the refusal, still on their way after it
  stray.duplicate = true;
  stray.extraAfter = "ER10\r";
  instrument.ForNext(stray);
  run([&] { EXPECT_TRUE(Measure(device).bRet) << Trace(instrument); });
  InOrderInstrument::Next late;
  late.lateness = milliseconds(GetParam());
  instrument.ForNext(late);  // the probe's answer
  const int mine = op;
  bool ok = false;
  char out[64] = {};
  run([&] { ok = face.SendRecvCommand("CMR,0", out, sizeof out, 5); });
  const Taken* probe = Last(instrument, mine, "RPR");
  ASSERT_NE(probe, nullptr) << "the line was not put back in step first\n" << Trace(instrument);
  const Taken* own = Last(instrument, mine, "CMR,0");
  ASSERT_NE(own, nullptr) << Trace(instrument);
  ASSERT_TRUE(ok) << Trace(instrument);
  EXPECT_TRUE(own->Seen()) << "succeeded without reading its own answer\n" << Trace(instrument);
  EXPECT_EQ(std::string(out), FirstLine(own->answer)) << Trace(instrument);
}

INSTANTIATE_TEST_SUITE_P(InOrder, StrayRefusal, ::testing::Values(100, 1200),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "ms";
                         });

// The answer before sent twice, its copy still arriving when the identifier's
// query goes out, and the query's own answer lost or right behind the copy:
// the copy (an "OK00," line like an identifier's) is never returned as the
// identifier, whether the identifier was read before or not.
class CopyBeforeIdentifier : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(CopyBeforeIdentifier, IsNeverTheIdentifier) {
  const auto [knownBefore, ownLost] = GetParam();
  InstrumentState state;
  state.markedIdentifier = false;
  OnFace on(5, state, false);
  InOrderInstrument& instrument = *on.instrument;
  ktVorel2& face = on.face;
  Instrument& device = on.device;
  const auto run = [&](auto&& call) { on.Run(call); };
  if (knownBefore) {
    run([&] {
      char id[64] = {};
      ASSERT_TRUE(face.QueryDeviceId(id, sizeof id));
    });
  }
  InOrderInstrument::Next twice;
  twice.duplicate = true;
  twice.duplicateGap = milliseconds(20);
  instrument.ForNext(twice);
  std::int32_t mode = -1;
  run([&] { ASSERT_TRUE(GetMeasureMode(device, mode)) << Trace(instrument); });
  if (ownLost) {
    InOrderInstrument::Next lost;
    lost.drop = true;
    instrument.ForNext(lost, "RPR");
  }
  char id[64] = {};
  bool ok = false;
  run([&] { ok = face.QueryDeviceId(id, sizeof id); });
  if (ok) {
    EXPECT_EQ("OK00," + std::string(id), std::string("OK00,") + kFixedIdentifier) << Trace(instrument);
  }
  EXPECT_FALSE(ownLost && ok) << "the copy of the answer before was taken for the identifier\n"
                              << Trace(instrument);
}

INSTANTIATE_TEST_SUITE_P(InOrder, CopyBeforeIdentifier, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<CopyBeforeIdentifier::ParamType>& param) {
                           return std::string(std::get<0>(param.param) ? "Known" : "Unknown") +
                                  (std::get<1>(param.param) ? "_OwnLost" : "_OwnBehind");
                         });

}  // namespace
}  // namespace vorel2::fuzz
