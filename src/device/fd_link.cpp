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
  got = 0;
  if (fd == -1) {
    return LinkRead::Gone;
  }
  pollfd pfd{fd, POLLIN, 0};
  const auto ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 60000));
  const int ready = ::poll(&pfd, 1, ms);
  if (ready < 0) {
    return errno == EINTR ? LinkRead::Idle : LinkRead::Gone;
  }
  if (ready == 0) {
    return LinkRead::Idle;
  }
  if ((pfd.revents & POLLIN) == 0) {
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

bool FdLink::HungUp() const {
  if (fd == -1) {
    return false;
  }
  // POLLRDHUP: a TCP peer that closed its side; POLLHUP: a terminal whose
  // other end or device is gone.
  pollfd pfd{fd, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0;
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
