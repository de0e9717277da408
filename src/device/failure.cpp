#include "device/failure.h"

#include "device/instrument.h"
#include "device/result.h"

#include "protocol/reply_shapes.h"
#include "protocol/reply_status.h"

namespace vorel2 {
namespace {

std::string_view TrimmedReply(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  // With " OK04\r" first is 1 and the last kept index is 4, so 4 - 1 + 1 = 4 characters remain.
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first status ("OK00", "ER10") anywhere in `reply`; empty when none.
std::string_view FirstStatus(std::string_view reply) {
  // The sum on the left avoids an unsigned subtraction that would wrap for a reply shorter than a
  // status.
  for (std::size_t i = 0; i + kStatusLength <= reply.size(); ++i) {
    const std::string_view two = reply.substr(i, 2);
    if ((two == "OK" || two == "ER") && IsDigit(reply[i + 2]) && IsDigit(reply[i + 3])) {
      return reply.substr(i, kStatusLength);
    }
  }
  return {};
}

}  // namespace

const char* FailureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::NotConnected:
      return "not connected";
    case FailureKind::LineGone:
      return "line gone";
    case FailureKind::Cancelled:
      return "cancelled";
    case FailureKind::Interrupted:
      return "interrupted";
    case FailureKind::NotSent:
      return "not sent";
    case FailureKind::TimedOut:
      return "timed out";
    case FailureKind::OutOfStep:
      return "out of step";
    case FailureKind::Refused:
      return "refused";
    case FailureKind::Unreadable:
      return "unreadable";
  }
  // Reached only by a value outside the enumerators.
  return "unreadable";
}

Failure FailureOf(const FailedOperation& operation) {
  static const std::vector<ExchangeNote> kNone;
  const std::vector<ExchangeNote>& notes =
      operation.exchanges != nullptr ? *operation.exchanges : kNone;
  Failure failure;
  failure.exchanges = notes;
  failure.detail = std::string(operation.message);
  failure.message = failure.detail;
  if (operation.cancelled) {
    failure.kind = FailureKind::Cancelled;
    return failure;
  }
  if (operation.lineGone || !operation.connected) {
    failure.kind = operation.lineGone ? FailureKind::LineGone : FailureKind::NotConnected;
    return failure;
  }
  for (auto note = notes.rbegin(); note != notes.rend(); ++note) {
    failure.command = note->command;
    failure.reply = note->reply;
    switch (note->ending) {
      case Ending::Complete:
        break;
      case Ending::TimedOut:
        failure.kind = FailureKind::TimedOut;
        return failure;
      case Ending::OutOfStep:
        failure.kind = FailureKind::OutOfStep;
        return failure;
      case Ending::Interrupted:
        failure.kind = FailureKind::Interrupted;
        return failure;
      case Ending::LineGone:
      case Ending::Cancelled:
      case Ending::NotSent:
        failure.kind = FailureKind::NotSent;
        failure.detail = EndingName(note->ending);
        return failure;
    }
    const std::string_view status = FirstStatus(note->reply);
    if (status.empty()) {
      break;  // a reply without a status: unreadable
    }
    // An error status refuses; "OK04" with nothing after it is a measurement
    // with nothing to report (outside the measurement range).
    if (status[0] == 'E' ||
        (status == kOutOfRangeStatus && TrimmedReply(note->reply) == kOutOfRangeStatus)) {
      failure.kind = FailureKind::Refused;
      failure.status = std::string(status);
      return failure;
    }
  }
  // Every reply had a status, yet the operation failed: the culprit is the
  // last reply that is more than a bare acknowledgement (the clean-up after it
  // only acknowledges).
  failure.kind = FailureKind::Unreadable;
  failure.command.clear();
  failure.reply.clear();
  for (auto note = notes.rbegin(); note != notes.rend(); ++note) {
    if (note->ending == Ending::Complete && TrimmedReply(note->reply) != kAcknowledgement) {
      failure.command = note->command;
      failure.reply = note->reply;
      return failure;
    }
  }
  if (!notes.empty()) {
    failure.command = notes.back().command;
    failure.reply = notes.back().reply;
  }
  return failure;
}

Failure FailureNow(const Instrument& device, std::string message) {
  const LineControl& control = device.control;
  bool writeFailed = false;
  for (const ExchangeNote& note : control.notes) {
    writeFailed = writeFailed || (note.ending == Ending::NotSent && device.IsOpen());
  }
  FailedOperation failed;
  failed.cancelled = control.cancelled;
  failed.lineGone = control.lineGone || writeFailed;
  failed.connected = device.IsOpen();
  failed.message = message;
  failed.exchanges = &control.notes;
  return FailureOf(failed);
}

}  // namespace vorel2
