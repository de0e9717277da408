#include "device/transaction.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "device/reply_text.h"
#include "device/utf8_text.h"
#include "protocol/commands.h"
#include "protocol/reply_shapes.h"

namespace vorel2 {
namespace {

// How much of a line is kept while lines are looked at for an awaited answer.
constexpr std::size_t kKeptLineStart = 256;

std::string_view TrimLeadingBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}

using Clock = std::chrono::steady_clock;

// The reply may arrive until more than `timeoutSeconds` whole wall-clock
// seconds have passed since the second in which the wait began. That instant
// is taken from the wall clock once and then followed on the monotonic clock,
// so a clock step during the wait neither cuts it short nor stretches it.
// A time-out given as a span (ReplyLimits::timeoutMs) lasts that span.
Clock::time_point ReplyDeadline(const Link& link, const ReplyLimits& limits) {
  const auto monotonic = link.Now();
  if (limits.timeoutMs != kWholeSeconds) {
    return monotonic + std::chrono::milliseconds(limits.timeoutMs);
  }
  const auto wall = link.WallNow();
  const auto startSecond = std::chrono::floor<std::chrono::seconds>(wall);
  const auto end = startSecond + std::chrono::seconds(static_cast<std::int64_t>(limits.timeoutSeconds) + 1);
  return monotonic + std::chrono::duration_cast<Clock::duration>(end - wall);
}

double MillisecondsBetween(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The piece of a read buffer that a thread keeps between exchanges.
std::vector<char>& ReadBuffer() {
  thread_local std::vector<char> buffer(kReadChunk);
  return buffer;
}

// How a line read while the line is put back in step is taken.
enum class LineVerdict { More, Done, Fail };

class Exchange {
 public:
  Exchange(Link& link, LineControl* control, const ReplyLimits& limits, const ReplyShape* shape)
      : link_(link), control_(control), limits_(limits), shape_(shape) {}

  Reply Run(std::string_view command) {
    Reply reply;
    if (control_ != nullptr && control_->closing.load()) {
      reply.ending = Ending::Cancelled;
      return Note(reply, command);
    }
    // Once the operation was interrupted or cancelled, nothing more goes out;
    // what would put the instrument back waits for the next operation.
    if (control_ != nullptr && (control_->interrupted || control_->cancelled)) {
      if (control_->restoring) {
        control_->setBacks.emplace_back(command);
      }
      reply.ending = control_->interrupted ? Ending::Interrupted : Ending::Cancelled;
      return reply;
    }
    // An interrupt that came between two exchanges stops the operation
    // before its next command (the wait below looks again every slice).
    if (control_ != nullptr && control_->hooks != nullptr && !control_->restoring &&
        control_->hooks->Interrupted()) {
      reply.ending = Ending::Interrupted;
      return Note(reply, command);
    }
    if (control_ == nullptr) {
      link_.DiscardInput();  // a late answer to an earlier command is not this one's reply
    } else {
      const Ending inStep = PutInStep();
      if (inStep != Ending::Complete) {
        reply.ending = inStep;
        reply.problem = control_->problem;
        return Note(reply, command);
      }
    }
    start_ = link_.Now();
    if (!link_.Write(command)) {
      return Note(reply, command);  // NotSent
    }
    Log(TrafficEvent::Direction::Sent, command, 0.0, Ending::Complete);
    int lines = 0;
    reply.ending = Collect(reply.text, lines, command);
    if (reply.ending == Ending::Complete && repeated_) {
      reply.ending = ConfirmRepeat(reply.text, command);
      if (reply.ending != Ending::Complete) {
        reply.text.clear();
        reply.problem = control_->problem;
        return Note(reply, command);  // what is owed is noted
      }
    }
    const auto end = link_.Now();
    if (reply.ending == Ending::Complete) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start_);
      reply.elapsedMs = static_cast<std::int32_t>(ms.count());
    }
    Log(TrafficEvent::Direction::Received, reply.ending == Ending::OutOfStep ? stray_ : reply.text,
        MillisecondsBetween(start_, end), reply.ending);
    if (reply.ending == Ending::OutOfStep) {
      reply.problem = control_->problem;
    }
    Owe(reply.ending, lines, command);
    return Note(reply, command);
  }

