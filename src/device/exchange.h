#pragma once
// The command exchange: one command written, one or two CR-terminated reply
// lines collected within a time-out in whole seconds.

#include <cstdint>
#include <cstring>

#include "device/serial_port.h"

namespace vorel2 {

constexpr char kCR = '\r';

// Writes `command` as it is (the caller includes the CR) and collects the
// reply into `reply`, which is zero-filled first and receives at most
// `capacity` - 1 bytes, CRs included, so that it always stays NUL-terminated.
// `lineMode` 1 collects one line, any other value two.
//
// Time-out: the reply may take at least `timeoutSeconds` and less than
// `timeoutSeconds` + 1 seconds (the test is whether more than that many whole
// wall-clock seconds have passed); a negative time-out returns right after the
// write. `elapsedMs`, when given, receives the duration of a completed exchange
// in milliseconds, write included; it is left alone when the exchange does not
// complete.
//
// No port, a closed port or a short write leave `reply` untouched. A line that
// hangs up or fails (instrument unplugged) ends the exchange at once with what
// arrived.
void Exchange(SerialPort* port, const char* command, std::int32_t commandLength, char* reply,
              std::int32_t capacity, std::int32_t timeoutSeconds, std::int32_t* elapsedMs,
              std::int32_t lineMode);

// Replies are judged by plain substring search anywhere in the received text.
inline bool ReplyHas(const char* reply, const char* status) {
  return std::strstr(reply, status) != nullptr;
}

}  // namespace vorel2
