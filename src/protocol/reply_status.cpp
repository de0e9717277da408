/*
 * Searches a reply for its status marks and settles on one class by fixed precedence; the result's
 * views point into the caller's text, which must outlive them.
 */
#include "protocol/reply_status.h"

#include "protocol/reply_shapes.h"

namespace vorel2 {

ReplyStatus ClassifyReply(std::string_view text, bool complete) {
  ReplyStatus result;
  result.text = text;
  const std::string_view line = text.substr(0, text.find('\r'));
  result.status = StatusOf(line);
  result.acknowledged = text.find(kAcknowledgement) != std::string_view::npos;
  result.answered = text.find("OK") != std::string_view::npos;
  result.outOfRange = text.find(kOutOfRangeStatus) != std::string_view::npos;
  result.measurementFailed = text.find("ER97") != std::string_view::npos;
  if (!complete) {
    result.kind = ReplyClass::CutOff;
  } else if (result.acknowledged) {
    // Wins over a leading refusal: "ER10,OK00" is Ok, and Code() stays empty.
    result.kind = ReplyClass::Ok;
  } else if (result.outOfRange) {
    result.kind = ReplyClass::OkOutOfRange;
  } else if (result.status.empty()) {
    result.kind = ReplyClass::NoStatus;
  } else {
    // "OK07" gets kind Ok here, yet Ok() is false because acknowledged is.
    result.kind = result.status[0] == 'E' ? ReplyClass::Refused : ReplyClass::Ok;
  }
  return result;
}

}  // namespace vorel2
