// The command exchange against a pseudo-terminal whose other end a thread of
// this test plays.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "device/exchange.h"
#include "device/serial_port.h"
#include "device/text_buffer.h"

namespace vorel2 {
namespace {

using Clock = std::chrono::steady_clock;

// Each test gets a fresh pseudo-terminal pair: port_ holds the slave end that Exchange drives, and
// peer_ plays the instrument on master_. A test starts at most one peer, since assigning to a
// std::thread that is still joinable ends the process.
class PtyExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    termios tio{};
    tcgetattr(slave, &tio);
    // Without raw mode the terminal layer would echo, translate CR to newline and hold input back
    // until a line is complete, so neither side would see the bytes the other sent.
    cfmakeraw(&tio);
    // With both values at 0 a read returns at once with whatever is there, so any waiting has to
    // come from the exchange itself.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &tio);
    port_.fd = slave;
  }
  void TearDown() override {
    // Join before closing: the peer may still be reading or writing master_, and destroying a
    // joinable std::thread terminates the process.
    if (peer_.joinable()) {
      peer_.join();
    }
    port_.Close();
    if (master_ >= 0) {
      close(master_);
    }
  }

  // The instrument's side: read one command up to its CR, then send `reply`.
  void Answer(std::string reply, int delayMs = 0) {
    // The reply is captured by copy because the thread runs on after Answer has returned.
    peer_ = std::thread([this, reply, delayMs] {
      std::string command;
      char c;
      // A read that fails or meets the end also leaves the loop, with the command as far as it
      // came.
      while (read(master_, &c, 1) == 1) {
        command += c;
        if (c == '\r') {
          break;
        }
      }
      // No lock guards this string, so a test may read it only after joining peer_.
      received_ = command;
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      // An empty reply makes a peer that takes the command and stays silent.
      if (!reply.empty()) {
        ASSERT_EQ(write(master_, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
      }
    });
  }

  void Run(const char* command, char* reply, int capacity, int timeout, std::int32_t* elapsed,
           int lineMode) {
    Exchange(&port_, command, static_cast<std::int32_t>(std::strlen(command)), reply, capacity,
             timeout, elapsed, lineMode);
  }

  int master_ = -1;
  SerialPort port_;
  std::thread peer_;
  std::string received_;
};

TEST_F(PtyExchange, OneLineWithItsCrAndNothingAfterIt) {
  Answer("OK00,ABC\rOK00,late\r");
  char reply[50];
  // The filler shows that the zeros checked below were written by the exchange and were not there
  // before.
  std::memset(reply, 'x', sizeof reply);
  // No real duration is negative, so -5 serves throughout these tests as the mark of an elapsed
  // time that was never written.
  std::int32_t elapsed = -5;
  Run("RPR\r", reply, sizeof reply, 1, &elapsed, 1);
  // The join makes received_ readable here, and TearDown then finds nothing left to join.
  peer_.join();
  EXPECT_EQ(received_, "RPR\r");
  EXPECT_EQ(std::string(reply), "OK00,ABC\r");
  for (std::size_t i = std::strlen(reply); i < sizeof reply; ++i) {
    ASSERT_EQ(reply[i], '\0') << "byte " << i;
  }
  EXPECT_GE(elapsed, 0);
  EXPECT_LT(elapsed, 1000);
}

TEST_F(PtyExchange, LineModeTwoCollectsBothLines) {
  Answer("OK00,1\rOK00,2\r");
  char reply[100] = {};
  std::int32_t elapsed = -5;
  Run("MES,1\r", reply, sizeof reply, 1, &elapsed, 2);
  EXPECT_EQ(std::string(reply), "OK00,1\rOK00,2\r");
  EXPECT_GE(elapsed, 0);
}

// The second CR never comes, so the exchange ends by its time-out. The line that did arrive stays
// in the buffer, and even a time-out of 0 must leave it time to arrive.
TEST_F(PtyExchange, LineModeTwoWithOneLineTimesOutAndLeavesElapsedAlone) {
  Answer("OK00,1\r");
  char reply[100] = {};
  std::int32_t elapsed = -5;
  Run("MES,1\r", reply, sizeof reply, 0, &elapsed, 2);
  EXPECT_EQ(std::string(reply), "OK00,1\r");
  EXPECT_EQ(elapsed, -5);
}

TEST_F(PtyExchange, ReplyIsCutToCapacityLessOne) {
  Answer("OK00,123456789\r");
  char reply[8];
  std::memset(reply, 'x', sizeof reply);
  std::int32_t elapsed = -5;
  Run("X\r", reply, sizeof reply, 1, &elapsed, 1);
  // Eight bytes hold seven characters and the NUL: "OK00,12". Comparing all eight includes the
  // terminator.
  EXPECT_EQ(std::string(reply, 8), std::string("OK00,12\0", 8));
  EXPECT_GE(elapsed, 0);  // the CR still ended the exchange
}

TEST_F(PtyExchange, SilentPeerTimesOutWithinTheWholeSecondRule) {
  Answer("");
  char reply[50];
  std::memset(reply, 'x', sizeof reply);
  std::int32_t elapsed = -5;
  const auto start = Clock::now();
  // std::clock counts processor time, not wall time, so a wait of over a second that sleeps costs
  // next to nothing while a polling loop would show up.
  const std::clock_t cpuStart = std::clock();
  Run("TYP\r", reply, sizeof reply, 1, &elapsed, 1);
  const auto waited = Clock::now() - start;
  const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(waited, std::chrono::milliseconds(2100));
  EXPECT_EQ(elapsed, -5);
  EXPECT_EQ(reply[0], '\0');
  EXPECT_EQ(reply[49], '\0');
  EXPECT_LT(cpuSeconds, 0.2);  // waits on readiness instead of spinning
}

TEST_F(PtyExchange, NegativeTimeOutReturnsRightAfterTheWrite) {
  // The peer answers after 200 ms and the call must be back within 150 ms, so it cannot have
  // waited for the reply. The peer then writes to a port that is still open, because TearDown
  // joins it first.
  Answer("OK00\r", 200);
  char reply[50] = {};
  const auto start = Clock::now();
  Run("TYP\r", reply, sizeof reply, -1, nullptr, 1);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(reply[0], '\0');
}

TEST_F(PtyExchange, HangUpEndsTheWaitAtOnce) {
  // Answer does not fit here, because this peer has to close its own end after an unfinished
  // reply.
  peer_ = std::thread([this] {
    char c;
    while (read(master_, &c, 1) == 1 && c != '\r') {
    }
    ASSERT_EQ(write(master_, "OK", 2), 2);
    // The pause separates the two characters from the hang-up, giving the exchange time to collect
    // them first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(master_);
    // Tells TearDown that the descriptor is already closed; closing the number again could hit an
    // unrelated file.
    master_ = -1;
  });
  char reply[50] = {};
  const auto start = Clock::now();
  Run("MES,1\r", reply, sizeof reply, 5, nullptr, 1);
  // The time-out is 5 s, so returning within one second shows that the hang-up ended the wait.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(std::string(reply), "OK");
}

TEST_F(PtyExchange, PendingInputIsDiscardedBeforeTheCommand) {
  ASSERT_EQ(write(master_, "OK00,stale\r", 11), 11);
  // Gives the stale line time to reach the port's input queue, so that it is really pending when
  // the exchange starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Answer("OK00,fresh\r");
  char reply[50] = {};
  Run("RPR\r", reply, sizeof reply, 1, nullptr, 1);
  EXPECT_EQ(std::string(reply), "OK00,fresh\r");
}

// Unlike a silent exchange on an open port, which zeroes the buffer, these calls must leave all
// eight filler bytes as they were.
TEST(Exchange, NoPortOrClosedPortLeavesTheBufferAsPrepared) {
  char reply[8];
  std::memset(reply, 'x', sizeof reply);
  std::int32_t elapsed = -5;
  Exchange(nullptr, "TYP\r", 4, reply, sizeof reply, 1, &elapsed, 1);
  SerialPort closed;
  Exchange(&closed, "TYP\r", 4, reply, sizeof reply, 1, &elapsed, 1);
  EXPECT_EQ(std::string(reply, sizeof reply), std::string(8, 'x'));
  EXPECT_EQ(elapsed, -5);
}

// A leading slash decides: such a path is kept as it is, and a name without one gets "/dev/" in
// front even if it contains a slash, as "pts/3" does.
TEST(DevicePath, BareNamesLiveUnderDev) {
  EXPECT_EQ(DevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(DevicePath("pts/3"), "/dev/pts/3");
  EXPECT_EQ(DevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(DevicePath("/tmp/ttyV0"), "/tmp/ttyV0");
  EXPECT_EQ(DevicePath("/tmp/dev/x"), "/tmp/dev/x");
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3XY-if00-port0";
  EXPECT_EQ(DevicePath(byId), byId);
}

struct CutCase {
  std::string text;
  std::size_t expected;
};

class TextBufferCut : public ::testing::TestWithParam<CutCase> {};

// Eight bytes leave room for seven and the NUL. "abcdef" plus a two-byte character is eight bytes
// long; cutting at seven would leave half of that character, so it is dropped whole and six bytes
// remain. Expected sizes count bytes, not characters.
TEST_P(TextBufferCut, KeepsWholeCharacters) {
  char buffer[8];
  SetText(buffer, GetParam().text);
  EXPECT_EQ(GetText(buffer).size(), GetParam().expected);
  EXPECT_EQ(buffer[7], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextBufferCut,
    ::testing::Values(CutCase{"abc", 3}, CutCase{"abcdefg", 7}, CutCase{"abcdefgh", 7},
                      CutCase{"abcdef\xC3\xA9", 6},          // two-byte character over the edge
                      CutCase{"abcde\xC3\xA9", 7},           // ends exactly at the edge
                      CutCase{"abcd\xE2\x82\xAC!", 7},       // three-byte character fits
                      CutCase{"abcde\xE2\x82\xAC", 5},       // three-byte character over the edge
                      CutCase{std::string("ab\0cd", 5), 2}));  // a NUL ends the text

}  // namespace
}  // namespace vorel2
