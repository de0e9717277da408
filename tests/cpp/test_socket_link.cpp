// The TCP link against a listening socket of this test.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "device/instrument.h"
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

// A wait of ReadOrWake ends for input, for a wake from another thread and for
// a signal handled by the waiting thread, long before its time is up.
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An open connection and the server's end of it.
struct Connected {
  Listener listener;
  SocketLink link;
  int peer = -1;

  Connected() {
    LinkFailure failure;
    EXPECT_TRUE(link.Open(listener.Name(), 2000, failure)) << failure.reason;
    peer = listener.Accept();
  }
  ~Connected() { close(peer); }
  Connected(const Connected&) = delete;
  Connected& operator=(const Connected&) = delete;
};

void Handled(int) {}

struct WakeCase {
  const char* label;
  // Done from another thread 50 ms into the wait, given the waiting thread.
  std::function<void(Connected&, const WakeSignal&, pthread_t)> event;
  LinkRead expected;
};

class WaitEnds : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WaitEnds, LongBeforeItsTime) {
  // A handler installed without SA_RESTART, as Python installs its own.
  struct sigaction handler {};
  struct sigaction previous {};
  handler.sa_handler = Handled;
  sigemptyset(&handler.sa_mask);
  sigaction(SIGUSR2, &handler, &previous);
  Connected c;
  WakeSignal wake;
  const pthread_t self = pthread_self();
  std::thread other([&] {
    std::this_thread::sleep_for(milliseconds(50));
    GetParam().event(c, wake, self);
  });
  char buffer[16];
  std::size_t got = 0;
  const auto start = Clock::now();
  EXPECT_EQ(c.link.ReadOrWake(buffer, sizeof buffer, milliseconds(5000), got, wake), GetParam().expected);
  EXPECT_LT(Clock::now() - start, milliseconds(2500));
  other.join();
  sigaction(SIGUSR2, &previous, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    SocketLink, WaitEnds,
    ::testing::Values(
        WakeCase{"Input", [](Connected& c, const WakeSignal&, pthread_t) { EXPECT_EQ(write(c.peer, "OK00\r", 5), 5); },
                 LinkRead::Bytes},
        WakeCase{"Wake", [](Connected&, const WakeSignal& wake, pthread_t) { wake.Wake(); }, LinkRead::Idle},
        WakeCase{"SignalToTheWaitingThread",
                 [](Connected&, const WakeSignal&, pthread_t waiting) { pthread_kill(waiting, SIGUSR2); },
                 LinkRead::Idle}),
    [](const ::testing::TestParamInfo<WakeCase>& param) { return std::string(param.param.label); });

TEST(SocketLink, AWakeBeforeTheWaitEndsThatWaitOnly) {
  Connected c;
  WakeSignal wake;
  wake.Wake();
  wake.Wake();  // two wakes are taken as one
  char buffer[16];
  std::size_t got = 0;
  auto start = Clock::now();
  EXPECT_EQ(c.link.ReadOrWake(buffer, sizeof buffer, milliseconds(5000), got, wake), LinkRead::Idle);
  EXPECT_LT(Clock::now() - start, milliseconds(2500));
  start = Clock::now();
  EXPECT_EQ(c.link.ReadOrWake(buffer, sizeof buffer, milliseconds(200), got, wake), LinkRead::Idle);
  EXPECT_GE(Clock::now() - start, milliseconds(150));  // waited its time: the wake was taken
  // Input that came with the wake is read by the next wait.
  wake.Wake();
  ASSERT_EQ(write(c.peer, "OK00\r", 5), 5);
  EXPECT_EQ(c.link.ReadOrWake(buffer, sizeof buffer, milliseconds(5000), got, wake), LinkRead::Idle);
  EXPECT_EQ(c.link.ReadOrWake(buffer, sizeof buffer, milliseconds(5000), got, wake), LinkRead::Bytes);
  EXPECT_EQ(std::string(buffer, got), "OK00\r");
}

// A cancel or a close from another thread ends an exchange waiting on a real
// line at once, not at the end of a slice of its wait (kSignalSlice).
struct StopCase {
  const char* label;
  std::function<void(Instrument&)> stop;
};

class StopFromAnotherThread : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopFromAnotherThread, EndsTheWaitAtOnce) {
  Listener listener;
  auto link = std::make_unique<SocketLink>();
  LinkFailure failure;
  ASSERT_TRUE(link->Open(listener.Name(), 2000, failure)) << failure.reason;
  const int peer = listener.Accept();
  Instrument device;
  device.Attach(std::move(link));
  std::thread other;
  Reply reply;
  const auto start = Clock::now();
  {
    Operation operation(device, nullptr);
    other = std::thread([&] {
      std::this_thread::sleep_for(milliseconds(50));
      GetParam().stop(device);
    });
    reply = device.Transact("MES,1\r", ReplyLimits{50, 5});
  }
  const auto took = Clock::now() - start;
  other.join();
  EXPECT_EQ(reply.ending, Ending::Cancelled);
  EXPECT_LT(took, kSignalSlice / 2);
  close(peer);
}

