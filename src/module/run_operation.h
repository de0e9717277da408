#pragma once
// Running a device operation from Python: the interpreter lock is released
// for the whole of the operation, the device's operation lock is held for it,
// Ctrl-C ends a wait, and the traffic goes to the logger "vorel2.traffic".

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <pybind11/pybind11.h>

#include "device/instrument.h"

namespace vorel2::bind {

// Asks the running operation of `control` to end its wait as cancelled.
void RequestCancel(LineControl& control);

// A request to cancel operations, which any thread may make. Every operation
// runs under one: its own, or the token of the thread's TokenScope (an
// awaiting task's, for all the operations of one call). Cancelled before an
// operation starts, even while it waits for another thread's operation, that
// operation never starts (OperationCancelled); cancelled while it runs, its
// wait ends as on a cancel (and what it changed is put back as after any).
class CancelToken {
 public:
  void Cancel();
  bool Cancelled() const { return cancelled_.load(); }
  // From when an operation under the token holds the device until it lets go.
  void Attach(LineControl& control);
  void Detach();

 private:
  std::mutex lock_;
  std::atomic<bool> cancelled_{false};
  LineControl* running_ = nullptr;
};

// Runs the operations of the calling thread under `token` while it lives.
class TokenScope {
 public:
  explicit TokenScope(std::shared_ptr<CancelToken> token);
  ~TokenScope();
  TokenScope(const TokenScope&) = delete;
  TokenScope& operator=(const TokenScope&) = delete;

 private:
  std::shared_ptr<CancelToken> outer_;
};

// The token of the calling thread's innermost TokenScope, or null.
std::shared_ptr<CancelToken> ScopeToken();

// ReadableText as a Python str. An ASCII text (every reply of numbers) is
// copied once, straight into the str, without a decoding pass.
pybind11::str ReadableStr(std::string_view text);

// Thrown by RunOperation when the operation's token was cancelled before the
// operation began: nothing of it was sent.
struct OperationCancelled : std::runtime_error {
  OperationCancelled() : std::runtime_error("cancelled before it started") {}
};

// The operation a device runs now, for a cancel from any thread: the cancel
// reaches that operation and no other (not one that starts after it).
class RunningOperation {
 public:
  // Cancels the token of the running operation; nothing when none runs.
  void Cancel();
  void Set(std::shared_ptr<CancelToken> token);

 private:
  std::mutex lock_;
  std::shared_ptr<CancelToken> token_;
};

// The hooks of one operation. Made and destroyed with the interpreter lock held;
// the operation calls them from its own thread without it.
class PythonHooks : public OperationHooks {
 public:
  // `progress`: None, or a callable taking (done, total), called on the
  // operation's thread (the caller's) as the operation goes on.
  explicit PythonHooks(pybind11::object progress = pybind11::none());
  ~PythonHooks() override;
  PythonHooks(const PythonHooks&) = delete;
  PythonHooks& operator=(const PythonHooks&) = delete;

  bool Interrupted() override;
  bool TrafficWanted() const override { return traffic_; }
  void Traffic(const TrafficEvent& event) override;
  bool ProgressWanted() const override { return hasProgress_; }
  void Progress(std::size_t done, std::size_t total) override;
  void KeepMatrix(std::string_view identifier, std::string_view link, std::int32_t channel,
                  const std::array<double, 9>& items) override;
  void ForgetMatrix(std::string_view identifier, std::int32_t channel) override;
  // Logged as a warning of the logger "vorel2".
  void Notice(std::string_view text) override;

  // With the interpreter lock held: raises what interrupted the operation
  // (KeyboardInterrupt, or whatever a signal handler raised).
  void RaiseIfInterrupted();

  // The token the operation runs under.
  const std::shared_ptr<CancelToken>& Token() const { return token_; }
  // The operation holds the device from Begin to End (see RunOperation).
  void Begin(LineControl& control, RunningOperation* running);
  void End(RunningOperation* running);

 private:
  std::shared_ptr<CancelToken> token_;
  bool begun_ = false;
  bool mainThread_;
  bool traffic_;
  pybind11::object progress_;
  bool hasProgress_;
  std::chrono::steady_clock::time_point lastProgress_{};
  std::size_t lastDone_ = 0;
  std::size_t lastTotal_ = 0;
  bool reported_ = false;
  // What stopped the operation: a signal handler's exception, or one raised
  // by the progress callable. The wait it happened in ends (once); the
  // operation's own clean-up still runs.
  std::optional<pybind11::error_already_set> interrupt_;
  bool stopWait_ = false;
  // An interrupt taken while the traffic log ran, not yet reported by Interrupted.
  bool unreported_ = false;
};

// Begin and End of the hooks around the part of an operation that holds the device.
class Holding {
 public:
  Holding(PythonHooks& hooks, LineControl& control, RunningOperation* running)
      : hooks_(hooks), running_(running) {
    hooks_.Begin(control, running_);
  }
  ~Holding() { hooks_.End(running_); }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

 private:
  PythonHooks& hooks_;
  RunningOperation* running_;
};

// Runs `body` (which talks to the instrument and touches no Python object)
// with the interpreter lock released and the device's operation lock held.
// `running`, when given, is where a cancel from another thread finds the
// operation. Throws OperationRefused when the operation cannot run (see
// Operation) and OperationCancelled when its token was cancelled first.
template <typename Body>
auto RunOperation(Instrument& device, Body&& body, pybind11::object progress = pybind11::none(),
                  RunningOperation* running = nullptr) -> decltype(body()) {
  PythonHooks hooks(std::move(progress));
  std::optional<decltype(body())> result;
  std::exception_ptr failure;
  {
    pybind11::gil_scoped_release release;
    try {
      if (hooks.Token()->Cancelled()) {
        throw OperationCancelled();
      }
      Operation operation(device, &hooks);
      Holding holding(hooks, device.control, running);
      result.emplace(body());
    } catch (const OperationInterrupted&) {
      // The wait for the device ended by the token is no interrupt.
      failure = hooks.Token()->Cancelled() ? std::make_exception_ptr(OperationCancelled())
                                           : std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  hooks.RaiseIfInterrupted();  // Ctrl-C wins over whatever the operation made of it
  if (failure) {
    std::rethrow_exception(failure);
  }
  return std::move(*result);
}

}  // namespace vorel2::bind
