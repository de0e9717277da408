#include "device/instrument.h"

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "device/reply_text.h"
#include "device/utf8_text.h"

namespace vorel2 {
namespace {

std::atomic<std::uint64_t> forks{0};

void CountFork() { forks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint64_t ForkCount() {
  // Registered before the first object asks, so before any fork it must see.
  static const bool registered = ::pthread_atfork(nullptr, nullptr, &CountFork) == 0;
  if (!registered) {
    return static_cast<std::uint64_t>(::getpid());  // no handler: the process id tells instead
  }
  return forks.load(std::memory_order_relaxed);
}

bool Instrument::Connect(const char* path) { return OpenLine(path) && ProbeLine(); }

bool Instrument::OpenLine(const char* path) {
  if (path == nullptr) {
    return false;
  }
  measureMode = -1;
  sensorPosition = -1;
  // A second Connect replaces the line instead of leaking it.
  link.reset();
  open_ = false;
  control.gone = false;
  control.identifierLine.clear();
  control.identifierLearned = false;

  link = OpenLink(path, lastFailure);
  if (!link) {
    return false;
  }
  open_ = true;
  return true;
}

bool Instrument::ProbeLine() {
  const vorel2::Command probe = command::Probe();
  if (Probe(link.get(), &control, probe.text, Scaled(probe.limits, replyTimeScale)).Status().acknowledged) {
    return true;
  }
  link.reset();
  open_ = false;
  return false;
}

bool Instrument::Disconnect() {
  if (Inherited()) {
    // The parent's lock may be held by a thread the child does not have, and
    // the parent's line stays its own: only the child's descriptor closes.
    open_ = false;
    link.reset();
    return true;
  }
  if (owner_.load() == std::this_thread::get_id()) {
    // From within the running operation: taking the lock would wait for
    // ourselves. Its waits end now, and it closes the link as it returns.
    open_ = false;
    closeAfter_ = true;
    control.closing = true;
    return true;
  }
  control.closing = true;
  {
    std::lock_guard<std::timed_mutex> guard(operationLock);
    CloseLink();
  }
  control.closing = false;
  return true;
}

void Instrument::CloseLink() {
  link.reset();
  open_ = false;
}

Link::Look Instrument::CloseIfHungUp() {
  if (link == nullptr || !link->IsOpen()) {
    return Link::Look::Unknown;
  }
  const Link::Look look = link->LookAtLine();
  if (look == Link::Look::HungUp) {
    control.gone = true;
    link->Close();  // lets the system give a re-plugged adapter its name back
    return look;
  }
  // Nothing waits on the line: the first exchange need not look again.
  control.quietAtStart = look == Link::Look::Quiet ? link.get() : nullptr;
  control.quietLookAt = link->Now();
  return look;
}

Result<std::string> ReadIdentifier(Instrument& device) {
  const Reply reply = device.Transact(command::Identify());
  const std::string_view received = reply.Text();
  if (!reply.Status().acknowledged) {
    return FailureNow(device, reply.ending == Ending::OutOfStep ? reply.problem : std::string());
  }
  const auto unreadable = [&device](std::string why) -> Result<std::string> {
    return FailureNow(device, std::move(why));
  };
  // A reply cut off before its CR holds only the start of the identifier.
  if (!reply.Complete()) {
    return unreadable(CutOffMessage(reply));
  }
  // "OK00," then the identifier up to the CR; a bare "OK00" answers some
  // other command.
  static constexpr std::string_view kPrefix = "OK00,";
  const std::string_view trimmed = TrimBlanks(received);
  if (trimmed.substr(0, kPrefix.size()) != kPrefix) {
    return unreadable("no identifier in the reply: '" + EscapeBytes(received, 60) + "'");
  }
  std::string_view identifier = trimmed.substr(kPrefix.size());
  if (identifier.find(kCR) == std::string_view::npos) {
    // The line came whole but its CR found no room: the identifier was cut.
    const std::size_t longest = static_cast<std::size_t>(kIdentifierReply.capacity) - 2 - kPrefix.size();
    return unreadable("the identifier is longer than the " + std::to_string(longest) +
                      " characters its reply holds: '" + EscapeBytes(identifier, 60) + "'");
  }
  identifier = identifier.substr(0, identifier.find(kCR));
  // The line by which the exchange is put back in step after a late reply.
  device.control.identifierLine = std::string(TrimBlanks(reply.Line()));
  device.control.identifierLearned = false;
  // A longer identifier is given whole and kept cut to fit.
  const std::string_view kept = identifier.substr(0, identifier.find('\0'));
  device.identifier = std::string(kept.substr(0, Utf8Prefix(kept, kKeptIdentifierBytes)));
  return std::string(identifier);
}

Operation::Operation(Instrument& device, OperationHooks* hooks)
    : device_(device), guard_(device.operationLock, std::defer_lock) {
  // Neither would ever get the lock: it is held by this very thread, or by a
  // thread of the parent process that the child does not have.
  if (device_.Inherited()) {
    throw OperationRefused(kInheritedMessage);
  }
  if (device_.owner_.load() == std::this_thread::get_id()) {
    throw OperationRefused(kReenteredMessage);
  }
  while (!guard_.try_lock_for(kWaitSlice)) {
    if (hooks != nullptr && hooks->Interrupted()) {
      throw OperationInterrupted();
    }
  }
  device_.owner_ = std::this_thread::get_id();
  device_.control.BeginOperation(hooks);
  const Link::Look look = device_.CloseIfHungUp();
  LineControl& control = device_.control;
  // A line out of step is put back in step before the operation decides
  // anything by what the host believes: lines that answered no command
  // there tell that an earlier line may have been taken for an answer it was
  // not, and the mode and sensor believed are asked again.
  if (control.setBacks.empty() && device_.link != nullptr && device_.link->IsOpen() &&
      (look == Link::Look::Input || !control.owed.empty() || control.outOfStep || !control.leftover.empty())) {
    const std::uint64_t strays = control.strays;
    const Ending ending = SendKeptSetBacks(device_.link.get(), &control);
    // A cancel or an interrupt met there is the operation's: it ends at its first exchange.
    control.cancelled |= ending == Ending::Cancelled;
    control.interrupted |= ending == Ending::Interrupted;
    if (control.strays != strays) {
      device_.measureMode = -1;
      device_.sensorPosition = -1;
    }
    control.notes.clear();  // not this operation's exchanges
    control.problem.clear();
  }
  // What an interrupted operation kept from going out is put back first.
  if (!control.setBacks.empty() && device_.link != nullptr) {
    const std::vector<std::string> kept = control.setBacks;
    control.setBackFailed = false;
    const Ending ending = SendKeptSetBacks(device_.link.get(), &control);
    const bool done = ending == Ending::Complete && !control.setBackFailed;
    for (const std::string& command : kept) {
      if (command.rfind("MDS,", 0) == 0) {
        // The mode believed is the one put back, or none when that failed.
        device_.measureMode = done ? std::atoi(command.c_str() + 4) : -1;
      } else if (command.rfind("MAB,", 0) == 0) {
        device_.sensorPosition = done ? std::atoi(command.c_str() + 4) : -1;
      }
    }
    if (!done && control.hooks != nullptr && ending != Ending::Interrupted &&
        ending != Ending::Cancelled) {
      control.hooks->Notice(
          "the settings an interrupted operation changed could not all be put back: the "
          "instrument's mode or sensor may differ from before");
    }
    // The notes of the set-backs are not this operation's exchanges.
    control.notes.clear();
    control.problem.clear();
  }
}

Operation::~Operation() {
  device_.control.hooks = nullptr;
  device_.control.replyWatcher = nullptr;
  // A Disconnect asked meanwhile: the line is closed before the operation
  // returns to its caller, who may open it again at once.
  const bool ownThread = device_.closeAfter_.exchange(false);
  if (ownThread || device_.control.closing.load()) {
    device_.CloseLink();
  }
  if (ownThread) {
    device_.control.closing = false;
  }
  device_.owner_ = std::thread::id();
}

}  // namespace vorel2
