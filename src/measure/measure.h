#pragma once
// Spot measurement with the selected sensor ("MES,1", or "JAD" in the JEITA
// mode) and with both sensors at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/instrument.h"
#include "device/reply_text.h"
#include "measure/measurement.h"
#include "compat/meas_records.h"

namespace vorel2 {

// Measurement modes whose replies the host reads differently.
inline constexpr std::int32_t kModeXyLv = 0;
inline constexpr std::int32_t kModeTcp = 1;
inline constexpr std::int32_t kModeFlicker = 6;
inline constexpr std::int32_t kModeXYZ = 7;
inline constexpr std::int32_t kModeJeita = 8;

// The note of a measurement whose values lie outside the instrument's range
// ("OK04").
inline constexpr const char* kOutOfRangeNote = "Outside of measurement range";

// What a measurement does when the host knows no measurement mode.
enum class UnknownMode {
  SelectModeZero,  // selects mode 0 ("MDS,0") first
  Ask,             // asks the instrument ("STR,0") and measures in its mode
};

// One measurement in the host's current mode. When no mode is known yet, mode
// 0 is selected first. Failures end up in bRet and ErrorCode: the reply when
// the instrument refused, otherwise why the reply could not be read (a field
// that is no number, a reply cut off before its CR or by a NUL byte, a reply
// in another mode than the host's, or for another sensor than the one it
// knows selected: such a reply also makes the host forget the mode or sensor
// it believed). Never throws for an instrument's answer.
MeasData Measure(Instrument& device);

// The same, doing what `unknown` says when no mode is known. With Ask the
// instrument's mode is never changed, the sensor selection is asked too when
// not known ("STR,41"), and with both sensors selected the measurement fails
// before "MES,1" (a measurement with both sensors reads them).
// `reading`, when given, receives the form of the reply read (None on
// failure) and whether its status was "OK04" (values outside the range).
MeasData MeasureKeepingMode(Instrument& device, UnknownMode unknown,
                            SpotReading* reading = nullptr);

// One measurement with both sensors (modes 0, 1 and 7): the instrument's
// sensor selection is read, switched to both, and put back afterwards on
// every path. A selection reply that cannot be read fails the measurement
// before anything else is sent, with why in both ErrorCodes. The reply's
// first line must be the outer sensor's, the second the inner one's, both in
// the host's mode; a line answered "OK04" keeps kOutOfRangeNote in its
// record's ErrorCode. A set-back that fails (refused, unanswered, the line
// gone) is told in setBack and, after any text they hold, in both ErrorCodes;
// the host then forgets the sensor selection.
MeasDataBoth MeasureBoth(Instrument& device);

// The same, doing what `unknown` says when no mode is known.
// `inner` and `outer`, when given, receive the forms of the two lines read.
MeasDataBoth MeasureBothKeepingMode(Instrument& device, UnknownMode unknown,
                                    MeasurementForm* inner = nullptr,
                                    MeasurementForm* outer = nullptr);

// Why the head of a measurement reply line ("OK00,07,I,...") does not fit
// the measurement: no two-digit mode after the status, a mode other than
// `mode` (the host forgets its mode), no sensor letter I or O (modes 6 and 8
// have none), or a letter other than `sensor` when that is not 0 (the host
// forgets its sensor selection). Empty when it fits.
std::string MeasurementHeadProblem(Instrument& device, std::string_view line, std::int32_t mode,
                                   char sensor);

// Splits `text` at every `delimiter` as successive getline calls on a stream
// do: adjacent delimiters give an empty piece, a delimiter at the very end
// gives none after it, an empty text gives no piece.
std::vector<std::string> SplitFields(std::string_view text, char delimiter);

// --- reply parsers -----------------------------------------------------------
//
// Every field these read must be a number as numtext::ParseFiniteFloat takes
// it (the CR that ends a line is no part of its last field), and what is
// derived from the fields must come out finite; otherwise bRet ends false and
// ErrorCode names the field and quotes it ("Lv is not a number: '12\x7f0'").

// Fills `record` from a "MES,1" reply (leading and trailing blanks and
// anything from the first CR on are left out), read as `mode` gives it. Every
// field of a mode with a known layout (0, 1, 6, 7) is checked, also one the
// record does not keep. Sets bRet; on failure nothing of the record but
// ErrorCode changes.
void ParseMeasReply(std::int32_t mode, std::string_view text, MeasData& record);

// Fills jadValues, jeita and bRet from a "JAD" reply.
void ParseJadReply(std::string_view text, MeasData& record);

// The fields of one line of a two-sensor reply, from its eleventh character to
// its first CR: comma-separated pieces without the spaces at their ends,
// empty pieces dropped.
std::vector<std::string_view> LineFields(std::string_view line);

// Fills `record` from one line of a two-sensor reply in `mode` (0, 1 or 7):
// false when the count of fields does not fit the mode, and false with why in
// `problem` when a field or a derived quantity is no finite number; `record`
// is then unchanged. Does not touch bRet.
bool FillFromLine(std::int32_t mode, std::string_view line, MeasData& record, std::string& problem);

// Judges and reads a two-line reply to "MES,1" in `mode`: the first line
// fills `outer`, the second `inner`; both bRet end equal. Why a line could not
// be read goes into both ErrorCodes ("inner sensor: ...").
void ParseBothReply(std::int32_t mode, std::string_view reply, MeasDataBoth& result);

// x, y from X, Y, Z in single precision (no guard against a zero sum).
void DeriveChromaticity(MeasData& record);
// R, G, B from X, Y, Z with the CIE 1931 matrix, in double precision.
void DeriveRgb(MeasData& record);
// X, Y, Z from x, y and Lv in single precision; Z is 0 unless x + y < 1.
void DeriveTristimulus(MeasData& record);

}  // namespace vorel2
