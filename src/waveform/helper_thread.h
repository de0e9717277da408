#pragma once
// A second thread for the host's own work on a long capture: reading the
// second half of the samples, the flicker spectrum beside the weighting.
// Once the reply is in, the line is quiet and a second processor is usually
// idle. The thread is started once per process and kept, with its transform
// workspace, so that a job costs a hand-over and no thread start. It takes one
// job at a time: while another operation's job runs there, a job runs on its
// caller's thread instead, so devices in several threads never wait for each
// other here. A process made by fork starts a helper of its own.

#include <cstddef>
#include <exception>
#include <functional>

namespace vorel2 {

// Work of at least this many samples is worth the hand-over to the helper;
// smaller work runs on the caller's thread.
inline constexpr std::size_t kHelperWorthSamples = std::size_t{1} << 14;

// Starts `job` on the helper thread when the helper is free; otherwise the job
// runs in Wait, on the caller's thread, and so does a job the helper has not
// begun by then. Either way it has run once Wait returns, and what it threw
// is thrown there. The destructor waits too (and swallows what the job
// threw), so that a job never outlives what it uses.
class HelperJob {
 public:
  explicit HelperJob(std::function<void()> job, bool worthIt = true);
  ~HelperJob();
  HelperJob(const HelperJob&) = delete;
  HelperJob& operator=(const HelperJob&) = delete;

  void Wait();

  // Whether the job went to the helper thread (for tests; after Wait, whether
  // it ran there).
  bool OnHelper() const { return helper_ != nullptr; }

 private:
  std::function<void()> job_;  // held while the job waits to run here
  struct Helper* helper_ = nullptr;
  bool waited_ = false;
};

}  // namespace vorel2
