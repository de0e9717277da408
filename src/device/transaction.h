#pragma once
// The transaction path: every command to the instrument and every reply from
// it passes through Transact. It frames the command, throws away stale input,
// waits for the reply under the time-out rule, watches for a cancel, a closing
// line and an interrupt of the calling program, and reports the traffic.

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "device/link.h"
#include "device/line.h"

namespace vorel2 {

constexpr char kCR = '\r';

// Largest piece taken from the line in one read.
inline constexpr std::size_t kReadChunk = 64 * 1024;

// A wait for the line ends early for input, for a cancel or a close (the
// device's wake) and for a signal handled by the waiting thread, and then
// looks for an interrupt of the calling program; while input keeps coming, at
// most once a kWaitSlice. A signal handled outside the wait (by another
// thread, or just before the wait began) is seen within kSignalSlice.
inline constexpr std::chrono::milliseconds kWaitSlice{40};
inline constexpr std::chrono::milliseconds kSignalSlice{1000};

// After an exchange that ended before its reply: how long the line must stay
// quiet before the next command goes out, and the longest such wait. Bytes
// that arrive meanwhile (the rest of the abandoned reply) are thrown away.
// A new connection's probe listens this long for an earlier reply still on
// its way, waits for that reply to end with this much quiet, and for no
// longer than a full single-reply capture at the line's rate.
inline constexpr std::chrono::milliseconds kStaleListen{20};
inline constexpr std::chrono::milliseconds kStaleQuiet{300};
inline constexpr std::chrono::seconds kStaleReplyLimit{120};
// After replies that did not come in time, this much silence means they will
// not come (a late reply that keeps coming extends it as long as bytes flow).
inline constexpr std::chrono::seconds kOwedReplyQuiet{2};

// How an exchange ended.
enum class Ending {
  Complete,     // every wanted line arrived
  TimedOut,     // the time-out passed first; the reply holds what arrived
  LineGone,     // the line hung up or failed
  Cancelled,    // cancelled, or the line is being closed by another thread
  Interrupted,  // the calling program was interrupted (Ctrl-C)
  NotSent,      // no open line, or the command could not be written
};

const char* EndingName(Ending ending);

// Reply capacity (bytes, the last always stays free, as for a NUL), time-out
// in whole seconds and number of CR-terminated lines of one command.
struct ReplyLimits {
  std::int32_t capacity;
  std::int32_t timeoutSeconds;
  std::int32_t lines = 1;
};

// How long a full reply of `limits.capacity` bytes takes on the line.
std::chrono::milliseconds LineTime(const ReplyLimits& limits);

// The longest a reply can keep its exchange waiting: less than its time-out
// plus one second, plus the time its capacity takes on the line (see Transact).
std::chrono::milliseconds LongestWait(const ReplyLimits& limits);

struct Reply {
  std::string text;  // the bytes received, CRs included, at most capacity - 1
  Ending ending = Ending::NotSent;
  std::int32_t elapsedMs = 0;  // the whole exchange, write included; meaningful when complete

  bool Complete() const { return ending == Ending::Complete; }
  // The text up to its first NUL, as a zero-filled reply buffer holds it.
  std::string_view Text() const { return std::string_view(text.data(), strnlen(text.data(), text.size())); }
  // Replies are judged by plain substring search anywhere in that text.
  bool Has(std::string_view status) const { return Text().find(status) != std::string_view::npos; }
  // That text before its first CR (all of it when there is none).
  std::string_view Line() const { return Text().substr(0, Text().find(kCR)); }
};

// One command and its reply, as the traffic log reports them.
struct TrafficEvent {
  enum class Direction { Sent, Received };
  Direction direction;
  std::string_view link;   // the link's name
  std::string_view bytes;  // as sent or received
  double elapsedMs;        // since the command was written (0 for Sent)
  Ending ending;           // Complete for Sent
};

// What the program around an operation supplies: an interrupt check polled
// during waits, and the traffic log.
class OperationHooks {
 public:
  virtual ~OperationHooks() = default;
  // True when the program was interrupted and the wait should end.
  virtual bool Interrupted() = 0;
  // Whether Traffic wants to be called at all (asked once per exchange).
  virtual bool TrafficWanted() const = 0;
  virtual void Traffic(const TrafficEvent& event) = 0;
  // Whether Progress wants to be called at all.
  virtual bool ProgressWanted() const { return false; }
  // The operation has done `done` of `total` steps (chunks, blocks, commands,
  // or samples of a reply as it arrives).
  virtual void Progress(std::size_t done, std::size_t total) {
    static_cast<void>(done);
    static_cast<void>(total);
  }
  // Something the user should know while the operation goes on (once per
  // occasion), such as a wait for the rest of an earlier reply.
  virtual void Notice(std::string_view text) { static_cast<void>(text); }
  // A calibration is about to write a new matrix into `channel` of the
  // instrument `identifier` (empty when not read yet) on `link`: `items` (row
  // by row) is the one it replaces, to be kept where it can be found if the
  // writes stop half way.
  virtual void KeepMatrix(std::string_view identifier, std::string_view link, std::int32_t channel,
                          const std::array<double, 9>& items) {
    static_cast<void>(identifier);
    static_cast<void>(link);
    static_cast<void>(channel);
    static_cast<void>(items);
  }
  // The calibration of `channel` completed: the kept matrix is not needed.
  virtual void ForgetMatrix(std::string_view identifier, std::int32_t channel) {
    static_cast<void>(identifier);
    static_cast<void>(channel);
  }
};

// One exchange of the running operation, kept to tell afterwards what went
// wrong: the command without its CR, how it ended and the start of the reply
// line (at most kNotedReplyBytes, whole characters).
struct ExchangeNote {
  std::string command;
  Ending ending;
  std::string reply;
};
inline constexpr std::size_t kNotedReplyBytes = 200;
inline constexpr std::size_t kNotedExchanges = 8;

// Per device: the requests that reach a running operation from other threads,
// and what its exchanges met.
struct LineControl {
  WakeSignal wake;                           // set with the two flags below: ends the wait
  WakeFlag closing{wake};                    // DisConnect: end every wait at once
  // The line hung up or failed: it was closed, and nothing goes out until the
  // next Connect.
  std::atomic<bool> gone{false};
  WakeFlag cancelRequested{wake};            // cancel: end the current wait, once
  OperationHooks* hooks = nullptr;           // of the running operation
  // Set by the exchanges of the running operation.
  bool interrupted = false;
  bool cancelled = false;
  bool lineGone = false;
  // Set while the running operation puts back what it changed (see Restoring).
  bool restoring = false;
  std::vector<ExchangeNote> notes;  // its last kNotedExchanges exchanges, oldest first
  // Lines owed by exchanges that ended before their reply did (timed out,
  // cancelled, interrupted): they may still come, and the next exchange first
  // puts the line back in step (see Transact). Kept across operations, with
  // the capacities of the replies owed.
  int owedLines = 0;
  bool owedIdentifier = false;  // one of the owed replies is the identifier's
  std::size_t owedBytes = 0;
  // The identifier's reply line ("OK00,<identifier>") once it was read: the
  // answer by which the line is put back in step. Empty before.
  std::string identifierLine;
  // While set, sees each piece of a reply as it arrives (for progress within
  // one long reply).
  std::function<void(std::string_view)> replyWatcher;

