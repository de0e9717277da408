#include "device/link.h"

#include <cerrno>
#include <cstring>

#include "device/serial_port.h"
#include "device/socket_link.h"

namespace vorel2 {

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
