#pragma once
// A raw TCP byte stream to a serial server (ser2net's raw mode, or any
// program that passes the instrument's bytes through unchanged), named
// "socket://host:port" as pyserial names it.

#include <string>

#include "device/fd_link.h"

namespace vorel2 {

class SocketLink : public FdLink {
 public:
  SocketLink() = default;
  ~SocketLink() override;

  // Connects to "socket://host:port" (a host name, an IPv4 address or an IPv6
  // address in brackets; a port from 1 to 65535) within `timeoutMs`. On
  // failure returns false with `failure` set; the link stays closed.
  bool Open(const std::string& name, int timeoutMs, LinkFailure& failure);

  // As FdLink's, but a closed connection fails the write without SIGPIPE.
  bool Write(std::string_view bytes) override;
  void Close() override;
  void DiscardInput() override;
  std::string Name() const override { return name_; }

 private:
  std::string name_;
};

// How long Connect waits for a TCP connection to be accepted.
inline constexpr int kSocketConnectTimeoutMs = 5000;

}  // namespace vorel2
