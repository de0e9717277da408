#include "device/exchange.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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

// Milliseconds to wait in poll, rounded up so the deadline is never missed.
int PollTimeout(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    return 0;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 1000 * 60 * 60));
}

bool WriteCommand(SerialPort& port, const char* command, std::int32_t length) {
  std::lock_guard<std::mutex> guard(port.lock);
  ssize_t written;
  do {
    written = ::write(port.fd, command, static_cast<std::size_t>(std::max<std::int32_t>(length, 0)));
  } while (written < 0 && errno == EINTR);
  return written == length;
}

enum class ReadResult { Bytes, NothingYet, LineGone };

ReadResult ReadAvailable(SerialPort& port, char* chunk, std::size_t size, std::size_t& got) {
  std::lock_guard<std::mutex> guard(port.lock);
  const ssize_t n = ::read(port.fd, chunk, size);
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return ReadResult::Bytes;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
    return ReadResult::NothingYet;
  }
  // 0 after readiness means end of file (the peer hung up); EIO is what a
  // terminal reports when its other end or its device is gone.
  return ReadResult::LineGone;
}

}  // namespace

void Exchange(SerialPort* port, const char* command, std::int32_t commandLength, char* reply,
              std::int32_t capacity, std::int32_t timeoutSeconds, std::int32_t* elapsedMs,
              std::int32_t lineMode) {
  if (port == nullptr || port->fd == -1) {
    return;
  }
  const auto start = Clock::now();

  // Only bytes sent after this command may be taken for its reply: a late
  // answer to an earlier, timed-out command is thrown away here.
  tcflush(port->fd, TCIFLUSH);

  if (!WriteCommand(*port, command, commandLength)) {
    return;
  }

  if (capacity > 0) {
    std::fill(reply, reply + capacity, '\0');
  }
  const std::size_t room = capacity > 0 ? static_cast<std::size_t>(capacity) - 1 : 0;
  std::size_t stored = 0;
  const int wantedLines = lineMode == 1 ? 1 : 2;
  int lines = 0;
  const auto deadline = ReplyDeadline(timeoutSeconds);

  char chunk[512];
  while (lines < wantedLines) {
    const int wait = PollTimeout(deadline);
    if (wait == 0 && Clock::now() >= deadline) {
      return;  // time-out: the reply holds what has arrived
    }
    pollfd pfd{port->fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (ready == 0) {
      continue;  // the loop head decides whether the deadline has passed
    }
    if ((pfd.revents & POLLIN) == 0) {
      return;  // POLLHUP, POLLERR or POLLNVAL without data: the line is gone
    }
    std::size_t got = 0;
    switch (ReadAvailable(*port, chunk, sizeof chunk, got)) {
      case ReadResult::NothingYet:
        continue;
      case ReadResult::LineGone:
        return;
      case ReadResult::Bytes:
        break;
    }
    // Bytes are taken one by one up to the CR that completes the reply;
    // anything behind it in this chunk belongs to no command and is dropped.
    // Bytes beyond the buffer's room are dropped while the CR is awaited.
    for (std::size_t i = 0; i < got && lines < wantedLines; ++i) {
      if (stored < room) {
        reply[stored++] = chunk[i];
      }
      if (chunk[i] == kCR) {
        ++lines;
      }
    }
  }

  if (elapsedMs != nullptr) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    *elapsedMs = static_cast<std::int32_t>(ms.count());
  }
}

}  // namespace vorel2
