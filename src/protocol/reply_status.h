#pragma once
// The one classifier of replies: how a reply ended and what its status says.
//
// A reply is acknowledged when its text holds "OK00" anywhere (the rule the
// instrument's replies are judged by, kept as it is for the compatible face);
// "OK04" anywhere marks values outside the measurement range; otherwise the
// status at the start of the line decides: "ERnn" refuses, and a line without
// a status is unreadable. A reply that did not end with its CR is cut off
// whatever it holds.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorel2 {

enum class ReplyClass : std::uint8_t {
  Ok,            // "OK00" (or another "OKnn" at the start of the line)
  OkOutOfRange,  // "OK04": values outside the measurement range, still read
  Refused,       // "ERnn" at the start of the line
  NoStatus,      // a line without a status
  CutOff,        // the reply did not end with its CR (timed out, line gone, cancelled)
};

inline constexpr std::string_view kAcknowledgement = "OK00";
inline constexpr std::string_view kOutOfRangeStatus = "OK04";
inline constexpr std::size_t kStatusLength = 4;

struct ReplyStatus {
  ReplyClass kind = ReplyClass::CutOff;
  // The status at the start of the line ("OK00", "ER10"), blanks aside; empty when none.
  std::string_view status;
  // The text holds "OK00" (whether or not the reply ended).
  bool acknowledged = false;
  // The text holds "OK" (the spot measurements' and SendRecvCommand's rule).
  bool answered = false;
  // The text holds "OK04": values outside the measurement range, read all the same.
  bool outOfRange = false;
  // The text holds "ER97": a spot measurement that failed, whatever else the reply holds.
  bool measurementFailed = false;

  // The text classified.
  std::string_view text;

  // The text holds `status` anywhere ("ER10", "ER76"), as the rule above reads a reply.
  bool Holds(std::string_view code) const { return text.find(code) != std::string_view::npos; }
  // Complete and acknowledged.
  bool Ok() const { return kind == ReplyClass::Ok && acknowledged; }
  // The refusal's code ("ER10"), or empty.
  std::string_view Code() const { return kind == ReplyClass::Refused ? status : std::string_view(); }
};

// `text`: the reply up to its first NUL; `complete`: it ended with its CR.
ReplyStatus ClassifyReply(std::string_view text, bool complete);

// Named data offsets: where the fields of a reply start.
namespace offset {
// After "OKnn,".
inline constexpr std::size_t kData = kStatusLength + 1;
// A spot measurement's fields after "OKnn,<mode>,<sensor>," (ten characters).
inline constexpr std::size_t kMeasurementFields = 10;
// A flicker level ("OKnn,06,<level>") and "JAD" data ("OKnn,<mode>,") after eight.
inline constexpr std::size_t kModeData = 8;
// A capture's samples after "OKnn," and a three-character label ("Lv,", "JW,").
inline constexpr std::size_t kSamples = 8;
// A single-reply luminance capture's samples after "OKnn,JAA:Lv," (twelve).
inline constexpr std::size_t kLabelledSamples = 12;
}  // namespace offset

}  // namespace vorel2
