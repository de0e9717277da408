#pragma once
// A spot measurement as a typed value: the quantities its reply form fills,
// each present or absent, and the form the instrument answered in (so that
// mode 1's full form in the dark, all zeros, is never taken for its short form).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The form of the reply `text` (its first line) read in `mode`: by the mode,
// and in mode 1 by its count of fields. None when the mode reads no form.
MeasurementForm FormOfReply(std::int32_t mode, std::string_view text);

// The values a JEITA-mode reply ("JAD") carries.
inline constexpr std::size_t kJeitaValueCount = 60;

// One sensor's values as the reply gives them and the host derives them, in
// the single precision the instrument reports; 0 where nothing was read.
struct SpotValues {
  float X = 0.0F;
  float Y = 0.0F;
  float Z = 0.0F;
  float x = 0.0F;
  float y = 0.0F;
  float Lv = 0.0F;
  float R = 0.0F;
  float G = 0.0F;
  float B = 0.0F;
  float flicker = 0.0F;
  float jeita = 0.0F;
  float tcp = 0.0F;
  float duv = 0.0F;
  float ud = 0.0F;
  float vd = 0.0F;
  std::array<float, kJeitaValueCount> jeitaValues{};  // mode 8: each value negated
};

struct Measurement {
  std::int32_t mode = -1;  // the measurement mode the host knows once it was taken
  MeasurementForm form = MeasurementForm::None;
  std::int32_t elapsedMs = 0;  // the measuring exchange, when its reply came whole
  std::optional<double> X, Y, Z, x, y, Lv, R, G, B, tcp, duv, ud, vd, flicker, jeita;
  std::vector<float> jeitaValues;  // the JEITA form's 60 values, each negated; empty otherwise
  bool outOfRange = false;  // the values lie outside the measurement range ("OK04")
  // The text the measurement leaves beside its values: kOutOfRangeNote where
  // a JEITA reply or a line of both sensors was answered "OK04", a sensor
  // selection that could not be set back; empty otherwise.
  std::string note;
};

// A measurement with both sensors at once.
struct MeasurementPair {
  Measurement inner;
  Measurement outer;
  std::int32_t elapsedMs = 0;  // the one exchange that measured both
  // Why the sensor selection could not be set back afterwards; empty when it was.
  std::string setBack;
};

// The quantities of `values` that `form` fills, the others absent.
Measurement TypedMeasurement(const SpotValues& values, MeasurementForm form);

}  // namespace vorel2
