#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <csignal>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "waveform/helper_thread.h"

namespace vorel2 {
namespace {

// Waits (at most 5 s) until the job has begun; true when it did.
bool Begun(const std::atomic<bool>& begun) {
  for (int tries = 0; tries < 5000 && !begun; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return begun;
}

// Hands a job over and lets it begin before waiting for it: true when it was
// handed over, began, and ran on another thread than the caller's.
bool RunsOnTheHelper() {
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> begun{false};
  HelperJob job([&] {
    ranOn = std::this_thread::get_id();
    begun = true;
  });
  const bool handedOver = job.OnHelper() && Begun(begun);
  job.Wait();
  return handedOver && ranOn != caller;
}

TEST(HelperJob, RunsOnTheHelperWhileTheCallerGoesOn) { EXPECT_TRUE(RunsOnTheHelper()); }

// Once the caller is done with its own part, it does not wait for a helper
// that has not begun the job: either way the job has run once, and only once.
TEST(HelperJob, RunsOnceWhoeverRunsIt) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> runs{0};
    HelperJob job([&runs] { ++runs; });
    job.Wait();
    ASSERT_EQ(runs, 1) << "round " << round;
  }
}

// A signal sent to the process goes to a thread of the program, where its
// handler ends the wait of an operation, never to the helper; the caller's
// own mask is left as it was.
TEST(HelperJob, TheHelperTakesNoSignalOfTheProcess) {
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  std::atomic<bool> begun{false};
  sigset_t helperMask;
  sigemptyset(&helperMask);
  bool onHelper = false;
  for (int attempt = 0; attempt < 100 && !onHelper; ++attempt) {
    begun = false;
    HelperJob job([&] {
      pthread_sigmask(SIG_BLOCK, nullptr, &helperMask);
      begun = true;
    });
    onHelper = job.OnHelper() && Begun(begun);
    job.Wait();
  }
  ASSERT_TRUE(onHelper);
  for (const int blocked : {SIGINT, SIGTERM, SIGUSR1, SIGALRM, SIGCHLD}) {
    EXPECT_TRUE(sigismember(&helperMask, blocked)) << "signal " << blocked;
  }
  EXPECT_FALSE(sigismember(&helperMask, SIGSEGV));  // its own faults still reach it
  sigset_t after;
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
}

TEST(HelperJob, WorkNotWorthTheHandOverRunsOnTheCaller) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  HelperJob job([&ranOn] { ranOn = std::this_thread::get_id(); }, false);
  EXPECT_FALSE(job.OnHelper());
  job.Wait();
  EXPECT_EQ(ranOn, caller);
}

TEST(HelperJob, WaitThrowsWhatTheJobThrew) {
  for (const bool worthIt : {true, false}) {
    HelperJob job([] { throw std::runtime_error("no room"); }, worthIt);
    EXPECT_THROW(job.Wait(), std::runtime_error) << worthIt;
  }
  // The helper takes jobs again afterwards.
  EXPECT_TRUE(RunsOnTheHelper());
}

// While one job holds the helper, another runs on its own caller's thread
// (in Wait), without waiting for the first.
TEST(HelperJob, ABusyHelperLeavesTheJobToItsCaller) {
  std::atomic<bool> release{false};
  HelperJob first([&release] {
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(first.OnHelper());
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  HelperJob second([&ranOn] { ranOn = std::this_thread::get_id(); });
  EXPECT_FALSE(second.OnHelper());
  second.Wait();
  EXPECT_EQ(ranOn, caller);
  release = true;
  first.Wait();
}

TEST(HelperJob, LeavingTheScopeWaitsForTheJob) {
  std::atomic<bool> done{false};
  {
    HelperJob job([&done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      done = true;
    });
  }
  EXPECT_TRUE(done);
  HelperJob throwing([] { throw std::runtime_error("left unasked"); });
  // Its destructor keeps the exception to itself.
}

// A child made by fork has no helper thread of its parent's: it starts its own.
TEST(HelperJob, AForkedChildStartsItsOwnHelper) {
  ASSERT_TRUE(RunsOnTheHelper());  // the parent's helper is running
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    _exit(RunsOnTheHelper() ? 0 : 1);
  }
  int status = 0;
  for (int tries = 0; tries < 500; ++tries) {  // at most 5 s
    if (waitpid(child, &status, WNOHANG) == child) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  FAIL() << "the child's job did not come back";
}

}  // namespace
}  // namespace vorel2
