#pragma once
// A spot measurement as a typed value: the quantities its reply form fills,
// each present or absent, and the form the instrument answered in (so that
// mode 1's full form in the dark, all zeros, is never taken for its short form).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compat/meas_records.h"

namespace vorel2 {

enum class MeasurementForm : std::uint8_t {
  None,          // nothing was read
  Chromaticity,  // mode 0: x, y, Lv (X, Y, Z derived)
  TcpShort,      // mode 1, five fields: Tcp, Duv, Lv
  TcpFull,       // mode 1, ten fields: X, Y, Z, Tcp, Duv, u', v', Lv (x, y, R, G, B derived)
  Flicker,       // mode 6: the flicker level
  Tristimulus,   // mode 7: X, Y, Z (Lv, x, y derived)
  Jeita,         // mode 8: the JEITA value
};

const char* MeasurementFormName(MeasurementForm form);

// How a spot measurement's reply was read.
struct SpotReading {
  MeasurementForm form = MeasurementForm::None;
  bool outOfRange = false;  // its status was "OK04": values outside the measurement range
};

// The form of the reply `text` (its first line) read in `mode`: by the mode,
// and in mode 1 by its count of fields. None when the mode reads no form.
MeasurementForm FormOfReply(std::int32_t mode, std::string_view text);

struct Measurement {
  std::int32_t mode = -1;
  MeasurementForm form = MeasurementForm::None;
  std::int32_t elapsedMs = 0;  // the measuring exchange
  std::optional<double> X, Y, Z, x, y, Lv, R, G, B, tcp, duv, ud, vd, flicker, jeita;
  bool outOfRange = false;  // the values lie outside the measurement range ("OK04")
  std::string note;  // the record's text (a set-back that failed), or kOutOfRangeNote
};

// The quantities of `record` that `form` fills, the others absent.
Measurement TypedMeasurement(const MeasData& record, std::int32_t mode, const SpotReading& reading);

}  // namespace vorel2
