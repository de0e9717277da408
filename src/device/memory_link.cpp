/*
 * Plays a transcript against a simulated clock. Write compares a command with the next step and
 * queues that step's reply; Read hands out the queue and advances the clock only when an open line
 * has nothing to give. A wrong command is recorded, not refused.
 */
#include "device/memory_link.h"

#include <algorithm>
#include <cstring>

#include "device/transaction.h"

namespace vorel2 {

MemoryLink::MemoryLink(std::vector<TranscriptStep> steps, std::string name)
    : steps_(std::move(steps)), name_(std::move(name)) {}

bool MemoryLink::Write(std::string_view bytes) {
  if (!open_ || hungUp_) {
    return false;
  }
  written_.emplace_back(bytes);
  if (next_ >= steps_.size()) {
    mismatches_.push_back("nothing more expected, got '" + EscapeBytes(bytes) + "'");
    return true;  // an instrument that does not know the command stays silent
  }
  // The step is used up even on a mismatch and its reply still queued, so one wrong command does
  // not shift the later ones.
  const TranscriptStep& step = steps_[next_++];
  if (step.command != bytes) {
    mismatches_.push_back("expected '" + EscapeBytes(step.command) + "', got '" +
                          EscapeBytes(bytes) + "'");
  }
  input_ += step.reply;
  hungUp_ = step.then == TranscriptStep::Then::HangUp;
  return true;
}

LinkRead MemoryLink::Read(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                          std::size_t& got) {
  got = 0;
  input_ += inFlight_;
  inFlight_.clear();
  if (!input_.empty()) {
    got = std::min(room, input_.size());
    std::memcpy(buffer, input_.data(), got);
    input_.erase(0, got);
    return LinkRead::Bytes;
  }
  // Checked after the input, so the reply of a HangUp step is still read before Gone.
  if (hungUp_ || !open_) {
    return LinkRead::Gone;
  }
  now_ += wait;
  return LinkRead::Idle;
}

std::vector<std::string> MemoryLink::Unused() const {
  std::vector<std::string> unused;
  for (std::size_t i = next_; i < steps_.size(); ++i) {
    unused.push_back(EscapeBytes(steps_[i].command));
  }
  return unused;
}

}  // namespace vorel2
