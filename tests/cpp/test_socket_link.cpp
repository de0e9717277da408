// The TCP link against a listening socket of this test.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "device/socket_link.h"

namespace vorel2 {
namespace {

class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::string Name() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  int Accept() const { return accept(fd_, nullptr, nullptr); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A program that leaves SIGPIPE at its default (any C++ program that does not
// ignore it; Python ignores it) would be ended by a write to a connection the
// peer has closed: the link must report the failed write instead.
TEST(SocketLink, WriteAfterThePeerClosedFailsWithoutEndingTheProgram) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  Listener listener;
  SocketLink link;
  LinkFailure failure;
  ASSERT_TRUE(link.Open(listener.Name(), 2000, failure)) << failure.reason;
  close(listener.Accept());

  char buffer[16];
  std::size_t got = 0;
  EXPECT_EQ(link.Read(buffer, sizeof buffer, std::chrono::milliseconds(2000), got), LinkRead::Gone);
  // The first write after the close still goes out (the peer answers it with
  // a reset); a later one finds the connection broken.
  bool failed = false;
  for (int attempt = 0; attempt < 50 && !failed; ++attempt) {
    failed = !link.Write("TYP\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(failed);
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace vorel2
