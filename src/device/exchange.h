#pragma once
// The command exchange in its buffer form: one command written, one or two
// CR-terminated reply lines collected into a caller's zero-filled buffer. A
// thin layer over the transaction path (transaction.h), which the operations
// use directly.

#include <cstdint>
#include <cstring>

#include "device/transaction.h"

namespace vorel2 {

// Writes `command` as it is (the caller includes the CR) and collects the
// reply into `reply`, which is zero-filled first and receives at most
// `capacity` - 1 bytes, CRs included, so that it always stays NUL-terminated.
// `lineMode` 1 collects one line, any other value two. `elapsedMs`, when
// given, receives the duration of a completed exchange in milliseconds, write
// included; it is left alone when the exchange does not complete.
//
// No link, a closed link or a short write leave `reply` untouched. The
// time-out rule is that of Transact.
void Exchange(Link* port, const char* command, std::int32_t commandLength, char* reply,
              std::int32_t capacity, std::int32_t timeoutSeconds, std::int32_t* elapsedMs,
              std::int32_t lineMode);

}  // namespace vorel2