  // The probe of a new connection. An instrument may still be sending a reply
  // to a program before this one: when bytes come while the line is listened
  // to briefly, they are read and thrown away until the line falls quiet (for
  // as long as every line looks like a reply, a status "OK" or "ER" first,
  // within a limit). Then the probe is sent, and its answer is believed once
  // the line has stayed quiet after it.
  Reply Probe(std::string_view probe) {
    Reply reply;
    if (control_ != nullptr) {
      control_->quietAtStart = nullptr;
      control_->owed.clear();
      control_->outOfStep = false;
      control_->leftover.clear();
      control_->TakeLastLine({});
      control_->setBacks.clear();
      control_->problem.clear();
    }
    link_.DiscardInput();
    std::vector<char>& chunk = ReadBuffer();
    std::size_t got = 0;
    const LinkRead first = link_.Read(chunk.data(), chunk.size(), kStaleListen, got);
    if (first == LinkRead::Gone) {
      reply.ending = Ending::LineGone;
      return Note(reply, probe);
    }
    if (first == LinkRead::Bytes) {
      const std::string start(chunk.data(), got);
      bool firstLine = true;
      Clock::time_point firstComplete{};
      const Ending quiet = ReadLines(
          start, [&] { return kStaleQuiet; }, kStaleReplyLimit,
          [&](std::string_view line, bool complete) {
            if (!LooksLikeReply(line, firstLine)) {
              return LineVerdict::Fail;  // not an instrument of this kind
            }
            if (complete) {
              if (firstLine) {
                firstComplete = link_.Now();
              } else if (link_.Now() - firstComplete > kFloodLimit) {
                return Flood();
              }
              firstLine = false;
            }
            return LineVerdict::More;
          });
      if (quiet != Ending::TimedOut) {
        reply.ending = Unanswered(quiet);
        reply.problem = control_ != nullptr ? control_->problem : std::string();
        return Note(reply, probe);
      }
    }
    start_ = link_.Now();
    if (!link_.Write(probe)) {
      return Note(reply, probe);
    }
    Log(TrafficEvent::Direction::Sent, probe, 0.0, Ending::Complete);
    // The answer is the last line before the line falls quiet; lines that do
    // not fit it are passed over (the rest of an earlier reply), for as long
    // as they look like replies and stop coming within the flood limit.
    const ReplyShape shape = ShapeOf(probe);
    std::string answer;
    const auto deadline = ReplyDeadline(link_, limits_);
    const Ending ending = ReadLines(
        {},
        [&] {
          // Before the answer the probe's time-out; after it, the quiet that
          // confirms it.
          return answer.empty()
                     ? std::max(std::chrono::milliseconds(0),
                                std::chrono::ceil<std::chrono::milliseconds>(deadline - link_.Now()))
                     : std::chrono::milliseconds(kStaleQuiet);
        },
        kFloodLimit + TimeoutSpan(limits_),
        [&](std::string_view line, bool complete) {
          if (!complete) {
            return LooksLikeReply(line, false) ? LineVerdict::More : LineVerdict::Fail;
          }
          if (link_.Now() - start_ > kFloodLimit) {
            return Flood();
          }
          if (shape.Fits(line) && StatusOf(line) == "OK00") {
            answer = std::string(line) + kCR;
          } else if (!LooksLikeReply(line, false)) {
            return LineVerdict::Fail;
          } else {
            answer.clear();
          }
          return LineVerdict::More;
        });
    const auto end = link_.Now();
    if (ending == Ending::TimedOut && !answer.empty()) {
      reply.text = answer;
      reply.ending = Ending::Complete;
      reply.elapsedMs = static_cast<std::int32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - start_).count());
    } else {
      reply.ending = Unanswered(ending);
      reply.problem = control_ != nullptr ? control_->problem : std::string();
    }
    Log(TrafficEvent::Direction::Received, reply.text, MillisecondsBetween(start_, end), reply.ending);
    return Note(reply, probe);
  }

  // How a probe that got no answer ends: out of step when the line floods,
  // timed out when nothing fit (or the line speaks something else), or what
  // stopped the wait.
  Ending Unanswered(Ending ending) const {
    if (ending == Ending::Complete || ending == Ending::TimedOut || ending == Ending::OutOfStep) {
      return control_ != nullptr && !control_->problem.empty() ? Ending::OutOfStep : Ending::TimedOut;
    }
    return ending;
  }

  LineVerdict Flood() {
    if (control_ != nullptr) {
      control_->problem =
          "the instrument keeps sending reply lines and does not fall quiet: it may be answering "
          "another program, or its line may be shared";
    }
    return LineVerdict::Fail;
  }

  // A line starts with a status; the first line may also be the rest of a
  // reply that began before the wait did, which in a long reply is a list of
  // numbers. A line still arriving is judged on its start.
  static bool LooksLikeReply(std::string_view text, bool firstLine) {
    const std::string_view status = TrimLeadingBlanks(text);
    if (status.size() < 2 || status.substr(0, 2) == "OK" || status.substr(0, 2) == "ER") {
      return true;
    }
    return firstLine && text.find_first_not_of("0123456789.,;+-eE ") == std::string_view::npos;
  }

  // Notes what a reply still owes when its exchange ended without it (timed
  // out, cancelled, interrupted, or a stray line came instead): the
  // instrument may send it later, before it answers anything sent after.
  void Owe(Ending ending, int linesReceived, std::string_view command) {
    if (control_ == nullptr) {
      return;
    }
    if (ending == Ending::LineGone) {
      control_->owed.clear();
      return;
    }
    if (ending == Ending::TimedOut || ending == Ending::Cancelled || ending == Ending::Interrupted ||
        ending == Ending::OutOfStep) {
      const int wanted = limits_.lines == 1 ? 1 : 2;
      control_->owed.push_back(OwedReply{std::string(command.substr(0, command.find(kCR))), Shape(command),
                                         std::max(wanted - linesReceived, 1), limits_});
      control_->outOfStep = true;
    }
  }

  ReplyShape Shape(std::string_view command) const { return shape_ != nullptr ? *shape_ : ShapeOf(command); }

  // Makes sure that the next line to come answers the next command: nothing
  // owed, nothing stray seen and no input waiting; otherwise puts the line
  // back in step. Then sends what an interrupted operation kept back.
  Ending PutInStep() {
    std::vector<char>& chunk = ReadBuffer();
    // The operation's start has just looked at this line and found it quiet:
    // that look stands for the one of the first round (bytes that came since
    // are taken as any that come after the look: judged by the reply's shape).
    const bool lookedAtStart =
        control_->quietAtStart == &link_ && link_.Now() - control_->quietLookAt < kQuietLookLasts;
    control_->quietAtStart = nullptr;
    for (int round = 0; round < kResyncRounds; ++round) {
      std::string waiting = std::move(control_->leftover);
      control_->leftover.clear();
      std::size_t got = 0;
      const LinkRead read = round == 0 && lookedAtStart
                                ? LinkRead::Idle
                                : link_.Read(chunk.data(), chunk.size(), std::chrono::milliseconds(0), got);
      if (read == LinkRead::Gone) {
        return Ending::LineGone;
      }
      if (read == LinkRead::Bytes) {
        waiting.append(chunk.data(), got);
      }
      if (waiting.empty() && control_->owed.empty() && !control_->outOfStep) {
        return SendSetBacks();
      }
      const Ending ending = Resynchronise(waiting);
      if (ending != Ending::Complete) {
        return ending;
      }
    }
    control_->problem = "the instrument keeps sending lines that answer no command";
    return Ending::OutOfStep;
  }

  // The set-backs kept for this operation, sent once the line is in step.
  Ending KeptSetBacks() {
    if (control_->closing.load()) {
      return Ending::Cancelled;
    }
    return PutInStep();
  }

  // Puts the line back in step: sends a probe whose answer is recognised
  // ("RPR" once the identifier is known, whose answer nothing else gives;
  // "TYP" before) and reads every line up to that answer, matching each to
  // the oldest owed command it fits (the instrument answers in order, so the
  // commands before that one were never answered). `start` holds bytes
  // already read, which cannot answer the probe. In step once the probe's
  // own answer came after every owed answer. Bounds: the line may stay quiet for the longest
  // time-out of the owed commands plus a second (the whole-second rule), and
  // the whole wait lasts at most the sum of their longest waits (each
  // command's time-out plus a second plus its capacity at the line's rate).
  Ending Resynchronise(std::string_view start) {
    std::deque<OwedReply>& owed = control_->owed;
    // The identifier's query once it is known (nothing else answers like
    // it), else the probe; but never a probe whose answer would fit the
    // answer owed last: were that answer lost, every later answer would be
    // matched one command too early.
    const std::string& identifierLine = control_->identifierLine;
    const bool known = !identifierLine.empty();
    const std::string sampleIdentifier = known ? identifierLine : "OK00,?";
    bool identify = known;
    if (!owed.empty() && owed.back().shape.Fits(identify ? std::string_view(sampleIdentifier) : "OK00")) {
      identify = !identify;
    }
    const Command probeCommand = identify ? command::Identify() : command::Probe();
    const std::string& probe = probeCommand.text;
    owed.push_back(OwedReply{std::string(probeCommand.Mnemonic()),
                             ProbeShape(identify ? std::string_view(sampleIdentifier) : ""), 1,
                             probeCommand.limits});
    if (identify && !known) {
      owed.back().shape.exact.clear();  // any identifier answers
    }
    control_->outOfStep = true;
    control_->problem.clear();
    const auto begin = link_.Now();
    if (!link_.Write(probe)) {
      owed.pop_back();
      return Ending::NotSent;
    }
    Log(TrafficEvent::Direction::Sent, probe, 0.0, Ending::Complete);
    std::chrono::milliseconds limit{0};
    for (const OwedReply& entry : owed) {
      limit += LongestWait(entry.limits);
    }
    // Once the probe's answer seems to have come, the line must stay quiet
    // for kSettle (as after a new connection's probe): the instrument
    // answers the probe last, so a line after it tells that an earlier line
    // was taken for the wrong answer (an extra line, a refusal that answered
    // nothing).
    bool answered = false;
    OwedReply probeEntry = owed.back();
    // The last line was taken by a command of unknown shape (whose answer
    // cannot be judged) although it fits the probe's answer.
    bool takenBlind = false;
    const auto quiet = [&owed, &answered] {
      if (answered) {
        return std::chrono::milliseconds(kSettle);
      }
      std::chrono::milliseconds longest{0};
      for (const OwedReply& entry : owed) {
        longest = std::max(longest, TimeoutSpan(entry.limits));
      }
      return longest;
    };
    bool bytesCame = !start.empty();
    // Lines that were waiting before the probe went out cannot answer it.
    bool beforeProbe = true;
    std::string answer;
    const Ending ending = ReadLines(
        start, quiet, std::chrono::ceil<std::chrono::seconds>(limit),
        [&](std::string_view line, bool complete) {
          bytesCame = true;
          if (!complete) {
            return LineVerdict::More;
          }
          if (answered) {
            answered = false;  // more came: the probe's answer is still to come
            owed.push_back(probeEntry);
          }
          takenBlind = false;
          const std::size_t candidates = owed.size() - (beforeProbe ? 1 : 0);
          // A refusal fits any command's answer, but it is no evidence that
          // the probe (owed last) was answered: an extra "ERnn" taken for it
          // would let the probe's own answer, come late, answer the next
          // command. The probe is answered only in its own form.
          const bool refusal = StatusOf(line).substr(0, 1) == "E";
          std::size_t match = 0;
          while (match < candidates &&
                 (!owed[match].shape.Fits(line) || (refusal && match + 1 == owed.size()))) {
            ++match;
          }
          if (match == candidates) {
            // A line from nowhere, or a reply sent twice.
            control_->strays += control_->IsLastLine(line) ? 0 : 1;
            return LineVerdict::More;
          }
          owed.erase(owed.begin(), owed.begin() + static_cast<std::ptrdiff_t>(match));
          takenBlind = !beforeProbe && owed.front().shape.form == ReplyForm::Any && owed.size() == 2 &&
                       owed.back().shape.Fits(line);
          if (--owed.front().lines == 0) {
            owed.pop_front();
          }
          if (owed.empty()) {
            answer = std::string(line);
            answered = true;
          }
          return LineVerdict::More;
        },
        &beforeProbe);
    // A command of unknown shape that was never answered (the instrument
    // did not know it) took the probe's answer: once the line stays quiet,
    // that line was the probe's.
    if (ending == Ending::TimedOut && !answered && takenBlind && owed.size() == 1) {
      answered = true;
    }
    Log(TrafficEvent::Direction::Received, answer, MillisecondsBetween(begin, link_.Now()),
        ending == Ending::TimedOut && answered ? Ending::Complete : ending);
    if (ending == Ending::TimedOut && answered) {
      // In step: the probe's own answer came, after every owed answer (or
      // after lines that tell that an owed answer will not come).
      owed.clear();
      control_->outOfStep = false;
      control_->TakeLastLine(answer);
      return SendSetBacks();
    }
    if (ending == Ending::TimedOut) {
      if (identify && control_->identifierLearned) {
        // A learned identifier that the probe did not bring back may have
        // been a stray line's: the next round does without it.
        control_->identifierLine.clear();
        control_->identifierLearned = false;
      }
      control_->problem =
          bytesCame ? "the line could not be put back in step: the instrument is still sending an "
                      "earlier reply, or answers out of order"
                    : "the instrument does not answer (an earlier reply is still owed)";
      return Ending::OutOfStep;
    }
    return ending;
  }

  // The answer just taken repeats the previous answer word for word: it may
  // be that answer sent twice, still arriving when this command went out, and
  // then this command's own answer is still to come. The identifier's query
  // tells: sent now, its answer comes after everything the instrument still
  // owes, and is recognised word for word: the identifier's line once it is
  // known (or, for the identifier's own query, the line taken: another
  // identifier there fails the exchange); before, the query is followed by
  // "TYP", and their answers are an identifier's line that the command's
  // answer could not be, then a bare "OK00", counted once the line stays
  // quiet for kSettle after them (where the answer of a command the table
  // knows could look like an identifier's line, the exchange fails at once);
  // the identifier's line so confirmed is kept (identifierLearned). The probe's answer right after the line taken confirms it; any
  // other line before it (the same line again aside) may be the command's own
  // answer behind a duplicate or an extra line behind its own answer: no host
  // can tell which, so the exchange fails, with the line back in step. Without
  // the probe's answer (within the command's time-out rule from the last
  // byte) the command and the probes are owed.
  Ending ConfirmRepeat(std::string& text, std::string_view command) {
    const std::string_view mnemonic = command.substr(0, command.find(kCR));
    const ReplyShape own = Shape(command);
    const std::string taken(TrimBlanks(std::string_view(text).substr(0, text.find(kCR))));
    const std::string& identifierLine = control_->identifierLine;
    // The identifier's own query is confirmed by the same query answering the
    // same line: an identifier that the instrument does not give again was
    // the answer before, sent twice (with the query's own answer lost).
    const bool identifying = own.form == ReplyForm::Identifier;
    const bool known = !identifierLine.empty() || identifying;
    const std::string expected = identifying ? taken : identifierLine;
    const Command probe = command::Identify();
    const Command after = command::Probe();
    const int probes = known ? 1 : 2;
    std::string pending = std::move(control_->leftover);
    control_->leftover.clear();
    int sent = 0;
    const auto owe = [&](bool ownToo) {
      if (ownToo) {
        control_->owed.push_back(OwedReply{std::string(mnemonic), own, 1, limits_});
      }
      if (sent > 0) {
        // The probe's answer: the identifier's line once known, else any.
        const std::string probeLine = identifying ? identifierLine : expected;
        control_->owed.push_back(OwedReply{std::string(probe.Mnemonic()),
                                           ProbeShape(probeLine.empty() ? "OK00,?" : probeLine), 1, probe.limits});
        if (probeLine.empty()) {
          control_->owed.back().shape.exact.clear();  // any identifier answers
        }
      }
      if (sent > 1) {
        control_->owed.push_back(OwedReply{std::string(after.Mnemonic()), ProbeShape(""), 1, after.limits});
      }
      control_->outOfStep = true;
    };
    // A command the table does not know (a caller's own, sent raw) has no
    // shape to judge its answers by: for it the probes' answers count as
    // they come, in their order and after the quiet.
    const bool judged = own.form != ReplyForm::Any;
    if (!known && judged && own.Fits("OK00,?")) {
      // The command's own answer could look like an identifier's line: before
      // the identifier is known nothing would tell the probe's answer.
      owe(true);
      control_->problem = "the line answered out of step: '" + EscapeBytes(taken, 80) + "', a repeat of the answer " +
                          "before, cannot be told from a late copy of it while the identifier is not known";
      return Ending::OutOfStep;
    }
    for (; sent < probes; ++sent) {
      const std::string& out = sent == 0 ? probe.text : after.text;
      if (!link_.Write(out)) {
        owe(true);
        return Ending::NotSent;
      }
      Log(TrafficEvent::Direction::Sent, out, 0.0, Ending::Complete);
    }
    // The lines after the one taken, copies of it aside.
    std::vector<std::string> since;
    while (true) {
      std::string line;
      const Ending got = NextLine(pending, line, limits_);
      if (got != Ending::Complete) {
        owe(true);
        if (got == Ending::TimedOut) {
          control_->problem = "the instrument does not answer (an earlier reply is still owed)";
          return Ending::OutOfStep;
        }
        return got;
      }
      const std::string_view trimmed = TrimBlanks(line);
      const auto identifierLike = [](std::string_view l) {
        return StatusOf(l) == "OK00" && l.size() > 5 && l[4] == ',';
      };
      const bool answered = known ? trimmed == expected
                                  : trimmed == "OK00" && !since.empty() && identifierLike(TrimBlanks(since.back())) &&
                                        (!judged || !own.Fits(since.back()));
      if (!answered && identifying && trimmed != taken && identifierLike(trimmed) &&
          (identifierLine.empty() || trimmed == identifierLine)) {
        // Another identifier came behind it: the line taken was not this
        // query's answer. Whether that one was its own (behind a copy of the
        // answer before) or the probe's cannot be told: the probe is owed.
        Log(TrafficEvent::Direction::Received, line, MillisecondsBetween(start_, link_.Now()), Ending::OutOfStep);
        control_->leftover = std::move(pending);
        owe(false);
        stray_ = taken.substr(0, kKeptLineStart);
        control_->problem = "the line answered out of step: '" + EscapeBytes(taken, 80) +
                            "', a repeat of the answer before, answered '" + EscapeBytes(mnemonic) +
                            "', which then answered '" + EscapeBytes(trimmed, 80) + "'";
        return Ending::OutOfStep;
      }
      if (answered && !known) {
        // Two probes' answers alike in form can be stray lines too (a line
        // like an identifier's and a bare "OK00" behind an answer): they count
        // once the line stays quiet after them, as after a new connection's
        // probe. A line that comes meanwhile was behind them.
        ReplyLimits settle = limits_;
        settle.timeoutMs = static_cast<std::int32_t>(kSettle.count());
        std::string behind;  // the first line that came while the line should have been quiet
        while (true) {
          std::string next;
          const Ending quiet = NextLine(pending, next, settle);
          if (quiet == Ending::TimedOut) {
            break;
          }
          if (quiet != Ending::Complete) {
            owe(true);
            return quiet;
          }
          if (behind.empty() && TrimBlanks(next) != taken) {
            behind = std::move(next);
          }
        }
        if (!behind.empty()) {
          // Which of these lines answered what cannot be told; they have all
          // come (the line is quiet), but the next exchange puts it back in
          // step first all the same.
          control_->leftover = std::move(pending);
          control_->outOfStep = true;
          stray_ = behind.substr(0, kKeptLineStart);
          control_->problem = "the line answered out of step: '" + EscapeBytes(behind, 80) +
                              "' came after the answers that confirm '" + EscapeBytes(taken, 80) +
                              "', a repeat of the answer before, as an answer to '" + EscapeBytes(mnemonic) +
                              "': which line answered what cannot be told";
          return Ending::OutOfStep;
        }
      }
      if (answered) {
        Log(TrafficEvent::Direction::Received, line, MillisecondsBetween(start_, link_.Now()), Ending::Complete);
        control_->TakeLastLine(line);
        control_->leftover = std::move(pending);
        const std::size_t before = since.size() - (known ? 0 : 1);  // lines before the probe's answer
        if (before == 0) {
          if (!known) {
            // Both probes answered, alone and settled: the identifier's line
            // from now on puts the line back in step (until a read replaces it,
            // or it fails to).
            control_->identifierLine = std::string(TrimBlanks(since.back()));
            control_->identifierLearned = true;
          }
          return Ending::Complete;
        }
        const std::string& other = since.front();
        stray_ = other.substr(0, kKeptLineStart);
        control_->problem = "the line answered out of step: '" + EscapeBytes(other, 80) + "' came after '" +
                            EscapeBytes(taken, 80) + "', a repeat of the answer before, as an answer to '" +
                            EscapeBytes(mnemonic) + "': which of them is its own cannot be told";
        return Ending::OutOfStep;
      }
      if (trimmed != taken) {
        since.push_back(std::move(line));
      }
    }
  }

  // The next whole line (without its CR), from `pending` (bytes already read,
  // which keeps what follows the line) and then the line, under the time-out
  // rule of `limits`; at most its capacity is kept of a line.
  Ending NextLine(std::string& pending, std::string& line, const ReplyLimits& limits) {
    const std::size_t room = limits.capacity > 0 ? static_cast<std::size_t>(limits.capacity) - 1 : 0;
    auto deadline = ReplyDeadline(link_, limits);
    const auto bound = deadline + LineTime(limits);
    auto nextCheck = link_.Now() + kWaitSlice;
    std::vector<char>& chunk = ReadBuffer();
    std::size_t looked = 0;
    while (true) {
      const std::size_t cr = pending.find(kCR, looked);
      if (cr != std::string::npos) {
        line.append(pending, 0, std::min(cr, room - std::min(room, line.size())));
        pending.erase(0, cr + 1);
        return Ending::Complete;
      }
      if (pending.size() > room) {  // more than a reply holds: the start is kept
        line.append(pending, 0, room - std::min(room, line.size()));
        pending.clear();
      }
      looked = pending.size();
      std::size_t got = 0;
      const Ending waited = NextBytes(deadline, nextCheck, chunk, got);
      if (waited != Ending::Complete) {
        return waited;
      }
      deadline = std::min(bound, std::max(deadline, ReplyDeadline(link_, limits)));
      pending.append(chunk.data(), got);
    }
  }

  // Sends the set-backs that an interrupted operation kept back, in order;
  // the line is in step. What they met is noted among the exchanges.
  Ending SendSetBacks() {
    if (control_->setBacks.empty()) {
      return Ending::Complete;
    }
    std::vector<std::string> setBacks = std::move(control_->setBacks);
    control_->setBacks.clear();
    for (std::size_t i = 0; i < setBacks.size(); ++i) {
      const ReplyShape shape = ShapeOf(setBacks[i]);
      const Reply reply = Exchange(link_, control_, kSetBackReply, &shape).Run(setBacks[i]);
      control_->setBackFailed |= !reply.Complete() || StatusOf(reply.Line()) != "OK00";
      if (reply.ending != Ending::Complete && reply.ending != Ending::OutOfStep) {
        // Stopped again: what is left waits for the next operation.
        control_->setBacks.insert(control_->setBacks.end(), setBacks.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                  setBacks.end());
        return reply.ending;
      }
    }
    return control_->owed.empty() && !control_->outOfStep ? Ending::Complete : PutInStep();
  }

  static constexpr int kResyncRounds = 3;
  static constexpr std::chrono::milliseconds kSettle = kStaleQuiet;

  // Reads lines until `onLine` is done with them: `onLine(line, complete)`
  // sees each line when its CR came (complete) and each piece of a line still
  // arriving (its start so far). `start` holds bytes already read. Ends
  // TimedOut after `quiet()` without a byte or after `limit` on the whole,
  // Complete when onLine says Done, OutOfStep when it says Fail; bytes after
  // the line that ended it are kept in LineControl::leftover. `inStart`,
  // when given, is cleared once the lines of `start` were taken.
  template <typename Quiet, typename OnLine>
  Ending ReadLines(std::string_view start, const Quiet& quiet, std::chrono::milliseconds limit,
                   const OnLine& onLine, bool* inStart = nullptr) {
    std::vector<char>& chunk = ReadBuffer();
    std::string line;
    auto deadline = link_.Now() + quiet();
    const auto end = link_.Now() + limit;
    auto nextCheck = link_.Now() + kWaitSlice;
    const auto began = link_.Now();
    bool noticed = false;
    LineVerdict verdict = LineVerdict::More;
    // Takes bytes; false once onLine is done.
    const auto take = [&](std::string_view bytes) {
      std::size_t i = 0;
      while (i < bytes.size()) {
        const std::size_t cr = bytes.find(kCR, i);
        const std::size_t stop = cr == std::string_view::npos ? bytes.size() : cr;
        const std::size_t keep = std::min(stop - i, kKeptLineStart - std::min(kKeptLineStart, line.size()));
        line.append(bytes.data() + i, keep);  // only a line's start matters
        if (cr == std::string_view::npos) {
          verdict = onLine(std::string_view(line), false);
          return verdict == LineVerdict::More;
        }
        verdict = onLine(std::string_view(line), true);
        line.clear();
        i = cr + 1;
        if (verdict != LineVerdict::More) {
          if (control_ != nullptr && verdict == LineVerdict::Done) {
            control_->leftover.assign(bytes.substr(i));
          }
          return false;
        }
      }
      return true;
    };
    if (!take(start)) {
      return verdict == LineVerdict::Done ? Ending::Complete : Ending::OutOfStep;
    }
    if (inStart != nullptr) {
      *inStart = false;  // what comes now came after `start`
    }
    while (true) {
      std::size_t got = 0;
      const Ending waited = NextBytes(std::min(deadline, end), nextCheck, chunk, got);
      if (waited != Ending::Complete) {
        return waited;
      }
      const auto now = link_.Now();
      if (!take(std::string_view(chunk.data(), got))) {
        return verdict == LineVerdict::Done ? Ending::Complete : Ending::OutOfStep;
      }
      deadline = now + quiet();  // bytes came: the quiet time starts again
      // The earlier reply is still coming: say why the command waits.
      if (!noticed && now - began >= kDrainNoticeAfter) {
        noticed = true;
        if (control_ != nullptr && control_->hooks != nullptr) {
          control_->hooks->Notice(kDrainNotice);
        }
      }
    }
  }

  // Waits until `deadline` for the next bytes of the line: Complete with `got`
  // bytes in `chunk`, or how the wait ended (timed out, cancelled, closing,
  // interrupted, line gone). The line's wait ends early for a cancel, a close
  // and a signal; it looks for an interrupt after each such end, at least once
  // a kSignalSlice, and while bytes keep coming at most once a kWaitSlice.
  Ending NextBytes(Clock::time_point deadline, Clock::time_point& nextCheck,
                   std::vector<char>& chunk, std::size_t& got) {
    while (true) {
      const auto now = link_.Now();
      if (now >= deadline) {
        return Ending::TimedOut;
      }
      if (control_ != nullptr) {
        if (control_->closing.load() || control_->cancelRequested.exchange(false)) {
          return Ending::Cancelled;
        }
        if (control_->hooks != nullptr && now >= nextCheck) {
          if (control_->hooks->Interrupted()) {
            return Ending::Interrupted;
          }
          nextCheck = now + kWaitSlice;
        }
      }
      const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                                 std::chrono::milliseconds(kSignalSlice));
      const LinkRead read = control_ != nullptr
                                ? link_.ReadOrWake(chunk.data(), chunk.size(), wait, got, control_->wake)
                                : link_.Read(chunk.data(), chunk.size(), wait, got);
      switch (read) {
        case LinkRead::Idle:
          nextCheck = now;  // woken, signalled, or quiet for a slice: look at once
          continue;
        case LinkRead::Gone:
          return Ending::LineGone;
        case LinkRead::Bytes:
          return Ending::Complete;
      }
    }
  }

  // The reply as it arrives; when the room ran out, a character that the cut
  // fell into is left out whole.
  Ending Collect(std::string& text, int& lines, std::string_view command) {
    bool cut = false;
    const Ending ending = Receive(text, lines, cut, command);
    if (cut) {
      text.resize(text.size() - Utf8TornBytes(text));
    }
    return ending;
  }

  Ending Receive(std::string& text, int& lines, bool& cut, std::string_view command) {
    const std::size_t room = limits_.capacity > 0 ? static_cast<std::size_t>(limits_.capacity) - 1 : 0;
    const int wanted = limits_.lines == 1 ? 1 : 2;
    auto deadline = ReplyDeadline(link_, limits_);
    // However long the bytes keep coming, the reply ends by then.
    const auto bound = deadline + LineTime(limits_);
    auto nextCheck = link_.Now() + kWaitSlice;  // Run looked before the write
    std::vector<char>& chunk = ReadBuffer();
    const bool judged = control_ != nullptr;
    const ReplyShape shape = judged ? Shape(command) : ReplyShape{};
    std::size_t lineStart = 0;

    while (lines < wanted) {
      std::size_t got = 0;
      const Ending waited = NextBytes(deadline, nextCheck, chunk, got);
      if (waited != Ending::Complete) {
        return waited;
      }
      // Bytes came: the time-out starts again from them.
      deadline = std::min(bound, std::max(deadline, ReplyDeadline(link_, limits_)));
      // Bytes are kept up to the CR that completes the reply; bytes beyond
      // the room are dropped while the CR is awaited.
      std::size_t i = 0;
      while (i < got && lines < wanted) {
        const void* cr = std::memchr(chunk.data() + i, kCR, got - i);
        const std::size_t end =
            cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.data()) + 1
                          : got;
        const std::size_t keep = std::min(end - i, room - std::min(room, text.size()));
        if (control_ != nullptr && control_->replyWatcher) {
          control_->replyWatcher(std::string_view(chunk.data() + i, keep));
        }
        text.append(chunk.data() + i, keep);
        cut = cut || keep < end - i;
        i = end;
        if (cr == nullptr) {
          continue;
        }
        if (judged) {
          std::string_view line(text.data() + lineStart, text.size() - lineStart);
          if (!line.empty() && line.back() == kCR) {
            line.remove_suffix(1);
          }
          if (!shape.Fits(line)) {
            // (A status alone repeats every acknowledgement: never taken for a repeat.)
            if (StatusOf(line).size() < line.size() && control_->IsLastLine(line)) {
              text.resize(lineStart);  // the previous answer sent twice: passed over
              // It was still arriving when the command went out: what came behind it may
              // be in the way too, and the answer taken is confirmed (see ConfirmRepeat).
              repeated_ = repeated_ || wanted == 1;
              continue;
            }
            // Not this command's answer: the line is out of step.
            stray_ = std::string(line.substr(0, kKeptLineStart));
            control_->problem = "the line answered out of step: '" + EscapeBytes(line, 80) +
                                "' does not answer '" + EscapeBytes(command.substr(0, command.find(kCR))) +
                                "' (" + shape.Describe() + " expected)";
            control_->leftover.assign(chunk.data() + i, got - i);
            text.clear();
            return Ending::OutOfStep;
          }
          // The previous answer word for word again: its duplicate (still arriving when this
          // command went out) or this command's own answer alike; Run asks which.
          repeated_ = repeated_ || (wanted == 1 && StatusOf(line).size() < line.size() && control_->IsLastLine(line));
          control_->TakeLastLine(line);
          lineStart = text.size();
        }
        ++lines;
      }
      // Bytes behind the reply answer no command sent so far: the next
      // exchange looks at them first.
      if (judged && i < got) {
        control_->leftover.assign(chunk.data() + i, got - i);
      }
    }
    return Ending::Complete;
  }

  void Log(TrafficEvent::Direction direction, std::string_view bytes, double elapsedMs,
           Ending ending) {
    if (control_ == nullptr || control_->hooks == nullptr || !control_->hooks->TrafficWanted()) {
      return;
    }
    const std::string name = link_.Name();
    control_->hooks->Traffic(TrafficEvent{direction, name, bytes, elapsedMs, ending});
  }

  Reply& Note(Reply& reply, std::string_view command) {
    if (control_ != nullptr) {
      control_->interrupted |= reply.ending == Ending::Interrupted;
      control_->cancelled |= reply.ending == Ending::Cancelled;
      control_->lineGone |= reply.ending == Ending::LineGone;
      if (reply.ending == Ending::LineGone) {
        // A line that hung up answers nothing more; closing it lets the
        // system give a re-plugged adapter its name back.
        control_->gone = true;
        link_.Close();
      }
      std::vector<ExchangeNote>& notes = control_->notes;
      if (notes.size() == kNotedExchanges) {
        notes.erase(notes.begin());
      }
      // An exchange answered out of step notes the line that came instead.
      const std::string_view line = reply.ending == Ending::OutOfStep && !stray_.empty()
                                        ? std::string_view(stray_)
                                        : reply.Line();
      notes.push_back(ExchangeNote{std::string(command.substr(0, command.find(kCR))), reply.ending,
                                   std::string(line.substr(0, Utf8Prefix(line, kNotedReplyBytes)))});
    }
    return reply;
  }

  Link& link_;
  LineControl* control_;
  const ReplyLimits& limits_;
  const ReplyShape* shape_;
  Clock::time_point start_;
  std::string stray_;  // the line that answered out of step
  bool repeated_ = false;  // the answer taken repeats the previous one (see ConfirmRepeat)
};

}  // namespace

