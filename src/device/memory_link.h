#pragma once
// A link in memory that plays an instrument from a transcript: each command
// written must be the next one of the transcript, and its reply becomes the
// input. For tests that run whole operations without a line.

#include <cstddef>
#include <string>
#include <vector>

#include "device/link.h"

namespace vorel2 {

struct TranscriptStep {
  enum class Then { Reply, Silence, HangUp };
  std::string command;  // as written, CR included
  std::string reply;    // bytes sent back at once (may be partial)
  Then then = Then::Reply;  // after the reply: nothing more (Reply, Silence) or hang up
};

class MemoryLink : public Link {
 public:
  explicit MemoryLink(std::vector<TranscriptStep> steps, std::string name = "memory");

  bool Write(std::string_view bytes) override;
  void DiscardInput() override { input_.clear(); }
  LinkRead Read(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                std::size_t& got) override;
  bool IsOpen() const override { return open_; }
  void Close() override { open_ = false; }
  std::string Name() const override { return name_; }
  // Time passes only while a read waits for input that does not come, and
  // then without sleeping: time-outs of whole seconds take no real time.
  std::chrono::steady_clock::time_point Now() const override { return now_; }

  // Bytes the instrument sends on its own, still on their way: they arrive
  // with the next read, after any discarding of what had arrived.
  void Feed(std::string_view bytes) { inFlight_ += bytes; }
  // Every command written, in order.
  const std::vector<std::string>& Written() const { return written_; }
  // Steps not reached; commands that did not match their step (each as
  // "expected ... got ...").
  std::vector<std::string> Unused() const;
  const std::vector<std::string>& Mismatches() const { return mismatches_; }

 private:
  std::vector<TranscriptStep> steps_;
  std::string name_;
  std::size_t next_ = 0;
  std::string input_;
  std::string inFlight_;
  bool hungUp_ = false;
  bool open_ = true;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::string> written_;
  std::vector<std::string> mismatches_;
};

}  // namespace vorel2
