/*
 * Signals wakes through a non-blocking eventfd and turns a port name into an open link. Wake adds
 * to the eventfd's counter and Clear empties it. OpenLink returns a link only after its Open
 * succeeded; otherwise the caller gets null and a filled `failure`.
 */
#include "device/link.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

#include "device/serial_port.h"
#include "device/socket_link.h"

namespace vorel2 {

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
  if (fd_ != -1) {
    ::close(fd_);
  }
}

void WakeSignal::Wake() const {
  if (fd_ == -1) {
    return;
  }
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(fd_, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  // EAGAIN only when the counter is full: the descriptor is readable anyway.
}

void WakeSignal::Clear() const {
  if (fd_ == -1) {
    return;
  }
  // One read resets the counter to zero, so three wakes are cleared at once; with none pending it
  // fails with EAGAIN and the loop ends.
  std::uint64_t count;
  ssize_t taken;
  do {
    taken = ::read(fd_, &count, sizeof count);
  } while (taken < 0 && errno == EINTR);
}

bool IsSocketName(std::string_view name) { return name.rfind("socket://", 0) == 0; }

std::unique_ptr<Link> OpenLink(const std::string& name, LinkFailure& failure) {
  if (IsSocketName(name)) {
    auto link = std::make_unique<SocketLink>();
    if (!link->Open(name, kSocketConnectTimeoutMs, failure)) {
      return nullptr;
    }
    return link;
  }
  auto link = std::make_unique<SerialPort>();
  if (!link->Open(DevicePath(name))) {
    const int error = errno;
    failure = {error, std::strerror(error)};
    return nullptr;
  }
  return link;
}

}  // namespace vorel2
