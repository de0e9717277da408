#include "device/socket_link.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorel2 {
namespace {

constexpr std::string_view kScheme = "socket://";

// Host and port of "socket://host:port"; false when the name has no port.
bool SplitAddress(std::string_view name, std::string& host, std::string& port) {
  std::string_view rest = name.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  rest = rest.substr(0, slash);
  std::size_t colon;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return false;
    }
    host = std::string(rest.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      return false;
    }
    host = std::string(rest.substr(0, colon));
  }
  port = std::string(rest.substr(colon + 1));
  if (host.empty() || port.empty()) {
    return false;
  }
  // 1 to 65535: getaddrinfo keeps only the low 16 bits of a larger number, so
  // a mistyped 70000 would reach port 4464.
  unsigned number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') {
      return false;
    }
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 65535) {
      return false;
    }
  }
  return number != 0;
}

// Connects one address within the time left; the socket stays non-blocking.
int ConnectOne(const addrinfo& address, int timeoutMs, int& error) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      ::close(fd);
      return -1;
    }
    pollfd pfd{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&pfd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      error = ETIMEDOUT;
      ::close(fd);
      return -1;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
      error = ready < 0 ? errno : (soError != 0 ? soError : errno);
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

SocketLink::~SocketLink() { SocketLink::Close(); }

bool SocketLink::Open(const std::string& name, int timeoutMs, LinkFailure& failure) {
  std::lock_guard<std::mutex> guard(lock);
  std::string host;
  std::string port;
  if (!SplitAddress(name, host, port)) {
    failure = {EINVAL, "expected socket://host:port, got " + name};
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (lookup != 0) {
    failure = {lookup == EAI_SYSTEM ? errno : 0, std::string(gai_strerror(lookup)) + " (" + host + ")"};
    return false;
  }
  int error = ECONNREFUSED;
  int opened = -1;
  for (addrinfo* address = found; address != nullptr && opened < 0; address = address->ai_next) {
    opened = ConnectOne(*address, timeoutMs, error);
  }
  ::freeaddrinfo(found);
  if (opened < 0) {
    failure = {error, std::strerror(error)};
    return false;
  }
  // Commands are a few bytes each and wait for their answer: send them at once.
  const int one = 1;
  setsockopt(opened, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(opened, F_SETFL, fcntl(opened, F_GETFL) & ~O_NONBLOCK);
  fd = opened;
  name_ = name;
  return true;
}

bool SocketLink::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> guard(lock);
  if (fd == -1) {
    return false;
  }
  // MSG_NOSIGNAL: on a connection the peer has closed the write fails with
  // EPIPE instead of raising SIGPIPE, which would end a program that keeps
  // the signal's default.
  ssize_t sent;
  do {
    sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

void SocketLink::Close() {
  if (CloseInherited()) {
    return;  // closing a child's copy leaves the parent's connection open
  }
  std::lock_guard<std::mutex> guard(lock);
  if (fd == -1) {
    return;
  }
  ::close(fd);
  fd = -1;
}

void SocketLink::DiscardInput() {
  std::lock_guard<std::mutex> guard(lock);
  if (fd == -1) {
    return;
  }
  char scratch[4096];
  while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace vorel2