void LineControl::BeginOperation(OperationHooks* operationHooks) {
  hooks = operationHooks;
  interrupted = false;
  cancelled = false;
  lineGone = false;
  notes.clear();
  problem.clear();
  replyWatcher = nullptr;
  quietAtStart = nullptr;
  // A cancel asked for while no operation ran is not this operation's.
  cancelRequested = false;
}

std::chrono::milliseconds LineTime(const ReplyLimits& limits) {
  const std::int64_t bytes = std::max<std::int32_t>(limits.capacity, 0);
  return std::chrono::milliseconds((bytes * 1000 + kLineBytesPerSecond - 1) / kLineBytesPerSecond);
}

std::chrono::milliseconds TimeoutSpan(const ReplyLimits& limits) {
  if (limits.timeoutMs != kWholeSeconds) {
    return std::chrono::milliseconds(std::max<std::int32_t>(limits.timeoutMs, 0));
  }
  const std::int64_t seconds = std::max<std::int64_t>(std::int64_t{limits.timeoutSeconds} + 1, 0);
  return std::chrono::seconds(seconds);
}

std::chrono::milliseconds LongestWait(const ReplyLimits& limits) {
  return TimeoutSpan(limits) + LineTime(limits);
}

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::Complete:
      return "complete";
    case Ending::TimedOut:
      return "timed out";
    case Ending::LineGone:
      return "line gone";
    case Ending::Cancelled:
      return "cancelled";
    case Ending::Interrupted:
      return "interrupted";
    case Ending::NotSent:
      return "not sent";
    case Ending::OutOfStep:
      return "out of step";
  }
  return "unknown";
}

