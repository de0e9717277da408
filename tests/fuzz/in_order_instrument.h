#pragma once
// An instrument in memory that answers every command once and in order, as a
// real one does, and marks each answer: wherever the shape of a reply has
// room, its values carry a number of its own (the marker), so that a result
// shows which command's answer it was made from. The identifier, a status
// item's value, a calibration item, the fields of a measurement, the samples
// of a chunk or a capture all carry one; a bare "OK00" has no room for it.
//
// It can be hostile in the ways a busy or faulty instrument is: an answer
// held back (possibly beyond the host's time-out), sent twice, with an extra
// reply-like line before or behind it, never sent, refused, or the line hung
// up half way. Whatever it does, a later command's answer never comes before
// an earlier one's, and a duplicate or an extra line goes out together with
// the answer it belongs to (a duplicate perhaps a little after it, still
// arriving when the host has sent its next command).
//
// Time is simulated: it passes only while the host waits in a read (or when
// the test moves it on), and bytes arrive at the line's rate.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "device/link.h"
#include "device/transaction.h"

namespace vorel2::fuzz {

using Clock = std::chrono::steady_clock;

// Chances, per command, of each fault (0 to 1), and how late a late answer is.
struct Faults {
  double late = 0.0;        // the answer held back by `lateness`
  std::chrono::milliseconds lateMin{500};
  std::chrono::milliseconds lateMax{8000};
  double duplicate = 0.0;   // the answer sent twice in a row
  // The duplicate begins up to this long after its answer ended (0: right
  // behind it), so that it may still be arriving when the next command goes out.
  std::chrono::milliseconds duplicateGapMax{0};
  double extraBefore = 0.0; // a reply-like line of another shape just before the answer
  double extraAfter = 0.0;  // a reply-like line of any shape (a bare "OK00" too) just after it
  double drop = 0.0;        // no answer at all
  double refuse = 0.0;      // refused ("ER10") although the command is fine
  double hangUp = 0.0;      // the line hangs up half way through the answer
};

// One command as the instrument took it and what it did about it.
struct Taken {
  std::string command;      // without its CR
  std::string answer;       // the answer's line(s), CRs included; empty when dropped
  std::int64_t marker = 0;  // carried by the answer where its shape lets it
  bool refused = false;     // answered with an error status
  bool dropped = false;     // never answered (also when the line hung up first)
  bool late = false;
  std::string extras;       // what else went out with it, for the trace
  Clock::time_point written{};
  Clock::time_point due{};        // when its first byte arrives
  std::size_t seenBytes = 0;      // bytes of the answer the host read
  std::size_t discardedBytes = 0; // bytes of the answer thrown away unread
  int operation = -1;             // the test's operation running when it was written

  // The host read the whole answer.
  bool Seen() const { return !dropped && !answer.empty() && seenBytes >= answer.size(); }
  bool Acknowledged() const { return !refused && !dropped; }
};

// The instrument's settings, as its answers report them.
struct InstrumentState {
  std::int32_t mode = 0;        // 0..11; 8 the display mode of single-reply captures
  std::int32_t sensor = 0;      // 0 inner, 1 outer, 2 both
  std::int32_t channel = 0;
  std::int32_t syncMode = 0;
  std::vector<std::int32_t> aux;
  std::int32_t auxEnabled = 0;
  bool shortTcp = false;        // mode 1 answers with five fields instead of ten
  bool chunkedProbe = false;    // the bare "WDR" is answered "ER76": captures go in chunks
  bool markedIdentifier = true; // the identifier carries the marker, or is always the same
  std::string armed;            // "chunked" or "jeita" after their set-up commands
  std::int32_t chunkExponent = 8;
  std::int32_t jeitaCode = 8;
};

inline constexpr const char* kFixedIdentifier = "VOREL2-FUZZ 0001";

class InOrderInstrument : public Link {
 public:
  InOrderInstrument(std::uint64_t seed, Faults faults, InstrumentState state,
                    std::int64_t firstMarker = 1000);

  bool Write(std::string_view bytes) override;
  void DiscardInput() override;
  LinkRead Read(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                std::size_t& got) override;
  bool IsOpen() const override { return open_; }
  void Close() override { open_ = false; }
  std::string Name() const override { return "in-order"; }
  Clock::time_point Now() const override { return now_; }
  // A wall clock that follows the simulated one from an instant within a
  // second that the seed chooses: a case replays with the same seconds.
  std::chrono::system_clock::time_point WallNow() const override { return wallStart_ + (now_ - Clock::time_point{}); }

