#include "waveform/helper_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace vorel2 {

// The helper: its thread waits for a job, runs it and says it is done. Made
// once and never destroyed, so that the thread, blocked in its wait, never
// meets a destroyed object while the process ends.
struct Helper {
  explicit Helper(pid_t owner) : pid(owner) {}

  const pid_t pid;  // of the process whose thread this is
  std::mutex lock;
  std::condition_variable wake;  // a job was handed over
  std::condition_variable done;  // the job ran
  std::function<void()> job;
  std::exception_ptr failure;
  bool taken = false;    // from the hand-over until the HelperJob waited
  bool finished = false;

  void Loop() {
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
      wake.wait(guard, [this] { return static_cast<bool>(job); });
      std::function<void()> work = std::move(job);
      job = nullptr;
      guard.unlock();
      std::exception_ptr thrown;
      try {
        work();
      } catch (...) {
        thrown = std::current_exception();
      }
      work = nullptr;  // what the job held goes before its caller goes on
      guard.lock();
      failure = thrown;
      finished = true;
      done.notify_all();
    }
  }
};

namespace {

// The process's helper: none yet, being started, ready (in `helper`), or not
// to be had (its thread could not start). A helper of another process (the
// parent of a fork, whose thread the child does not have) counts as none; its
// object is left alone, as its lock may have been held when the fork came.
enum : int { kNone, kStarting, kReady, kUnavailable };
std::atomic<int> state{kNone};
std::atomic<Helper*> helper{nullptr};
std::atomic<pid_t> unavailableIn{0};

Helper* TheHelper() {
  const pid_t self = ::getpid();
  int seen = state.load(std::memory_order_acquire);
  if (seen == kReady) {
    Helper* ready = helper.load(std::memory_order_acquire);
    if (ready->pid == self) {
      return ready;
    }
    // Forked: start this process's own.
    if (!state.compare_exchange_strong(seen, kStarting, std::memory_order_acq_rel)) {
      return nullptr;
    }
  } else if (seen == kUnavailable) {
    if (unavailableIn.load() == self) {
      return nullptr;
    }
    if (!state.compare_exchange_strong(seen, kStarting, std::memory_order_acq_rel)) {
      return nullptr;
    }
  } else if (seen == kNone) {
    if (!state.compare_exchange_strong(seen, kStarting, std::memory_order_acq_rel)) {
      return nullptr;  // another thread starts it; this job runs here
    }
  } else {
    return nullptr;  // being started
  }
  auto* made = new Helper(self);
  // The helper takes no signal sent to the process: each goes to a thread of
  // the program, where its handler can end the wait of the operation (see
  // Link::ReadOrWake). Faults of the helper's own still reach it. The thread
  // starts with the mask of the one that makes it.
  sigset_t blocked;
  sigset_t previous;
  sigfillset(&blocked);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) {
    sigdelset(&blocked, fault);
  }
  pthread_sigmask(SIG_SETMASK, &blocked, &previous);
  bool started = true;
  try {
    std::thread([made] { made->Loop(); }).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) {
    delete made;
    unavailableIn = self;
    state.store(kUnavailable, std::memory_order_release);
    return nullptr;
  }
  helper.store(made, std::memory_order_release);
  state.store(kReady, std::memory_order_release);
  return made;
}

}  // namespace

HelperJob::HelperJob(std::function<void()> job, bool worthIt) : job_(std::move(job)) {
  if (!worthIt) {
    return;
  }
  Helper* const candidate = TheHelper();
  if (candidate == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> guard(candidate->lock);
  if (candidate->taken) {
    return;  // busy with another operation's job
  }
  candidate->taken = true;
  candidate->finished = false;
  candidate->failure = nullptr;
  candidate->job = std::move(job_);
  job_ = nullptr;
  helper_ = candidate;
  candidate->wake.notify_one();
}

HelperJob::~HelperJob() {
  try {
    Wait();
  } catch (...) {
    // Only Wait reports what the job threw.
  }
}

void HelperJob::Wait() {
  if (waited_) {
    return;
  }
  waited_ = true;
  if (helper_ == nullptr) {
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    if (job) {
      job();
    }
    return;
  }
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> guard(helper_->lock);
    if (helper_->job) {
      // The helper has not begun it (its thread was not scheduled yet): the
      // job is taken back and runs here, rather than waiting for that thread.
      std::function<void()> job = std::move(helper_->job);
      helper_->job = nullptr;
      helper_->taken = false;
      helper_ = nullptr;
      guard.unlock();
      job();
      return;
    }
    helper_->done.wait(guard, [this] { return helper_->finished; });
    failure = std::exchange(helper_->failure, nullptr);
    helper_->finished = false;
    helper_->taken = false;
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace vorel2
