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
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "device/link.h"
#include "device/line.h"
#include "protocol/reply_limits.h"
#include "protocol/reply_shapes.h"
#include "protocol/reply_status.h"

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

// A new connection's probe listens this long for an earlier reply still on
// its way, and reads past the rest of it (for as long as it looks like the
// end of a reply) until the line is quiet for kStaleQuiet, within
// kStaleReplyLimit: a single-reply capture at the line's rate. The probe's
// own answer is believed once the line has stayed quiet for kStaleQuiet after
// it; lines that keep coming for kFloodLimit are a failure.
inline constexpr std::chrono::milliseconds kStaleListen{20};
inline constexpr std::chrono::milliseconds kStaleQuiet{300};
inline constexpr std::chrono::seconds kStaleReplyLimit{120};
inline constexpr std::chrono::seconds kFloodLimit{3};

// How long the look at the line at an operation's start stands for the look
// that its first exchange makes before it writes (see LineControl::quietAtStart).
inline constexpr std::chrono::milliseconds kQuietLookLasts{2};

// How an exchange ended.
enum class Ending {
  Complete,     // every wanted line arrived
  TimedOut,     // the time-out passed first; the reply holds what arrived
  LineGone,     // the line hung up or failed
  Cancelled,    // cancelled, or the line is being closed by another thread
  Interrupted,  // the calling program was interrupted (Ctrl-C)
  NotSent,      // no open line, or the command could not be written
  OutOfStep,    // the line answered out of step: a line that does not fit the
                // command, or an earlier reply that did not end in time
};

const char* EndingName(Ending ending);

// How long a full reply of `limits.capacity` bytes takes on the line.
std::chrono::milliseconds LineTime(const ReplyLimits& limits);

// The longest a silent line keeps a reply waiting under its time-out: its
// whole seconds plus one (the whole-second rule), or its span when the
// time-out is given as one (ReplyLimits::timeoutMs).
std::chrono::milliseconds TimeoutSpan(const ReplyLimits& limits);

// The longest a reply can keep its exchange waiting: its TimeoutSpan, plus
// the time its capacity takes on the line (see Transact).
std::chrono::milliseconds LongestWait(const ReplyLimits& limits);

struct Reply {
  // The bytes received, CRs included, at most capacity - 1; empty when the
  // line answered out of step (a stray line is never a command's reply).
  std::string text;
  Ending ending = Ending::NotSent;
  std::int32_t elapsedMs = 0;  // the whole exchange, write included; meaningful when complete
  std::string problem;  // OutOfStep: what was wrong, for messages

