#include "device/fd_link.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace vorel2 {

bool FdLink::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> guard(lock);
  if (fd == -1) {
    return false;
  }
  ssize_t written;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  // A short write is not retried: the command did not go out as it should.
  return written >= 0 && static_cast<std::size_t>(written) == bytes.size();
}

LinkRead FdLink::Read(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                      std::size_t& got) {
  return Await(buffer, room, wait, got, nullptr);
}

LinkRead FdLink::ReadOrWake(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                            std::size_t& got, const WakeSignal& wake) {
  return Await(buffer, room, wait, got, &wake);
}

LinkRead FdLink::Await(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                       std::size_t& got, const WakeSignal* wake) {
  got = 0;
  if (fd == -1) {
    return LinkRead::Gone;
  }
  // The wait ends for input, for a wake, and for a signal handled by this
  // thread (poll is never restarted after a handler: EINTR).
  const int wakeFd = wake != nullptr ? wake->Fd() : -1;
  if (wake != nullptr && wakeFd == -1) {
    wait = std::min(wait, kUnwakeableSlice);
  }
  pollfd pfd[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};  // a negative descriptor is passed over
  const auto ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 60000));
  const int ready = ::poll(pfd, 2, ms);
  if (ready < 0) {
    return errno == EINTR ? LinkRead::Idle : LinkRead::Gone;
  }
  if (ready == 0) {
    return LinkRead::Idle;
  }
  if ((pfd[1].revents & POLLIN) != 0) {
    wake->Clear();  // the caller looks at what the wake was for; input stays for the next read
    return LinkRead::Idle;
  }
  if ((pfd[0].revents & POLLIN) == 0) {
    return LinkRead::Gone;  // POLLHUP, POLLERR or POLLNVAL without data
  }
  std::lock_guard<std::mutex> guard(lock);
  const ssize_t n = ::read(fd, buffer, room);
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return LinkRead::Bytes;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
    return LinkRead::Idle;
  }
  // 0 after readiness is end of file (the peer hung up); EIO is what a
  // terminal reports when its other end or its device is gone.
  return LinkRead::Gone;
}

bool FdLink::HungUp() const { return LookAtLine() == Look::HungUp; }

Link::Look FdLink::LookAtLine() const {
  if (fd == -1) {
    return Look::Unknown;
  }
  // POLLRDHUP: a TCP peer that closed its side; POLLHUP: a terminal whose
  // other end or device is gone.
  pollfd pfd{fd, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    return Look::Unknown;
  }
  if (ready == 0) {
    return Look::Quiet;
  }
  if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) {
    return Look::HungUp;
  }
  return (pfd.revents & POLLIN) != 0 ? Look::Input : Look::Unknown;
}

bool FdLink::CloseInherited() {
  if (::getpid() == process_) {
    return false;
  }
  if (fd != -1) {
    ::close(fd);
    fd = -1;
  }
  return true;
}

}  // namespace vorel2
