#pragma once
// Spot measurement with the selected sensor ("MES,1", or "JAD" in the JEITA
// mode) and with both sensors at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/ktvorel2.h"
#include "device/reply_text.h"
#include "measure/records.h"

namespace vorel2 {

// Replies of the spot measurement: "MES,1" with one sensor and with both, and
// "JAD".
inline constexpr ReplySpec kMeasureReply{200, 10};
inline constexpr ReplySpec kMeasureBothReply{500, 10, 2};
inline constexpr ReplySpec kJadReply{1024, 10};

// Measurement modes whose replies the host reads differently.
inline constexpr std::int32_t kModeXyLv = 0;
inline constexpr std::int32_t kModeTcp = 1;
inline constexpr std::int32_t kModeFlicker = 6;
inline constexpr std::int32_t kModeXYZ = 7;
inline constexpr std::int32_t kModeJeita = 8;

// One measurement in the host's current mode. When no mode is known yet, mode
// 0 is selected first. Failures end up in bRet and ErrorCode; never throws for
// an instrument's answer.
MeasData Measure(ktVorel2& device);

// One measurement with both sensors (modes 0, 1 and 7): the instrument's
// sensor selection is read, switched to both, and put back afterwards on
// every path, also when a value in the reply is out of a double's range (the
// std::out_of_range then leaves this function after the selection is back).
MeasDataBoth MeasureBoth(ktVorel2& device);

// Splits `text` at every `delimiter` as successive getline calls on a stream
// do: adjacent delimiters give an empty piece, a delimiter at the very end
// gives none after it, an empty text gives no piece.
std::vector<std::string> SplitFields(std::string_view text, char delimiter);

// --- reply parsers -----------------------------------------------------------

// Fills `record` from a "MES,1" reply already trimmed, read as `mode` gives it.
// Sets bRet.
void ParseMeasReply(std::int32_t mode, std::string_view trimmed, MeasData& record);

// Fills jadValues, jeita and bRet from a "JAD" reply already trimmed.
void ParseJadReply(std::string_view trimmed, MeasData& record);

// The numbers of one line of a two-sensor reply, from its eleventh character:
// comma-separated pieces stripped of white space, empty pieces and pieces
// that do not start with a number dropped. A number beyond a double's range
// throws std::out_of_range.
std::vector<double> LineValues(std::string_view line);

// Fills `record` from one line's values in `mode` (0, 1 or 7); false when the
// count of values does not fit the mode. Does not touch bRet.
bool FillFromValues(std::int32_t mode, const std::vector<double>& values, MeasData& record);

// Judges and reads a two-line reply to "MES,1" in `mode`: the first line
// fills `outer`, the second `inner`; both bRet end equal.
void ParseBothReply(std::int32_t mode, std::string_view reply, MeasDataBoth& result);

// x, y from X, Y, Z in single precision (no guard against a zero sum).
void DeriveChromaticity(MeasData& record);
// R, G, B from X, Y, Z with the CIE 1931 matrix, in double precision.
void DeriveRgb(MeasData& record);
// X, Y, Z from x, y and Lv in single precision; Z is 0 unless x + y < 1.
void DeriveTristimulus(MeasData& record);

}  // namespace vorel2