Reply Probe(Link* link, LineControl* control, std::string_view probe, const ReplyLimits& limits) {
  if (link == nullptr || !link->IsOpen()) {
    return Reply{};
  }
  return Exchange(*link, control, limits, nullptr).Probe(probe);
}

Ending SendKeptSetBacks(Link* link, LineControl* control) {
  if (link == nullptr || !link->IsOpen() || control == nullptr) {
    return Ending::NotSent;
  }
  return Exchange(*link, control, kProbeReply, nullptr).KeptSetBacks();
}

Reply Transact(Link* link, LineControl* control, std::string_view command, const ReplyLimits& limits,
               const ReplyShape* shape) {
  if (link == nullptr || !link->IsOpen()) {
    if (control != nullptr && control->gone) {
      control->lineGone = true;  // the operation meets a line that is gone
    }
    return Reply{};
  }
  return Exchange(*link, control, limits, shape).Run(command);
}

std::string EscapeBytes(std::string_view bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  const std::size_t shown = std::min(limit, bytes.size());
  text.reserve(shown + 8);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    switch (byte) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          text += "\\x";
          text += kHex[byte >> 4];
          text += kHex[byte & 0xF];
        } else {
          text += static_cast<char>(byte);
        }
    }
  }
  if (shown < bytes.size()) {
    text += "...";
  }
  return text;
}

}  // namespace vorel2
