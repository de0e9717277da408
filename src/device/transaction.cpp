#include "device/transaction.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "device/utf8_text.h"

namespace vorel2 {
namespace {

// How much of a line is kept while lines are looked at for an awaited answer.
constexpr std::size_t kKeptLineStart = 256;

std::string_view TrimLeadingBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}

std::string_view TrimBlanksOf(std::string_view text) {
  text = TrimLeadingBlanks(text);
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? text.substr(text.size()) : text.substr(0, last + 1);
}

using Clock = std::chrono::steady_clock;

// The reply may arrive until more than `timeoutSeconds` whole wall-clock
// seconds have passed since the second in which the wait began. That instant
// is taken from the wall clock once and then followed on the monotonic clock,
// so a clock step during the wait neither cuts it short nor stretches it.
Clock::time_point ReplyDeadline(const Link& link, std::int32_t timeoutSeconds) {
  const auto wall = std::chrono::system_clock::now();
  const auto monotonic = link.Now();
  const auto startSecond = std::chrono::floor<std::chrono::seconds>(wall);
  const auto end = startSecond + std::chrono::seconds(static_cast<std::int64_t>(timeoutSeconds) + 1);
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

class Exchange {
 public:
  Exchange(Link& link, LineControl* control, const ReplyLimits& limits)
      : link_(link), control_(control), limits_(limits) {}

  Reply Run(std::string_view command) {
    Reply reply;
    if (control_ != nullptr && control_->closing.load()) {
      reply.ending = Ending::Cancelled;
      return Note(reply, command);
    }
    if (control_ != nullptr && control_->owedLines > 0 && !control_->interrupted &&
        !control_->cancelled) {
      const Ending resync = Resynchronise();
      if (resync != Ending::Complete) {
        reply.ending = resync;
        return Note(reply, command);
      }
    }
    // Once the operation was interrupted or cancelled, only what puts the
    // instrument back goes out.
    if (control_ != nullptr && (control_->interrupted || control_->cancelled) &&
        !control_->restoring) {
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
    start_ = link_.Now();
    link_.DiscardInput();  // a late answer to an earlier command is not this one's reply
    if (!link_.Write(command)) {
      return Note(reply, command);  // NotSent
    }
    Log(TrafficEvent::Direction::Sent, command, 0.0, Ending::Complete);
    int lines = 0;
    reply.ending = Collect(reply.text, lines);
    const auto end = link_.Now();
    if (reply.ending == Ending::Complete) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start_);
      reply.elapsedMs = static_cast<std::int32_t>(ms.count());
    }
    Log(TrafficEvent::Direction::Received, reply.text, MillisecondsBetween(start_, end), reply.ending);
    Owe(reply.ending, lines, command);
    return Note(reply, command);
  }

  // The probe of a new connection. An instrument may still be sending a reply
  // to a program before this one: when bytes come while the line is listened
  // to briefly, they are read and thrown away until the line falls quiet (for
  // as long as every line looks like a reply, a status "OK" or "ER" first,
  // within a limit). Then the probe is exchanged like any command.
  Reply Probe(std::string_view probe) {
    link_.DiscardInput();
    std::vector<char>& chunk = ReadBuffer();
    std::size_t got = 0;
    const LinkRead first = link_.Read(chunk.data(), chunk.size(), kStaleListen, got);
    if (first == LinkRead::Bytes) {
      const std::string_view start(chunk.data(), got);
      const Ending quiet = AwaitLine([](std::string_view) { return false; }, 0, kStaleQuiet,
                                     kStaleReplyLimit, true, start);
      if (quiet != Ending::TimedOut) {
        Reply reply;
        reply.ending = quiet == Ending::Complete ? Ending::TimedOut : quiet;
        return Note(reply, probe);
      }
      if (!staleWasReplyLike_) {
        Reply reply;
        reply.ending = Ending::TimedOut;
        return Note(reply, probe);
      }
    }
    if (control_ != nullptr) {
      control_->owedLines = 0;
      control_->owedIdentifier = false;
      control_->owedBytes = 0;
    }
    return Run(probe);
  }

  // Notes the lines a reply still owes when its exchange ended without them
  // (timed out, cancelled, interrupted): the instrument may send them later.
  void Owe(Ending ending, int linesReceived, std::string_view command) {
    if (control_ == nullptr) {
      return;
    }
    if (ending == Ending::LineGone) {
      control_->owedLines = 0;
      return;
    }
    if (ending == Ending::TimedOut || ending == Ending::Cancelled || ending == Ending::Interrupted) {
      const int wanted = limits_.lines == 1 ? 1 : 2;
      control_->owedLines += wanted - linesReceived;
      control_->owedIdentifier |= command.substr(0, 3) == "RPR";
      control_->owedBytes += static_cast<std::size_t>(std::max(limits_.capacity, 0));
    }
  }

  // Puts the line back in step after replies that did not come in time: asks
  // for something whose answer is recognised (the identifier once it is
  // known, else the probe) and throws away every line before that answer.
  // The owed lines may still be on their way: the wait for them lasts as long
  // as bytes keep coming, and gives up after the owed command's own time-out
  // without a byte (they will not come), within a limit of the owed bytes at
  // the line's rate. Complete when done (or given up); otherwise the ending
  // that stopped it, and the line stays out of step.
  Ending Resynchronise() {
    const bool known = !control_->identifierLine.empty();
    const std::string probe = known ? "RPR\r" : "TYP\r";
    const std::string answer = known ? control_->identifierLine : "OK00";
    // The identifier's line is matched whole, and is taken at once unless a
    // late answer to the identifier query itself is owed; the probe's answer,
    // which looks like any acknowledgement, only after the owed lines.
    const auto isAnswer = [&answer, known](std::string_view line) {
      return known ? TrimBlanksOf(line) == answer : line.find(answer) != std::string_view::npos;
    };
    const int skip = known && !control_->owedIdentifier ? 0 : control_->owedLines;
    const auto begin = link_.Now();
    if (!link_.Write(probe)) {
      return Ending::NotSent;
    }
    Log(TrafficEvent::Direction::Sent, probe, 0.0, Ending::Complete);
    const auto rate = static_cast<std::size_t>(kLineBytesPerSecond);
    const auto limit = std::chrono::seconds(static_cast<std::int64_t>(control_->owedBytes / rate) + 1);
    const Ending ending = AwaitLine(isAnswer, skip, kOwedReplyQuiet, limit, false, {});
    Log(TrafficEvent::Direction::Received, ending == Ending::Complete ? answer : std::string_view(),
        MillisecondsBetween(begin, link_.Now()), ending);
    if (ending == Ending::Complete || ending == Ending::TimedOut) {
      control_->owedLines = 0;
      control_->owedIdentifier = false;
      control_->owedBytes = 0;
      return Ending::Complete;  // in step, or nothing more is coming
    }
    return ending;
  }

  // Reads lines until `isAnswer` takes one, after at least `skip` other
  // lines; `start` holds bytes already read. Ends TimedOut after `quiet`
  // without a byte or after `limit` on the whole; with `replyLike`, also as
  // soon as a line does not start like a reply (staleWasReplyLike_ false).
  template <typename IsAnswer>
  Ending AwaitLine(const IsAnswer& isAnswer, int skip, std::chrono::milliseconds quiet,
                   std::chrono::seconds limit, bool replyLike, std::string_view start) {
    std::vector<char>& chunk = ReadBuffer();
    std::string line;
    int seen = 0;
    auto deadline = link_.Now() + quiet;
    const auto end = link_.Now() + limit;
    auto nextCheck = link_.Now() + kWaitSlice;
    staleWasReplyLike_ = true;
    // A line starts with a status; the first line may also be the rest of a
    // reply that began before the wait did, which in a long reply is a list
    // of numbers.
    bool firstLine = true;
    const auto looksLikeReply = [&firstLine](std::string_view text) {
      const std::string_view status = TrimLeadingBlanks(text);
      if (status.size() < 2 || status.substr(0, 2) == "OK" || status.substr(0, 2) == "ER") {
        return true;
      }
      return firstLine && text.find_first_not_of("0123456789.,;+-eE ") == std::string_view::npos;
    };
    // Takes bytes; true when the awaited line came or a line was not a reply.
    bool done = false;
    Ending result = Ending::Complete;
    const auto take = [&](std::string_view bytes) {
      for (const char c : bytes) {
        if (c != kCR) {
          if (line.size() < kKeptLineStart) {  // only a line's start matters
            line += c;
          }
          continue;
        }
        if (seen >= skip && isAnswer(line)) {
          done = true;  // what follows belongs to no command
          return;
        }
        if (replyLike && !looksLikeReply(line)) {
          staleWasReplyLike_ = false;
          result = Ending::TimedOut;
          done = true;
          return;
        }
        ++seen;
        line.clear();
        firstLine = false;
      }
      if (replyLike && !looksLikeReply(line)) {
        staleWasReplyLike_ = false;
        result = Ending::TimedOut;
        done = true;
      }
    };
    const auto began = link_.Now();
    bool noticed = false;
    take(start);
    while (!done) {
      std::size_t got = 0;
      const Ending waited = NextBytes(std::min(deadline, end), nextCheck, chunk, got);
      if (waited != Ending::Complete) {
        return waited;
      }
      const auto now = link_.Now();
      deadline = now + quiet;  // bytes came: the quiet time starts again
      take(std::string_view(chunk.data(), got));
      // The earlier reply is still coming: say why the command waits.
      if (!done && !noticed && now - began >= kDrainNoticeAfter) {
        noticed = true;
        if (control_ != nullptr && control_->hooks != nullptr) {
          control_->hooks->Notice(kDrainNotice);
        }
      }
    }
    return result;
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
  Ending Collect(std::string& text, int& lines) {
    bool cut = false;
    const Ending ending = Receive(text, lines, cut);
    if (cut) {
      text.resize(text.size() - Utf8TornBytes(text));
    }
    return ending;
  }

  Ending Receive(std::string& text, int& lines, bool& cut) {
    const std::size_t room = limits_.capacity > 0 ? static_cast<std::size_t>(limits_.capacity) - 1 : 0;
    const int wanted = limits_.lines == 1 ? 1 : 2;
    auto deadline = ReplyDeadline(link_, limits_.timeoutSeconds);
    // However long the bytes keep coming, the reply ends by then.
    const auto bound = deadline + LineTime(limits_);
    auto nextCheck = link_.Now() + kWaitSlice;  // Run looked before the write
    std::vector<char>& chunk = ReadBuffer();

    while (lines < wanted) {
      std::size_t got = 0;
      const Ending waited = NextBytes(deadline, nextCheck, chunk, got);
      if (waited != Ending::Complete) {
        return waited;
      }
      // Bytes came: the time-out starts again from them.
      deadline = std::min(bound, std::max(deadline, ReplyDeadline(link_, limits_.timeoutSeconds)));
      // Bytes are kept up to the CR that completes the reply; anything behind
      // it belongs to no command. Bytes beyond the room are dropped while the
      // CR is awaited.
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
        if (cr != nullptr) {
          ++lines;
        }
        i = end;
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
      const std::string_view line = reply.Line();
      notes.push_back(ExchangeNote{std::string(command.substr(0, command.find(kCR))), reply.ending,
                                   std::string(line.substr(0, Utf8Prefix(line, kNotedReplyBytes)))});
    }
    return reply;
  }

  Link& link_;
  LineControl* control_;
  const ReplyLimits& limits_;
  Clock::time_point start_;
  bool staleWasReplyLike_ = true;
};

}  // namespace

void LineControl::BeginOperation(OperationHooks* operationHooks) {
  hooks = operationHooks;
  interrupted = false;
  cancelled = false;
  lineGone = false;
  notes.clear();
  replyWatcher = nullptr;
  // A cancel asked for while no operation ran is not this operation's.
  cancelRequested = false;
}

std::chrono::milliseconds LineTime(const ReplyLimits& limits) {
  const std::int64_t bytes = std::max<std::int32_t>(limits.capacity, 0);
  return std::chrono::milliseconds((bytes * 1000 + kLineBytesPerSecond - 1) / kLineBytesPerSecond);
}

std::chrono::milliseconds LongestWait(const ReplyLimits& limits) {
  const std::int64_t seconds = std::max<std::int64_t>(std::int64_t{limits.timeoutSeconds} + 1, 0);
  return std::chrono::seconds(seconds) + LineTime(limits);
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
  }
  return "unknown";
}

Reply Probe(Link* link, LineControl* control, std::string_view probe, const ReplyLimits& limits) {
  if (link == nullptr || !link->IsOpen()) {
    return Reply{};
  }
  return Exchange(*link, control, limits).Probe(probe);
}

Reply Transact(Link* link, LineControl* control, std::string_view command, const ReplyLimits& limits) {
  if (link == nullptr || !link->IsOpen()) {
    if (control != nullptr && control->gone) {
      control->lineGone = true;  // the operation meets a line that is gone
    }
    return Reply{};
  }
  return Exchange(*link, control, limits).Run(command);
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
