#include "device/transaction.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "device/utf8_text.h"

namespace vorel2 {
namespace {

using Clock = std::chrono::steady_clock;

// The reply may arrive until more than `timeoutSeconds` whole wall-clock
// seconds have passed since the second in which the wait began. That instant
// is taken from the wall clock once and then followed on the monotonic clock,
// so a clock step during the wait neither cuts it short nor stretches it.
Clock::time_point ReplyDeadline(std::int32_t timeoutSeconds) {
  const auto wall = std::chrono::system_clock::now();
  const auto monotonic = Clock::now();
  const auto startSecond = std::chrono::floor<std::chrono::seconds>(wall);
  const auto end = startSecond + std::chrono::seconds(static_cast<std::int64_t>(timeoutSeconds) + 1);
  return monotonic + std::chrono::duration_cast<Clock::duration>(end - wall);
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The piece of a read buffer that a thread keeps between exchanges.
std::vector<char>& ReadBuffer() {
  thread_local std::vector<char> buffer(kReadChunk);
  return buffer;
}

class Exchange {
 public:
  Exchange(Link& link, LineControl* control, const ReplySpec& spec)
      : link_(link), control_(control), spec_(spec) {}

  Reply Run(std::string_view command) {
    Reply reply;
    if (control_ != nullptr && control_->closing.load()) {
      reply.ending = Ending::Cancelled;
      return Note(reply, command);
    }
    if (control_ != nullptr && control_->replyOutstanding) {
      Drain();
      if (control_->closing.load()) {
        reply.ending = Ending::Cancelled;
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
    start_ = Clock::now();
    link_.DiscardInput();  // a late answer to an earlier command is not this one's reply
    if (!link_.Write(command)) {
      return Note(reply, command);  // NotSent
    }
    Log(TrafficEvent::Direction::Sent, command, 0.0, Ending::Complete);
    reply.ending = Collect(reply.text);
    if (reply.ending == Ending::Complete) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
      reply.elapsedMs = static_cast<std::int32_t>(ms.count());
    }
    Log(TrafficEvent::Direction::Received, reply.text, MillisecondsSince(start_), reply.ending);
    return Note(reply, command);
  }

 private:
  // Throws input away until the line has been quiet for kDrainQuiet, for at
  // most kDrainLimit; ends early when the line closes or goes.
  void Drain() {
    const auto limit = Clock::now() + kDrainLimit;
    auto quietSince = Clock::now();
    std::vector<char>& chunk = ReadBuffer();
    while (!control_->closing.load()) {
      const auto now = Clock::now();
      if (now - quietSince >= kDrainQuiet || now >= limit) {
        break;
      }
      std::size_t got = 0;
      const LinkRead read = link_.Read(chunk.data(), chunk.size(), kWaitSlice, got);
      if (read == LinkRead::Gone) {
        break;
      }
      if (read == LinkRead::Bytes) {
        quietSince = Clock::now();
      }
    }
    control_->replyOutstanding = false;
  }

  // The reply as it arrives; when the room ran out, a character that the cut
  // fell into is left out whole.
  Ending Collect(std::string& text) {
    bool cut = false;
    const Ending ending = Receive(text, cut);
    if (cut) {
      text.resize(text.size() - Utf8TornBytes(text));
    }
    return ending;
  }

  Ending Receive(std::string& text, bool& cut) {
    const std::size_t room = spec_.capacity > 0 ? static_cast<std::size_t>(spec_.capacity) - 1 : 0;
    const int wanted = spec_.lines == 1 ? 1 : 2;
    int lines = 0;
    const auto deadline = ReplyDeadline(spec_.timeoutSeconds);
    auto nextCheck = Clock::now() + kWaitSlice;  // Run looked before the write
    std::vector<char>& chunk = ReadBuffer();

    while (lines < wanted) {
      const auto now = Clock::now();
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
                                 std::chrono::milliseconds(kWaitSlice));
      std::size_t got = 0;
      switch (link_.Read(chunk.data(), chunk.size(), wait, got)) {
        case LinkRead::Idle:
          continue;
        case LinkRead::Gone:
          return Ending::LineGone;
        case LinkRead::Bytes:
          break;
      }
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
      if (reply.ending != Ending::NotSent) {
        control_->replyOutstanding = reply.ending == Ending::TimedOut ||
                                     reply.ending == Ending::Cancelled ||
                                     reply.ending == Ending::Interrupted;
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
  const ReplySpec& spec_;
  Clock::time_point start_;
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

Reply Transact(Link* link, LineControl* control, std::string_view command, const ReplySpec& spec) {
  if (link == nullptr || !link->IsOpen()) {
    return Reply{};
  }
  return Exchange(*link, control, spec).Run(command);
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