  // Lets time pass outside any read (the program doing something else);
  // answers arrive meanwhile.
  void Advance(Clock::duration by) { now_ += by; }

  // The device whose cancel requests `CancelAt` makes, and the instants of
  // a cancel and of an interrupt (Ctrl-C) of the running operation.
  void Control(LineControl* control) { control_ = control; }
  void CancelAt(Clock::time_point when) { cancelAt_ = when; }
  void InterruptAt(Clock::time_point when) { interruptAt_ = when; }
  bool InterruptDue() const { return now_ >= interruptAt_; }
  void ClearAborts() {
    cancelAt_ = Clock::time_point::max();
    interruptAt_ = Clock::time_point::max();
  }
  // Marks the commands written from now on as the test's operation `index`.
  void BeginOperation(int index) { operation_ = index; }

  // Faults of the commands to come (a test may change them between calls).
  Faults& FaultsToCome() { return faults_; }
  // A fault for the next command only, whatever the chances say: the answer
  // held back by `lateness`, sent twice, preceded or followed by `extra`
  // (CR included), dropped, refused, or cut by a hang-up.
  struct Next {
    std::chrono::milliseconds lateness{0};
    bool duplicate = false;
    std::chrono::milliseconds duplicateGap{0};  // between the answer's end and its duplicate
    std::string extraBefore;
    std::string extraAfter;
    bool drop = false;
    bool refuse = false;
    bool hangUp = false;
  };
  // With `command`, the fault waits for the next command written that is it.
  void ForNext(Next next, std::string command = {}) {
    next_ = std::move(next);
    nextFor_ = std::move(command);
    nextSet_ = true;
  }

  const std::vector<Taken>& Log() const { return log_; }
  const InstrumentState& State() const { return state_; }
  bool HungUp() const override { return hangUpScheduled_; }
  // The look an operation's start takes: as a read of no time would find it.
  Look LookAtLine() const override;
  int Writes() const { return static_cast<int>(log_.size()); }

 private:
  struct Segment {
    Clock::time_point start;  // arrival of its first byte
    std::string bytes;
    std::size_t consumed = 0;  // read or thrown away
    int owner = -1;            // index into log_ of the answer it is; -1 for an extra line or duplicate
    bool hangUpAfter = false;  // the line goes once these bytes are out
  };

  std::string Answer(const std::string& command, std::int64_t marker, bool& refused);
  std::string ExtraLine(const std::string& command, bool anyShape);
  std::string MeasureLine(std::int32_t sensor, std::int64_t marker) const;
  Clock::time_point Arrival(const Segment& s, std::size_t i) const;
  // Bytes of the front segments that have arrived by now.
  void Take(char* buffer, std::size_t room, std::size_t& got, bool keep);
  void Tick();

  std::mt19937_64 random_;
  Faults faults_;
  InstrumentState state_;
  std::int64_t nextMarker_;
  std::deque<Segment> out_;
  Clock::time_point lastEnd_{};
  Clock::time_point now_{};
  std::chrono::system_clock::time_point wallStart_;
  Clock::time_point cancelAt_ = Clock::time_point::max();
  Clock::time_point interruptAt_ = Clock::time_point::max();
  LineControl* control_ = nullptr;
  std::vector<Taken> log_;
  int operation_ = -1;
  bool open_ = true;
  bool hangUpScheduled_ = false;
  bool gone_ = false;
  Next next_;
  std::string nextFor_;
  bool nextSet_ = false;
};

// The value a marker gives a sample j of an answer, and the other quantities
// that carry it, as written on the line.
std::string SampleText(std::int64_t marker, std::size_t j);
std::string MatrixItemText(std::int64_t marker, std::int32_t item);
// A measurement line in `mode` from `sensor` (0 inner "I", 1 outer "O"): every
// field carries the marker (see the field list in the source).
std::string MeasureLineIn(std::int32_t mode, std::int32_t sensor, std::int64_t marker, bool shortTcp);

// Hooks for an Operation that report an interrupt at the instrument's
// InterruptAt instant.
class InterruptAtHooks : public OperationHooks {
 public:
  explicit InterruptAtHooks(const InOrderInstrument& instrument) : instrument_(instrument) {}
  bool Interrupted() override { return instrument_.InterruptDue(); }
  bool TrafficWanted() const override { return false; }
  void Traffic(const TrafficEvent&) override {}

 private:
  const InOrderInstrument& instrument_;
};

}  // namespace vorel2::fuzz
