#pragma once
// Results of a spot measurement: one record per sensor, and a pair of them for
// a measurement with both sensors. Plain values, all zero when constructed.

#include <cstdint>
#include <string>

namespace vorel2 {

struct MeasData {
  float X = 0.0F;        // tristimulus values
  float Y = 0.0F;
  float Z = 0.0F;
  float x = 0.0F;        // chromaticity
  float y = 0.0F;
  float Lv = 0.0F;       // luminance
  float R = 0.0F;        // RGB computed on the host from X, Y, Z
  float G = 0.0F;
  float B = 0.0F;
  float flicker = 0.0F;
  float jeita = 0.0F;
  float tcp = 0.0F;      // correlated colour temperature, as the instrument reports it
  float duv = 0.0F;      // distance from the Planckian locus, as reported
  float ud = 0.0F;       // u', v', as reported
  float vd = 0.0F;
  std::int32_t dt = 0;   // duration of the measuring exchange in milliseconds
  bool bRet = false;     // the measurement succeeded and its reply was parsed
  char ErrorCode[256] = {};  // the instrument's reply or a note; always NUL-terminated
  float jadValues[60] = {};  // a JEITA-mode measurement's 60 values, each negated
};

struct MeasDataBoth {
  MeasData inner;
  MeasData outer;
  std::int32_t dt = 0;   // duration of the exchange that measured both sensors
  // Why the sensor selection could not be set back afterwards; empty when it was.
  std::string setBack;
};

// "<MeasData X=... Y=... Z=... x=... y=... Lv=... ErrorCode='...'>", numbers
// in fixed notation with six digits after the point.
std::string Repr(const MeasData& record);
// "<MeasDataBoth inner=<MeasData ...> outer=<MeasData ...> dt=...>".
std::string Repr(const MeasDataBoth& record);

}  // namespace vorel2
