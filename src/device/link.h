#pragma once
// A byte stream to one instrument: a serial line, a TCP connection to a
// serial server, or a scripted stream in memory. The transaction path
// (transaction.h) is the only code that reads and writes through it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vorel2 {

// What one read of a link found.
enum class LinkRead {
  Bytes,  // `got` bytes were stored
  Idle,   // nothing arrived within the wait
  Gone,   // the line hung up or failed: nothing more will come
};

class Link {
 public:
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  virtual ~Link() = default;

  // Writes all of `bytes` in one call; false on a short or failed write.
  virtual bool Write(std::string_view bytes) = 0;

  // Throws away whatever input is waiting, so that only bytes sent after the
  // next command can be taken for its reply.
  virtual void DiscardInput() = 0;

  // Waits at most `wait` for input and stores what is there, at most `room`
  // bytes, in `buffer`.
  virtual LinkRead Read(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                        std::size_t& got) = 0;

  // False once closed.
  virtual bool IsOpen() const = 0;

  // Whether the line hung up or failed while nobody read it (looked at
  // between operations, without waiting). False when it cannot tell.
  virtual bool HungUp() const { return false; }

  // Releases the line. Safe when closed.
  virtual void Close() = 0;

  // The name the link was opened with, for messages and the traffic log.
  virtual std::string Name() const = 0;

  // The clock waits on this link are measured by: the monotonic clock, or a
  // simulated one for a link in memory (whose waits then take no time).
  virtual std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::now();
  }
};

// Why a link could not be opened: the system's error number (0 when the cause
// has none, such as an unknown host name) and its text.
struct LinkFailure {
  int error = 0;
  std::string reason;
};

// Opens the link a user's port name stands for: "socket://host:port" a TCP
// connection, anything else a serial device (DevicePath). Null on failure,
// with `failure` describing it.
std::unique_ptr<Link> OpenLink(const std::string& name, LinkFailure& failure);

// True when `name` asks for a TCP connection.
bool IsSocketName(std::string_view name);

}  // namespace vorel2