  bool Complete() const { return ending == Ending::Complete; }
  // The text up to its first NUL, as a zero-filled reply buffer holds it.
  std::string_view Text() const { return std::string_view(text.data(), strnlen(text.data(), text.size())); }
  // What the reply says: how it ended and its status (the one classifier).
  ReplyStatus Status() const { return ClassifyReply(Text(), Complete()); }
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

// A command whose answer is still to come.
struct OwedReply {
  std::string command;  // without its CR
  ReplyShape shape;
  int lines;            // lines of the answer still to come
  ReplyLimits limits;
};

// Per device: the requests that reach a running operation from other threads,
// and what its exchanges met.
struct LineControl {
  WakeSignal wake;                           // set with the two flags below: ends the wait
  WakeFlag closing{wake};                    // Disconnect: end every wait at once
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
  // Commands whose answer has not been seen (their exchange timed out, was
  // cancelled or interrupted, met a stray line, or was the probe of a failed
  // resynchronisation), oldest first: the instrument answers each of them
  // before it answers anything sent later. Kept across operations.
  std::deque<OwedReply> owed;
  // A line that belongs to no command was seen: the next exchange first puts
  // the line back in step, as it does while answers are owed.
  bool outOfStep = false;
  // How many lines answered no command while the line was put back in step
  // (copies of the answer before aside): each tells that an earlier line may
  // have been taken for an answer it was not, and so that what the host
  // believes of the instrument's state may be wrong.
  std::uint64_t strays = 0;
  // Bytes read after the end of a reply: they answer no command sent so far.
  std::string leftover;
  // The link that the look at the start of the running operation found
  // quiet (no input waiting, no hang-up; see Instrument's CloseIfHungUp), and
  // when: the first exchange after it, when it follows within
  // kQuietLookLasts, takes that look as its own instead of looking again.
  // Cleared by that exchange and at every operation's start.
  const Link* quietAtStart = nullptr;
  std::chrono::steady_clock::time_point quietLookAt{};
  // The last reply line taken as an answer (its length and hash): the same
  // line again right away is the instrument sending a reply twice.
  std::size_t lastLineSize = 0;
  std::size_t lastLineHash = 0;
  void TakeLastLine(std::string_view line) {
    lastLineSize = line.size();
    lastLineHash = std::hash<std::string_view>{}(line);
  }
  bool IsLastLine(std::string_view line) const {
    return line.size() == lastLineSize && std::hash<std::string_view>{}(line) == lastLineHash;
  }
  // The identifier's reply line ("OK00,<identifier>") once it was read: the
  // answer by which the line is put back in step. Empty before.
  std::string identifierLine;
  // identifierLine was learned from the answers that confirmed a repeat, not
  // read: it is forgotten when it fails to put the line back in step.
  bool identifierLearned = false;
  // Set-backs that an interrupt or a cancel kept from going out: the next
  // operation sends them first, once the line is back in step.
  std::vector<std::string> setBacks;
  // A kept set-back was refused or not answered (the next operation cannot
  // trust what it believes of the instrument's state).
  bool setBackFailed = false;
  // Why the last exchange failed beyond its ending (out of step), for messages.
  std::string problem;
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
// calibration matrix). Once an exchange of the operation was interrupted or
// cancelled, nothing else goes out, and these are kept for the next
// operation (LineControl::setBacks), which sends them once the rest of the
// abandoned reply is through: the interrupt reaches the caller at once.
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
// running operation was interrupted or cancelled (in an earlier exchange, or
// as the hooks report before the write), nothing is written either (a
// set-back is kept for the next operation): the reply ends Interrupted or
// Cancelled with no text.
//
// With a LineControl, every reply is judged by its shape (`shape`, or the
// table's for the command, ShapeOf): a line that does not fit is never the
// command's answer. Before the command goes out the line must be in step: no
// answer owed, no stray line seen, no input waiting. Otherwise it is first
// put back in step (see Resynchronise in transaction.cpp): a probe is sent
// ("RPR" once the identifier is known, "TYP" before) and every line up to the
// probe's own answer is read and matched to the owed commands; when that
// answer does not come within the owed replies' own bounds, the command is
// not sent and the reply ends OutOfStep with `problem` saying why (the next
// exchange tries again). A line that does not fit the command ends the
// exchange OutOfStep, unless it repeats the previous answer word for word (a
// reply sent twice), which is passed over. An answer that repeats the
// previous answer word for word, or comes behind such a repeat, may be that
// answer sent twice and still arriving when the command went out: it is taken
// only once the identifier's query sent right after it is answered next
// (see ConfirmRepeat in transaction.cpp).
//
// Time-out: the reply may take at least `timeoutSeconds` and less than
// `timeoutSeconds` + 1 seconds (more than that many whole wall-clock seconds
// must have passed since the second in which the wait began); a negative
// time-out ends right after the write. While bytes keep coming the time-out
// counts from the last byte instead, so that a long reply at the line's rate
// completes; a line that trickles bytes forever still ends once the reply
// has had its time-out plus the time its capacity takes on the line
// (LongestWait). An instrument that falls silent meets the plain rule. A
// time-out given as a span (ReplyLimits::timeoutMs, a scaled one) is that
// span on the steady clock, from the write or from the last byte. Bytes
// beyond capacity - 1 are dropped while the last CR is awaited, and so are
// the bytes of a UTF-8 character that this limit cuts.
//
// Without a LineControl (the bare exchange) waiting input is thrown away
// before the write, replies are not judged and bytes after the last CR are
// dropped.
Reply Transact(Link* link, LineControl* control, std::string_view command, const ReplyLimits& limits,
               const ReplyShape* shape = nullptr);

// The probe of a new connection: first reads past an earlier reply that the
// instrument may still be sending (bytes that come while the line is listened
// to for kStaleListen, then lines that look like replies (a status first; the
// first may also be the numbers that end a long reply) until the line is
// quiet for kStaleQuiet, within kStaleReplyLimit, and with complete lines
// for no longer than kFloodLimit; anything else ends the probe unanswered),
// then sends `probe` and believes its answer (a status alone) once the line
// stayed quiet for kStaleQuiet after it. Forgets every owed reply. A wait past
// kDrainNoticeAfter is told to the hooks (kDrainNotice).
Reply Probe(Link* link, LineControl* control, std::string_view probe, const ReplyLimits& limits);
// Puts the line back in step when it is not, and sends the set-backs an
// interrupted operation kept (LineControl::setBacks). Complete when in step
// with nothing kept back; LineControl::setBackFailed tells whether a set-back
// was refused or unanswered.
Ending SendKeptSetBacks(Link* link, LineControl* control);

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