  // Clears what an earlier operation left.
  void BeginOperation(OperationHooks* operationHooks);
  // Tells the hooks about progress, when they want it.
  void Progress(std::size_t done, std::size_t total) const {
    if (hooks != nullptr && hooks->ProgressWanted()) {
      hooks->Progress(done, total);
    }
  }
};

// Marks the exchanges made while it lives as putting back what the running
// operation changed on the instrument (a display mode, a sensor selection, a
// calibration matrix). Once an exchange of the operation was interrupted,
// these are the only ones that still go out.
class Restoring {
 public:
  explicit Restoring(LineControl& control) : control_(control), outer_(control.restoring) {
    control_.restoring = true;
  }
  ~Restoring() { control_.restoring = outer_; }
  Restoring(const Restoring&) = delete;
  Restoring& operator=(const Restoring&) = delete;

 private:
  LineControl& control_;
  bool outer_;
};

// Writes `command` (its CR included) and collects the reply. Without an open
// link nothing is written and the reply ends NotSent with no text. Once the
// running operation was interrupted (in an earlier exchange, or as the hooks
// report before the write), nothing is written either, unless the operation
// is Restoring: the reply ends Interrupted with no text, so that an operation
// which passes over a failed command does not go on waiting for the
// instrument. When replies are owed (control->owedLines), the line is first
// put back in step: "RPR" is sent when the identifier is known, "TYP"
// otherwise, and every line before its answer is thrown away, so that a late
// reply is never taken for this command's.
//
// Time-out: the reply may take at least `timeoutSeconds` and less than
// `timeoutSeconds` + 1 seconds (more than that many whole wall-clock seconds
// must have passed since the second in which the wait began); a negative
// time-out ends right after the write. While bytes keep coming the time-out
// counts from the last byte instead, so that a long reply at the line's rate
// completes; a line that trickles bytes forever still ends once the reply
// has had its time-out plus the time its capacity takes on the line
// (LongestWait). An instrument that falls silent meets the plain rule. Bytes beyond capacity - 1 are dropped
// while the last CR is awaited, and so are the bytes of a UTF-8 character that
// this limit cuts; bytes after the last CR are dropped.
Reply Transact(Link* link, LineControl* control, std::string_view command, const ReplyLimits& limits);

// The probe of a new connection: first reads past an earlier reply that the
// instrument may still be sending (bytes that come while the line is listened
// to for kStaleListen, then lines that look like replies (a status first; the
// first may also be the numbers that end a long reply) until the line is
// quiet for kStaleQuiet, within kStaleReplyLimit; anything else ends the
// probe unanswered), then exchanges `probe` as Transact does. A wait past
// kDrainNoticeAfter is told to the hooks (kDrainNotice).
Reply Probe(Link* link, LineControl* control, std::string_view probe, const ReplyLimits& limits);

// Told to the hooks when the rest of an earlier reply holds up a command for
// longer than kDrainNoticeAfter.
inline constexpr const char* kDrainNotice = "waiting for the instrument to finish its previous reply";
inline constexpr std::chrono::milliseconds kDrainNoticeAfter{500};

// What an operation reports when its line is gone.
inline constexpr const char* kLineGoneMessage =
    "The line to the instrument is gone (unplugged or switched off): connect again!";

// Control bytes and bytes outside ASCII as escapes ("\r", "\x1b"), for logs
// and messages; at most `limit` bytes of `bytes` are shown.
std::string EscapeBytes(std::string_view bytes, std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace vorel2
