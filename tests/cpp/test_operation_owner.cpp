// Who may use a device while an operation runs: Disconnect from the
// operation's own thread (a hook of it) ends it without waiting for itself,
// another operation on that thread is refused, a Disconnect from another
// thread has closed the line when the operation returns, and a child of
// fork() refuses everything and leaves its parent's line locked.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "device/instrument.h"
#include "device/serial_port.h"
#include "device/transaction.h"

namespace vorel2 {
namespace {

using Clock = std::chrono::steady_clock;

// A device on the terminal side of a pseudo-terminal whose other side never
// answers: every wait for a reply lasts until its time-out, or until ended.
struct SilentLine {
  int master = -1;
  std::string path;
  Instrument device;

  SilentLine() {
    int slave = -1;
    char name[128] = {};
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    ::close(slave);
    auto port = std::make_unique<SerialPort>();
    EXPECT_TRUE(port->Open(path));
    device.Attach(std::move(port));
  }
  ~SilentLine() {
    device.Disconnect();
    ::close(master);
  }
  SilentLine(const SilentLine&) = delete;
  SilentLine& operator=(const SilentLine&) = delete;
};

constexpr ReplyLimits kLongWait{50, 10};
constexpr auto kBound = std::chrono::milliseconds(500);

// Hooks that call `act` once, when the first command has been sent.
struct ActingHooks : OperationHooks {
  std::function<void()> act;
  bool acted = false;
  bool Interrupted() override { return false; }
  bool TrafficWanted() const override { return true; }
  void Traffic(const TrafficEvent& event) override {
    if (event.direction == TrafficEvent::Direction::Sent && !acted) {
      acted = true;
      act();
    }
  }
};

TEST(OperationOwner, DisconnectFromTheOperationsOwnThreadEndsItAndClosesAsItEnds) {
  SilentLine line;
  ActingHooks hooks;
  bool disconnected = false;
  hooks.act = [&] { disconnected = line.device.Disconnect(); };
  const auto start = Clock::now();
  {
    Operation operation(line.device, &hooks);
    EXPECT_EQ(line.device.Transact("MES,1\r", kLongWait).ending, Ending::Cancelled);
    EXPECT_TRUE(disconnected);
    EXPECT_FALSE(line.device.IsOpen());
    EXPECT_NE(line.device.link, nullptr);  // closed once the operation ends
  }
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(line.device.link, nullptr);
  // The next operation finds the line closed, and no close pending.
  Operation next(line.device, nullptr);
  EXPECT_FALSE(line.device.control.closing.load());
  EXPECT_EQ(line.device.Transact("TYP\r", kCommandReply).ending, Ending::NotSent);
}

TEST(OperationOwner, AnotherOperationOnTheOperationsOwnThreadIsRefused) {
  SilentLine line;
  {
    Operation operation(line.device, nullptr);
    EXPECT_THROW(Operation(line.device, nullptr), OperationRefused);
  }
  // Refused only while the first runs.
  Operation next(line.device, nullptr);
  EXPECT_TRUE(line.device.IsOpen());
}

TEST(OperationOwner, DisconnectFromAnotherThreadHasClosedTheLineWhenTheOperationReturns) {
  for (int round = 0; round < 20; ++round) {
    SilentLine line;
    std::atomic<bool> waiting{false};
    std::thread closer([&] {
      while (!waiting) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      line.device.Disconnect();
    });
    {
      Operation operation(line.device, nullptr);
      waiting = true;
      EXPECT_EQ(line.device.Transact("MES,1\r", kLongWait).ending, Ending::Cancelled);
    }
    // Whatever the closing thread does next, the line is closed now.
    EXPECT_EQ(line.device.link, nullptr) << "round " << round;
    closer.join();
  }
}

TEST(OperationOwner, AChildOfForkRefusesAndLeavesItsParentsLineLockedAndExclusive) {
  SilentLine line;
  // Another thread of the parent runs an operation when the fork comes: the
  // child inherits the lock held by a thread it does not have.
  std::atomic<bool> running{false};
  std::thread waiting([&] {
    Operation operation(line.device, nullptr);
    running = true;
    line.device.Transact("MES,1\r", kLongWait);
  });
  while (!running) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const pid_t child = fork();
  if (child == 0) {
    // The child: 1 when an operation was not refused, 2 when the device
    // claims to be open; closing must not wait.
    int status = 0;
    try {
      Operation operation(line.device, nullptr);
      status = 1;
    } catch (const OperationRefused&) {
    }
    if (line.device.IsOpen()) {
      status = 2;
    }
    line.device.Disconnect();
    _exit(status);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the child's device blocked";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  // The parent's line: still locked against other programs, still exclusive.
  const int other = ::open(line.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other >= 0) {  // root opens an exclusive terminal all the same
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    int exclusive = 0;
    EXPECT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    ::close(other);
  } else {
    EXPECT_EQ(errno, EBUSY);
  }
  line.device.Disconnect();
  waiting.join();
}

}  // namespace
}  // namespace vorel2
