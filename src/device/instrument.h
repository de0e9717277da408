#pragma once
// The instrument: one device behind one link, and the state the host keeps of it.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

#include "device/link.h"
#include "device/result.h"
#include "device/transaction.h"
#include "protocol/commands.h"

namespace vorel2 {

inline constexpr const char* kLibraryVersion = "1.0.0.10";

// The longest identifier the instrument keeps of a "RPR" reply, in bytes.
inline constexpr std::size_t kKeptIdentifierBytes = 29;

// How many times the process, or a process it descends from since this
// module was loaded, was forked: a child of fork() sees one more than its
// parent did when it forked (counted by a pthread_atfork handler), which tells
// an object made before the fork without asking the system for the process id
// at every operation.
std::uint64_t ForkCount();

class Instrument {
 public:
  // The measurement mode last selected or read by the host; -1 when none is
  // known (after construction and after every Connect). The spot measurement
  // chooses its command and parser by it.
  std::int32_t measureMode = -1;
  // The sensor selection ("MAB") last selected or read by the host: 0 inner,
  // 1 outer, 2 both; -1 when none is known. A spot measurement checks the
  // sensor letter of its reply against it when known.
  std::int32_t sensorPosition = -1;
  // Identifier last read with "RPR", cut to kKeptIdentifierBytes at a
  // character boundary; empty before the first.
  std::string identifier;
  // The line, from Connect until Disconnect or destruction.
  std::unique_ptr<Link> link;
  // Held for the whole of each operation, all its commands, so that the
  // commands of two threads never interleave on one instrument.
  std::timed_mutex operationLock;
  // Cancel and close requests from other threads, and the running
  // operation's hooks.
  LineControl control;
  // Scales the time-out of every reply the instrument's commands wait for
  // (Scaled); kOwnTimeouts keeps each reply's own time-out in whole seconds,
  // as the compatible face has them. Set by the caller around an operation,
  // with the operation lock held (or by a single-threaded caller).
  double replyTimeScale = kOwnTimeouts;

  Instrument() = default;
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;
  ~Instrument() = default;  // the link closes its descriptor and releases the line

  // Opens the link (a bare name is looked up under /dev/, "socket://host:port"
  // connects over TCP) and probes with "TYP"; true when the instrument
  // answered "OK00". A null path returns false and changes nothing. On an
  // open failure the system's reason is left in `lastFailure`.
  bool Connect(const char* path);
  // The two steps of Connect. OpenLine: false when `path` is null (nothing
  // changes) or the link cannot be opened (why in `lastFailure`). ProbeLine,
  // on the line OpenLine opened: false, and the line closed, unless the
  // instrument answered "OK00".
  bool OpenLine(const char* path);
  bool ProbeLine();
  // Ends a wait of an operation running in another thread at once, waits for
  // that operation to return, then closes the link (the operation closes it
  // as it ends, so that it returns to its caller with the line closed).
  // Called on the running operation's own thread (from a signal handler, a
  // progress callback or a log handler it calls), it ends that operation's
  // waits and returns at once; the link closes as the operation returns. In a
  // child of fork() it only closes the inherited descriptor (see Inherited).
  bool Disconnect();
  // False also once the line hung up (see LineControl::gone), after
  // Disconnect, and in a child of fork().
  bool IsOpen() const { return !Inherited() && open_.load() && !control.gone.load(); }

  // Whether this object was made by another process: a child of fork() holds
  // a copy whose line, operation lock and running operation are its
  // parent's. Every operation refuses (OperationRefused) and Disconnect only
  // closes the child's descriptor, leaving the parent's line as it is.
  bool Inherited() const { return ForkCount() != forks_; }

  // One command and its reply through the transaction path, its time-out
  // scaled by replyTimeScale (a time-out given as a span stays as it is).
  Reply Transact(std::string_view command, const ReplyLimits& limits,
                 const ReplyShape* shape = nullptr) {
    if (replyTimeScale != kOwnTimeouts) {
      return vorel2::Transact(link.get(), &control, command, Scaled(limits, replyTimeScale), shape);
    }
    return vorel2::Transact(link.get(), &control, command, limits, shape);
  }

  // A built command and its reply, under the command's own limits.
  Reply Transact(const vorel2::Command& command, const ReplyShape* shape = nullptr) {
    return Transact(command.text, command.limits, shape);
  }
  // Sends `command`; true when its reply came whole and acknowledged (an
  // acknowledgement whose line did not end is not one: what came may be the
  // start of another answer).
  bool Acknowledges(const vorel2::Command& command) { return Transact(command).Status().Ok(); }

  // Uses `opened` as the line from now on, without a probe (for a link the
  // caller opened itself, such as a transcript in memory).
  void Attach(std::unique_ptr<Link> opened) {
    link = std::move(opened);
    measureMode = -1;
    sensorPosition = -1;
    open_ = link != nullptr && link->IsOpen();
  }

  // Why the last Connect could not open the link.
  LinkFailure lastFailure;

 private:
  friend class Operation;

  // Closes the link; with the operation lock held (or from the operation).
  void CloseLink();
  // Closes the link when it hung up while no exchange watched it (between
  // operations): the first operation that finds it so fails as on a hang-up.
  // Gives what the look at the line found.
  Link::Look CloseIfHungUp();

  std::atomic<bool> open_{false};
  const std::uint64_t forks_ = ForkCount();
  // The thread that runs an operation (holds the operation lock); none between operations.
  std::atomic<std::thread::id> owner_{};
  // Disconnect asked on the running operation's own thread: close as it ends.
  std::atomic<bool> closeAfter_{false};
};

// Reads the identifier with "RPR" (also kept, cut, in `identifier`). Fails
// when the instrument refused (the message says why only for a line that
// answered out of step), and for a reply that cannot be read: cut off before
// its CR, or not "OK00," and the identifier (a stray "OK00").
Result<std::string> ReadIdentifier(Instrument& device);

// Thrown by Operation when the operation cannot run at all: its own thread
// already runs one on the device (a callback of that operation asked for
// another), or the device belongs to the parent of this process (fork()).
struct OperationRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kReenteredMessage =
    "an operation of this device is already running on this thread (this call came from its "
    "progress callback, a signal handler or a log handler): call it once that operation returned";
inline constexpr const char* kInheritedMessage =
    "this device was connected by the parent of this process before fork(): a child process "
    "cannot use it, connect one of its own";

// Thrown by Operation when an interrupt ends its wait for the operation lock.
struct OperationInterrupted : std::exception {
  const char* what() const noexcept override {
    return "interrupted while waiting for another thread's operation";
  }
};

// One operation on a device: holds its operation lock for the whole
// operation and lets the hooks watch its waits. Operations called without
// one (single-threaded C++ callers) run unguarded.
//
// Waiting for the lock, while another thread's operation runs, is a wait like
// any other: when the hooks report an interrupt the constructor throws
// OperationInterrupted, and nothing of the operation is sent. An operation
// that cannot run (see OperationRefused) throws that before any wait.
// A link that hung up since the last operation is closed first (the
// operation then fails as on a hang-up), and a link that Disconnect asked to
// close is closed as the operation ends, before the lock is let go.
class Operation {
 public:
  Operation(Instrument& device, OperationHooks* hooks);
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  bool Interrupted() const { return device_.control.interrupted; }
  bool Cancelled() const { return device_.control.cancelled; }
  bool LineGone() const { return device_.control.lineGone; }

 private:
  Instrument& device_;
  std::unique_lock<std::timed_mutex> guard_;
};

}  // namespace vorel2
