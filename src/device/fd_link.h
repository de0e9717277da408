#pragma once
// A link over one file descriptor: the serial line and the TCP connection
// wait for input with poll and read what is there in large pieces.

#include <mutex>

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

 private:
  // Both reads: polls the line and, when given, the wake's descriptor.
  LinkRead Await(char* buffer, std::size_t room, std::chrono::milliseconds wait, std::size_t& got,
                 const WakeSignal* wake);
};

}  // namespace vorel2
