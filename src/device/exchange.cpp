/*
 * Runs one command through Transact without line control and hands its reply over as a NUL-padded
 * buffer.
 */
#include "device/exchange.h"

#include <algorithm>

namespace vorel2 {

void Exchange(Link* port, const char* command, std::int32_t commandLength, char* reply,
              std::int32_t capacity, std::int32_t timeoutSeconds, std::int32_t* elapsedMs,
              std::int32_t lineMode) {
  // A negative length counts as 0; cast directly it would become a huge size.
  const std::string_view text(command, static_cast<std::size_t>(std::max<std::int32_t>(commandLength, 0)));
  const Reply received =
      Transact(port, nullptr, text, ReplyLimits{capacity, timeoutSeconds, lineMode == 1 ? 1 : 2});
  if (received.ending == Ending::NotSent || received.ending == Ending::Cancelled) {
    return;
  }
  // Endings such as a time-out also get here, so the buffer may hold a partial reply.
  if (capacity > 0) {
    std::fill(reply, reply + capacity, '\0');
    std::copy(received.text.begin(), received.text.end(), reply);
  }
  if (received.Complete() && elapsedMs != nullptr) {
    *elapsedMs = received.elapsedMs;
  }
}

}  // namespace vorel2
