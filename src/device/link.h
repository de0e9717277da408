#pragma once
// A byte stream to one instrument: a serial line, a TCP connection to a
// serial server, or a scripted stream in memory. The transaction path
// (transaction.h) is the only code that reads and writes through it.

#include <atomic>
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

// Ends a wait of Link::ReadOrWake from another thread at once: a cancel or a
// close asked for while an operation waits for the instrument. One per device;
// an eventfd that Wake makes readable.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Ends the wait going on, or else the next one. Safe from any thread.
  void Wake() const;
  // Takes a wake that came, so that it ends no later wait.
  void Clear() const;
  // The descriptor a wait watches beside the line's; -1 when none could be
  // made, and a wait then looks again every kUnwakeableSlice.
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// How long a wait that cannot be woken (no descriptor for its WakeSignal)
// waits at most before it looks again for what the wake would have told.
inline constexpr std::chrono::milliseconds kUnwakeableSlice{40};

// A request of another thread (close, cancel) that the waiting thread reads:
// setting it wakes the wait of `signal`, so that the request is seen at once.
class WakeFlag {
 public:
  explicit WakeFlag(const WakeSignal& signal) : signal_(signal) {}
  WakeFlag(const WakeFlag&) = delete;
  WakeFlag& operator=(const WakeFlag&) = delete;

  WakeFlag& operator=(bool value) {
    flag_.store(value);
    if (value) {
      signal_.Wake();  // after the store: a woken wait finds the flag set
    }
    return *this;
  }
  bool load() const { return flag_.load(); }
  bool exchange(bool value) { return flag_.exchange(value); }
  operator bool() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
  const WakeSignal& signal_;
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

  // As Read, but the wait also ends, Idle, as soon as `wake` is woken (it is
  // then cleared) or a signal handler runs on the calling thread. A link whose
  // waits take no real time (one in memory) keeps Read's.
  virtual LinkRead ReadOrWake(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                              std::size_t& got, const WakeSignal& wake) {
    static_cast<void>(wake);
    return Read(buffer, room, wait, got);
  }

  // False once closed.
  virtual bool IsOpen() const = 0;

  // Whether the line hung up or failed while nobody read it (looked at
  // between operations, without waiting). False when it cannot tell.
  virtual bool HungUp() const { return false; }

  // What one look at the line without waiting finds between operations: it
  // hung up (as HungUp), input is waiting, nothing at all (Quiet), or it
  // cannot tell (Unknown: the look saw no hang-up, nothing about input).
  enum class Look { Unknown, Quiet, Input, HungUp };
  virtual Look LookAtLine() const { return HungUp() ? Look::HungUp : Look::Unknown; }

  // Releases the line. Safe when closed.
  virtual void Close() = 0;

  // The name the link was opened with, for messages and the traffic log.
  virtual std::string Name() const = 0;

  // The clock waits on this link are measured by: the monotonic clock, or a
  // simulated one for a link in memory (whose waits then take no time).
  virtual std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::now();
  }
  // The wall clock at Now(), by which the whole-second time-outs count their
  // seconds: the system's, or one that a simulated link keeps with its own.
  virtual std::chrono::system_clock::time_point WallNow() const {
    return std::chrono::system_clock::now();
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
