#pragma once
// Why an operation failed, worked out once from what its exchanges met: the
// kind of failure, the command it happened to, the instrument's status and a
// detail, with the operation's last exchanges.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/transaction.h"

namespace vorel2 {

enum class FailureKind : std::uint8_t {
  NotConnected,  // the line is not open
  LineGone,      // the line hung up or failed during the operation
  Cancelled,     // cancelled from another thread, or the line was closed
  Interrupted,   // the calling program was interrupted while a command waited
  NotSent,       // a command could not be sent (`detail`: how its exchange ended)
  TimedOut,      // no answer to `command` within its time-out
  OutOfStep,     // a line that answers another command, or an earlier reply that did not end
  Refused,       // the instrument answered `status` ("ER10"; "OK04" alone: nothing to report)
  Unreadable,    // every reply had a status, yet the answer could not be read
};

const char* FailureKindName(FailureKind kind);

struct Failure {
  FailureKind kind = FailureKind::Unreadable;
  std::string command;  // the command it happened to, without its CR; empty when none
  std::string status;   // Refused: the instrument's status
  std::string detail;   // what the operation said of it (its message), or how an exchange ended
  std::string message;  // what the operation said of it, as it said it (may be empty)
  std::string reply;    // the start of the reply to `command`
  std::vector<ExchangeNote> exchanges;  // the operation's last exchanges, oldest first
};

// What the failed operation left to judge by.
struct FailedOperation {
  bool cancelled = false;
  bool lineGone = false;
  bool connected = true;
  std::string_view message;  // the operation's message (its error text), may be empty
  const std::vector<ExchangeNote>* exchanges = nullptr;
};

// The failure of an operation that did not succeed. The exchange that failed
// is the last one not answered with a status that lets the operation go on:
// the exchanges after it are its clean-up (a display mode set back, a sensor
// restored). A cancel and a line gone come first, whatever the exchanges met.
Failure FailureOf(const FailedOperation& operation);

}  // namespace vorel2