INSTANTIATE_TEST_SUITE_P(
    SocketLink, StopFromAnotherThread,
    ::testing::Values(StopCase{"Cancel", [](Instrument& device) { device.control.cancelRequested = true; }},
                      StopCase{"Disconnect", [](Instrument& device) { device.Disconnect(); }}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.label); });

// The look at the line at an operation's start: what waits, nothing, or a hang-up.
TEST(SocketLink, LookAtLineTellsInputQuietAndHangUp) {
  Connected connected;
  EXPECT_EQ(connected.link.LookAtLine(), Link::Look::Quiet);
  ASSERT_EQ(write(connected.peer, "OK00\r", 5), 5);
  const auto deadline = Clock::now() + milliseconds(2000);
  while (connected.link.LookAtLine() == Link::Look::Quiet && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(connected.link.LookAtLine(), Link::Look::Input);
  close(connected.peer);
  connected.peer = -1;
  while (connected.link.LookAtLine() != Link::Look::HungUp && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(connected.link.LookAtLine(), Link::Look::HungUp);
  EXPECT_TRUE(connected.link.HungUp());
}

// An operation's first exchange takes the look made at the operation's start
// for its own only when that look found the line quiet: a line waiting there
// (a late answer, a line from nowhere) is still read before the command goes
// out, and the line is put back in step first (the probe "TYP" before the command).
class FirstExchange : public ::testing::TestWithParam<bool> {};

TEST_P(FirstExchange, SeesALineWaitingAtTheOperationsStart) {
  const bool stray = GetParam();
  Listener listener;
  auto link = std::make_unique<SocketLink>();
  LinkFailure failure;
  ASSERT_TRUE(link->Open(listener.Name(), 2000, failure)) << failure.reason;
  const int peer = listener.Accept();
  Instrument device;
  device.Attach(std::move(link));
  if (stray) {
    ASSERT_EQ(write(peer, "OK00,12\r", 8), 8);
    std::this_thread::sleep_for(milliseconds(50));  // it waits on the line
  }
  std::string received;
  std::thread instrument([&] {  // answers each command with "OK00"
    char buffer[64];
    const auto until = Clock::now() + milliseconds(1500);
    while (Clock::now() < until) {
      pollfd pfd{peer, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) {
        continue;
      }
      const ssize_t got = read(peer, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      for (ssize_t i = 0; i < got; ++i) {
        received += buffer[i];
        if (buffer[i] == '\r' && write(peer, "OK00\r", 5) != 5) {
          return;
        }
      }
    }
  });
  Reply reply;
  {
    Operation operation(device, nullptr);
    reply = device.Transact("TYP\r", ReplyLimits{50, 1});
  }
  instrument.join();
  close(peer);
  EXPECT_TRUE(reply.Complete()) << reply.problem;
  EXPECT_EQ(reply.text, "OK00\r");
  EXPECT_EQ(received, stray ? "TYP\rTYP\r" : "TYP\r");
}

INSTANTIATE_TEST_SUITE_P(SocketLink, FirstExchange, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "LineWaiting" : "Quiet");
                         });

}  // namespace
}  // namespace vorel2
