#pragma once
// Running a device operation from Python: the interpreter lock is released
// for the whole of the operation, the device's operation lock is held for it,
// Ctrl-C ends a wait, and the traffic goes to the logger "vorel2.traffic".

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <pybind11/pybind11.h>

#include "device/ktvorel2.h"

namespace vorel2::bind {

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

 private:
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

// Runs `body` (which talks to the instrument and touches no Python object)
// with the interpreter lock released and the device's operation lock held.
template <typename Body>
auto RunOperation(ktVorel2& device, Body&& body, pybind11::object progress = pybind11::none())
    -> decltype(body()) {
  PythonHooks hooks(std::move(progress));
  std::optional<decltype(body())> result;
  std::exception_ptr failure;
  {
    pybind11::gil_scoped_release release;
    try {
      Operation operation(device, &hooks);
      result.emplace(body());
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
