#pragma once
// Setting how the instrument measures: measurement mode, synchronisation with
// speed, synchronisation frequency, averaging, zero calibration and the
// sensor in use. The host checks no ranges; the instrument's reply decides.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/instrument.h"
#include "device/result.h"
#include "protocol/commands.h"

namespace vorel2 {

// Each setting succeeds when the instrument acknowledged every command it
// sends; a refusal fails it with an empty message.

// "MDS,<mode>"; on "OK00" the mode is also kept in the device's measureMode,
// and forgotten there (-1) when the reply did not come.
Result<Done> SetMode(Instrument& device, std::int32_t mode);

// "SCS,<sync>[,<para>]", "FSC,<speed>", "INI", each only after the one before
// was acknowledged. `para` goes into the command with sync modes 4 and 5 only
// and is ignored with the others. For 4 and 5 no `para` fails and sends
// nothing; a `para` holding a control character, or too long for the
// command, throws std::invalid_argument before anything is sent.
Result<Done> SetSyncAndSpeed(Instrument& device, std::int32_t syncMode,
                             std::optional<std::string_view> para, std::int32_t speedMode);

// "MVS,<freq>", then "SCS,4,<value>" with the value the instrument reported
// (nothing more when that reply was cut off before its CR). A `freq` holding a
// control character or too long for the command throws std::invalid_argument
// before anything is sent. A reported value that could not be sent the same
// way fails without the second command.
Result<Done> SetSyncFrequency(Instrument& device, std::string_view freq);

// "MSC,<count>", then "INI".
Result<Done> SetAveraging(Instrument& device, std::int32_t count);

// "ZRC", waiting up to 10 s for the reply.
Result<Done> ZeroCalibrate(Instrument& device);

// Sensor selections of "MAB" and status item 41.
inline constexpr std::int32_t kInnerSensor = 0;
inline constexpr std::int32_t kOuterSensor = 1;
inline constexpr std::int32_t kBothSensors = 2;

// "MAB,<selector>"; on "OK00" the selection is also kept in the device's
// sensorPosition, and forgotten there when the reply did not come.
Result<Done> SetSensor(Instrument& device, std::int32_t selector);

// Status item 41: the sensor selector in use (also kept in the device's
// sensorPosition, which is forgotten on failure). Fails when not
// acknowledged, and when the acknowledged reply holds no integer
// (status::ReadInteger), none of 0, 1 and 2, or was cut off before its CR,
// with why in the message.
Result<std::int32_t> ReadSensor(Instrument& device);

}  // namespace vorel2
