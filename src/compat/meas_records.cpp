/*
 * Builds the text forms of the measurement records; the pair's form calls the single-record form
 * for each sensor, so a change there shows in both.
 */
#include "compat/meas_records.h"

#include "device/numtext.h"
#include "device/text_buffer.h"

namespace vorel2 {

std::string Repr(const MeasData& record) {
  std::string text = "<MeasData X=" + numtext::Fixed(record.X);
  text += " Y=" + numtext::Fixed(record.Y);
  text += " Z=" + numtext::Fixed(record.Z);
  text += " x=" + numtext::Fixed(record.x);
  text += " y=" + numtext::Fixed(record.y);
  text += " Lv=" + numtext::Fixed(record.Lv);
  text += " ErrorCode='";
  text += GetText(record.ErrorCode);
  text += "'>";
  return text;
}

// `setBack` is not in the text; a failed set-back must be read from the record.
std::string Repr(const MeasDataBoth& record) {
  return "<MeasDataBoth inner=" + Repr(record.inner) + " outer=" + Repr(record.outer) +
         " dt=" + std::to_string(record.dt) + ">";
}

}  // namespace vorel2
