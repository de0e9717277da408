#include "device/serial_port.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vorel2 {
namespace {

// 115200 baud, 8 data bits, no parity, one stop bit, no flow control, and a
// line that passes every byte through untouched: no CR/NL translation, no
// XON/XOFF, no break or parity marking, no echo, no signals. A read returns at
// once with what is waiting (VMIN = VTIME = 0); the exchange waits with poll.
void ApplyLineSettings(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    return;  // not a terminal: the probe decides whether anything answers
  }
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &tio);
}

// USB serial adapters hold received bytes for up to 16 ms unless asked not
// to; over the hundreds of exchanges of a long measurement that adds up.
// Lines that know no such setting (a pseudo-terminal) are used as they are.
void RequestLowLatency(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
}

}  // namespace

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock);
  const int opened = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) {
    return false;
  }
  // One program per instrument: a second one would interleave its commands
  // with ours. flock is what cooperating programs (pyserial's exclusive mode
  // among them) check; TIOCEXCL makes the kernel refuse further opens.
  if (flock(opened, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    ::close(opened);
    errno = saved;
    return false;
  }
  ioctl(opened, TIOCEXCL);
  fcntl(opened, F_SETFL, 0);  // blocking from here on; poll does the waiting
  fd = opened;
  path_ = path;
  ApplyLineSettings(fd);
  RequestLowLatency(fd);
  return true;
}

void SerialPort::Close() {
  if (CloseInherited()) {
    return;  // a child of fork() leaves the parent's line locked and exclusive
  }
  std::lock_guard<std::mutex> guard(lock);
  if (fd == -1) {
    return;
  }
  // The kernel keeps TIOCEXCL while any descriptor of the line stays open
  // (another program may hold one), so it is released explicitly.
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
  ::close(fd);
  fd = -1;
}

void SerialPort::DiscardInput() {
  if (fd != -1) {
    tcflush(fd, TCIFLUSH);
  }
}

std::string DevicePath(const std::string& name) {
  if (!name.empty() && name.front() == '/') {
    return name;
  }
  if (name.find("/dev/") != std::string::npos) {
    return name;
  }
  return "/dev/" + name;
}

}  // namespace vorel2
