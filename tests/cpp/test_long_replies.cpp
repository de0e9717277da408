// How long a reply may take: a reply that keeps coming at the line's rate
// completes however long it is, a line that trickles bytes forever still
// ends, and a silent instrument meets the whole-second time-out rule.
// The instrument here is a link on a simulated clock that sends its reply in
// pieces at a set pace. A time-out scaled by the caller's setting is a span
// on the steady clock instead, the same in every other way.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "device/instrument.h"
#include "device/line.h"
#include "device/transaction.h"
#include "protocol/reply_limits.h"

namespace vorel2 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PacedLink : public Link {
 public:
  // After a command, `reply` comes in pieces of `piece` bytes, one every
  // `every`; the first after `first`. With `forever`, the reply starts over
  // whenever it is through (a line that never stops).
  PacedLink(std::string reply, std::size_t piece, Clock::duration every,
            Clock::duration first = 0ms, bool forever = false)
      : reply_(std::move(reply)), piece_(piece), every_(every), first_(first), forever_(forever) {}

  bool Write(std::string_view) override {
    sent_ = 0;
    next_ = now_ + first_;
    writtenAt_ = now_;
    return true;
  }
  void DiscardInput() override {}
  LinkRead Read(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                std::size_t& got) override {
    got = 0;
    if (forever_ && sent_ == reply_.size()) {
      sent_ = 0;
    }
    if (sent_ == reply_.size() || next_ > now_ + wait) {
      now_ += wait;
      return LinkRead::Idle;
    }
    now_ = std::max(now_, next_);
    got = std::min({piece_, room, reply_.size() - sent_});
    std::memcpy(buffer, reply_.data() + sent_, got);
    sent_ += got;
    lastByteAt_ = now_;
    next_ = now_ + every_;
    return LinkRead::Bytes;
  }
  bool IsOpen() const override { return true; }
  void Close() override {}
  std::string Name() const override { return "paced"; }
  Clock::time_point Now() const override { return now_; }

  Clock::duration SinceWrite() const { return now_ - writtenAt_; }
  Clock::duration SinceLastByte() const { return now_ - lastByteAt_; }

 private:
  std::string reply_;
  std::size_t piece_;
  Clock::duration every_;
  Clock::duration first_;
  bool forever_;
  std::size_t sent_ = 0;
  Clock::time_point now_{};
  Clock::time_point next_{};
  Clock::time_point writtenAt_{};
  Clock::time_point lastByteAt_{};
};

// Pieces of 64 bytes at the line's rate.
constexpr std::size_t kPiece = 64;
const auto kPieceTime = std::chrono::microseconds(1'000'000 * kPiece / kLineBytesPerSecond);

std::string LongReply(std::size_t bytes) {
  std::string reply = "OK00,JAA:Lv,";
  while (reply.size() < bytes - 1) {
    reply += "123.4567,";
  }
  reply.resize(bytes - 1);
  return reply + "\r";
}

TEST(LongReply, KeepsComingAtTheLineRateAndCompletesPastItsTimeOut) {
  struct Case {
    std::size_t bytes;
    std::int32_t timeout;
  };
  for (const Case c : {Case{600'000, 20}, Case{900'000, 20}, Case{50'000, 1}, Case{5'000, 0}}) {
    const std::string text = LongReply(c.bytes);
    PacedLink link(text, kPiece, kPieceTime);
    const Reply reply = Transact(&link, nullptr, "JAA,65536,1\r", ReplyLimits{1'000'000, c.timeout});
    EXPECT_EQ(reply.ending, Ending::Complete) << c.bytes << " bytes";
    EXPECT_EQ(reply.text, text);
    EXPECT_GT(link.SinceWrite(), std::chrono::seconds(c.timeout)) << "took longer than its time-out";
  }
}

TEST(LongReply, SilentInstrumentMeetsTheWholeSecondRule) {
  for (const std::int32_t timeout : {0, 1, 5, 20}) {
    PacedLink link("", kPiece, kPieceTime);
    const Reply reply = Transact(&link, nullptr, "JAA,65536,1\r", ReplyLimits{1'000'000, timeout});
    EXPECT_EQ(reply.ending, Ending::TimedOut);
    EXPECT_GE(link.SinceWrite(), std::chrono::seconds(timeout));
    EXPECT_LT(link.SinceWrite(), std::chrono::seconds(timeout + 1));
  }
}

