#pragma once
// A link over one file descriptor: the serial line and the TCP connection
// wait for input with poll and read what is there in large pieces.

#include <mutex>

#include <sys/types.h>
#include <unistd.h>

#include "device/link.h"

namespace vorel2 {

class FdLink : public Link {
 public:
  int fd = -1;      // the open descriptor; -1 while closed
  std::mutex lock;  // held around opening and closing, and around each single write and read

  bool Write(std::string_view bytes) override;
  LinkRead Read(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                std::size_t& got) override;
  LinkRead ReadOrWake(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                      std::size_t& got, const WakeSignal& wake) override;
  bool IsOpen() const override { return fd != -1; }
  // Looks without waiting: the other end hung up, the device failed or went.
  bool HungUp() const override;
  // The same look, telling also whether input waits.
  Look LookAtLine() const override;

 protected:
  // In a child of fork(): closes the descriptor the child inherited and
  // returns true. Nothing else is touched: the lock may have been held by a
  // thread of the parent, and the line's exclusive use and its flock belong
  // to the open file the parent shares, which stays the parent's. False in
  // the process that opened the link.
  bool CloseInherited();

 private:
  // Both reads: polls the line and, when given, the wake's descriptor.
  LinkRead Await(char* buffer, std::size_t room, std::chrono::milliseconds wait, std::size_t& got,
                 const WakeSignal* wake);
  const pid_t process_ = ::getpid();
};

}  // namespace vorel2
