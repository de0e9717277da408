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
#include "device/result.h"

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

// The texts a spot measurement leaves (its failure's message, its note) are
// kept to this many bytes, cut at a character boundary and at a NUL byte.
inline constexpr std::size_t kMeasurementTextBytes = 255;

// One measurement in the host's mode. When no mode is known, `unknown` says
// what is done first: with Ask the instrument's mode is never changed, the
// sensor selection is asked too when not known ("STR,41"), and with both
// sensors selected the measurement fails before "MES,1" (a measurement with
// both sensors reads them). The failure's message is the reply when the
// instrument refused, otherwise why the reply could not be read (a field that
// is no number, a reply cut off before its CR or by a NUL byte, a reply in
// another mode than the host's, or for another sensor than the one it knows
// selected: such a reply also makes the host forget the mode or sensor it
// believed). On failure the value keeps the mode and the measuring exchange's
// duration. Never throws for an instrument's answer.
Result<Measurement> MeasureSpot(Instrument& device, UnknownMode unknown);

// One measurement with both sensors (modes 0, 1 and 7): the instrument's
// sensor selection is read, switched to both, and put back afterwards on
// every path. A selection reply that cannot be read fails the measurement
// before anything else is sent, with why in the message. The reply's first
// line must be the outer sensor's, the second the inner one's, both in the
// host's mode; a line answered "OK04" keeps kOutOfRangeNote in its
// measurement's note. A set-back that fails (refused, unanswered, the line
// gone) is told in setBack and, after any text they hold, in both notes (in
// the message on failure); the host then forgets the sensor selection. On
// failure the value keeps the duration, setBack, and the outer sensor's values
// when its line was read and the inner one's was not.
Result<MeasurementPair> MeasureBothSensors(Instrument& device, UnknownMode unknown);

// Why the head of a measurement reply line ("OK00,07,I,...") does not fit
// the measurement: no two-digit mode after the status, a mode other than
// `mode` (the host forgets its mode), no sensor letter I or O (modes 6 and 8
// have none), or a letter other than `sensor` when that is not 0 (the host
// forgets its sensor selection). Empty when it fits.
std::string MeasurementHeadProblem(Instrument& device, std::string_view line, std::int32_t mode,
                                   char sensor);

// --- reply parsers -----------------------------------------------------------
//
// Every field these read must be a number as numtext::ParseFiniteFloat takes
// it (the CR that ends a line is no part of its last field), and what is
// derived from the fields must come out finite; otherwise they return false
// and `problem` names the field and quotes it ("Lv is not a number: '12\x7f0'").
// A reply that does not fit at all returns false with `problem` empty. On
// failure `values` is unchanged.

// Reads a "MES,1" reply (leading and trailing blanks and anything from the
// first CR on are left out) as `mode` gives it. Every field of a mode with a
// known layout (0, 1, 6, 7) is checked, also one that is not kept.
bool ParseSpotReply(std::int32_t mode, std::string_view text, SpotValues& values,
                    std::string& problem);

// Reads a "JAD" reply: jeitaValues and jeita.
bool ParseJeitaReply(std::string_view text, SpotValues& values, std::string& problem);

// The fields of one line of a two-sensor reply, from its eleventh character to
// its first CR: comma-separated pieces without the spaces at their ends,
// empty pieces dropped.
std::vector<std::string_view> LineFields(std::string_view line);

// Reads one line of a two-sensor reply in `mode` (0, 1 or 7): false when the
// count of fields does not fit the mode, and false with why in `problem` when
// a field or a derived quantity is no finite number.
bool FillFromLine(std::int32_t mode, std::string_view line, SpotValues& values,
                  std::string& problem);

// A two-line reply to "MES,1" read in `mode`.
struct BothLines {
  bool ok = false;
  std::string problem;  // the reply when refused, or why a line could not be read ("inner sensor: ...")
  SpotValues outer;     // the first line's (kept when the second could not be read)
  bool outerRead = false;  // the first line was read
  SpotValues inner;
  bool outerOutOfRange = false;  // the line's status was "OK04"
  bool innerOutOfRange = false;
};
BothLines ParseBothReply(std::int32_t mode, std::string_view reply);

// R, G, B from X, Y, Z with the CIE 1931 matrix, in double precision.
void DeriveRgb(SpotValues& values);

}  // namespace vorel2
