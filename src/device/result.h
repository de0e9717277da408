#pragma once
// What an operation of the instrument gives back: its value, or the Failure
// that ended it (with what the operation had read before, where it says so).

#include <optional>
#include <string>
#include <utility>

#include "device/failure.h"

namespace vorel2 {

class Instrument;

// The value of an operation that only has the instrument acknowledge.
struct Done {};

template <typename T>
class Result {
 public:
  // A success.
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // A failure; `partial` is what the operation had read before it, where the
  // operation says it keeps that (a default value otherwise).
  Result(Failure failure, T partial = T{})  // NOLINT(google-explicit-constructor)
      : value_(std::move(partial)), failure_(std::move(failure)) {}

  bool Ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return Ok(); }

  // The value on success; on failure what was read before it (see above).
  const T& Value() const& { return value_; }
  T& Value() & { return value_; }
  T&& Value() && { return std::move(value_); }
  const T* operator->() const { return &value_; }
  const T& operator*() const { return value_; }

  // Why it failed; only on failure.
  const Failure& Why() const { return *failure_; }
  // The operation's own words on its failure (Failure::message); empty on success.
  const std::string& Message() const {
    static const std::string kNone;
    return failure_ ? failure_->message : kNone;
  }

 private:
  T value_;
  std::optional<Failure> failure_;
};

// The failure of the operation running on `device` now, from what its
// exchanges met so far, with `message`: the operation's own words on it
// (may be empty). A command that could not be written to a link still open
// met a line that failed (a hung-up terminal answers writes with EIO).
Failure FailureNow(const Instrument& device, std::string message);

}  // namespace vorel2