TEST(LongReply, InstrumentFallingSilentTimesOutCountedFromItsLastByte) {
  // Half a reply, then nothing.
  std::string half = LongReply(200'000).substr(0, 100'000);
  PacedLink link(half, kPiece, kPieceTime);
  const Reply reply = Transact(&link, nullptr, "JAA,65536,1\r", ReplyLimits{1'000'000, 2});
  EXPECT_EQ(reply.ending, Ending::TimedOut);
  EXPECT_EQ(reply.text, half);
  EXPECT_GE(link.SinceLastByte(), 2s);
  EXPECT_LT(link.SinceLastByte(), 3s);
}

TEST(LongReply, FirstByteLaterThanTheTimeOutIsNotWaitedFor) {
  PacedLink link(LongReply(1'000), kPiece, kPieceTime, 3s);
  const Reply reply = Transact(&link, nullptr, "JAA,64,1\r", ReplyLimits{1'000'000, 1});
  EXPECT_EQ(reply.ending, Ending::TimedOut);
  EXPECT_TRUE(reply.text.empty());
  EXPECT_LT(link.SinceWrite(), 2s);
}

TEST(LongReply, LineThatNeverStopsEndsAfterTheTimeOutAndTheCapacitysLineTime) {
  struct Case {
    std::string pattern;  // sent over and over
    Clock::duration every;
    ReplyLimits limits;
  };
  const Case cases[] = {
      {"1234567,", 100ms, ReplyLimits{50, 1}},          // slow bytes without a CR
      {"OK00,", 10ms, ReplyLimits{50, 5}},              // fast bytes without a CR
      {"123.4567,", kPieceTime, ReplyLimits{100'000, 2}},  // a reply bigger than its room
  };
  for (const Case& c : cases) {
    PacedLink link(c.pattern, kPiece, c.every, 0ms, true);
    const Reply reply = Transact(&link, nullptr, "JAA,65536,1\r", c.limits);
    EXPECT_EQ(reply.ending, Ending::TimedOut) << c.pattern;
    EXPECT_LE(reply.text.size(), static_cast<std::size_t>(c.limits.capacity - 1));
    EXPECT_LT(link.SinceWrite(), LongestWait(c.limits)) << c.pattern;
    EXPECT_GE(link.SinceWrite(), std::chrono::seconds(c.limits.timeoutSeconds)) << c.pattern;
  }
}

TEST(LongReply, LongestWaitIsTheTimeOutPlusOneSecondAndTheCapacitysLineTime) {
  EXPECT_EQ(LongestWait(ReplyLimits{0, 5}), 6s);
  EXPECT_EQ(LongestWait(ReplyLimits{11'520, 20}), 22s);
  EXPECT_EQ(LongestWait(ReplyLimits{1'000'000, 20}), 21s + 86'806ms);
  EXPECT_EQ(LongestWait(ReplyLimits{50, -1}), LineTime(ReplyLimits{50, -1}));
}

TEST(ScaledTimeOut, OwnTimeOutsKeepTheWholeSecondRuleAndAScaleMakesASpan) {
  struct Case {
    ReplyLimits limits;
    double scale;
    std::int32_t timeoutMs;  // kWholeSeconds: the limits as they were
  };
  const Case cases[] = {
      {ReplyLimits{50, 5}, kOwnTimeouts, kWholeSeconds},
      {ReplyLimits{50, 5}, 1.0, 5'000},
      {ReplyLimits{50, 5}, 0.1, 500},
      {ReplyLimits{50, 1}, 0.25, 250},
      {ReplyLimits{1'000'000, 20}, 1.5, 30'000},
      {ReplyLimits{50, 5}, 1e-9, 1},                      // never below a millisecond
      {ReplyLimits{50, 20}, 1e6, kLongestTimeoutMs},      // never above an hour
      {ReplyLimits{50, -1}, 2.0, kWholeSeconds},          // ends right after the write, as before
      {ReplyLimits{50, 5, 1, 700}, 2.0, 700},             // a span of the caller's own stays
  };
  for (const Case& c : cases) {
    const ReplyLimits scaled = Scaled(c.limits, c.scale);
    EXPECT_EQ(scaled.timeoutMs, c.timeoutMs) << c.limits.timeoutSeconds << " s x " << c.scale;
    EXPECT_EQ(scaled.timeoutSeconds, c.limits.timeoutSeconds);
    EXPECT_EQ(scaled.capacity, c.limits.capacity);
    EXPECT_EQ(scaled.lines, c.limits.lines);
  }
}

TEST(ScaledTimeOut, SilentInstrumentWaitsTheSpanAndNoLonger) {
  for (const std::int32_t ms : {1, 250, 1'500, 7'000}) {
    PacedLink link("", kPiece, kPieceTime);
    const ReplyLimits limits{1'000'000, 5, 1, ms};
    const Reply reply = Transact(&link, nullptr, "JAA,65536,1\r", limits);
    EXPECT_EQ(reply.ending, Ending::TimedOut) << ms;
    EXPECT_GE(link.SinceWrite(), std::chrono::milliseconds(ms));
    EXPECT_LT(link.SinceWrite(), std::chrono::milliseconds(ms) + kWaitSlice);
    EXPECT_EQ(TimeoutSpan(limits), std::chrono::milliseconds(ms));
  }
}

TEST(ScaledTimeOut, ReplyWithinTheSpanCompletesAndOneAfterItTimesOut) {
  struct Case {
    Clock::duration first;  // when the reply begins
    std::int32_t ms;
    Ending ending;
  };
  for (const Case& c : {Case{300ms, 500, Ending::Complete}, Case{700ms, 500, Ending::TimedOut},
                        Case{9s, 10'000, Ending::Complete}, Case{2s, 1'000, Ending::TimedOut}}) {
    PacedLink link("OK00\r", kPiece, kPieceTime, c.first);
    const Reply reply = Transact(&link, nullptr, "MDS,1\r", ReplyLimits{50, 1, 1, c.ms});
    EXPECT_EQ(reply.ending, c.ending) << c.ms << " ms";
  }
}

TEST(ScaledTimeOut, LongReplyKeepsComingPastItsSpan) {
  const std::string text = LongReply(100'000);
  PacedLink link(text, kPiece, kPieceTime);
  const Reply reply = Transact(&link, nullptr, "JAA,65536,1\r", ReplyLimits{1'000'000, 20, 1, 200});
  EXPECT_EQ(reply.ending, Ending::Complete);
  EXPECT_EQ(reply.text, text);
  EXPECT_GT(link.SinceWrite(), 200ms);
}

TEST(ScaledTimeOut, LongestWaitOfASpanIsTheSpanAndTheCapacitysLineTime) {
  EXPECT_EQ(LongestWait(ReplyLimits{0, 5, 1, 2'500}), 2'500ms);
  EXPECT_EQ(LongestWait(ReplyLimits{1'000'000, 20, 1, 30'000}), 30s + 86'806ms);
}

TEST(ScaledTimeOut, TheInstrumentScalesEveryReplyOfItsCommands) {
  struct Case {
    double scale;
    Clock::duration atLeast;
    Clock::duration below;
  };
  // The status item's reply waits 5 s by its own rule: 5 to 6 s.
  for (const Case& c : {Case{kOwnTimeouts, 5s, 6s}, Case{1.0, 5s, 5s + kWaitSlice},
                        Case{0.1, 500ms, 500ms + kWaitSlice}, Case{3.0, 15s, 15s + kWaitSlice}}) {
    auto owned = std::make_unique<PacedLink>("", kPiece, kPieceTime);
    PacedLink* link = owned.get();
    Instrument device;
    device.Attach(std::move(owned));
    device.replyTimeScale = c.scale;
    const Reply reply = device.Transact(command::ReadStatus(0));
    EXPECT_EQ(reply.ending, Ending::TimedOut) << c.scale;
    EXPECT_GE(link->SinceWrite(), c.atLeast) << c.scale;
    EXPECT_LT(link->SinceWrite(), c.below) << c.scale;
  }
}

}  // namespace
}  // namespace vorel2
