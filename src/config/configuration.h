#pragma once
// Setting how the instrument measures: measurement mode, synchronisation with
// speed, synchronisation frequency, averaging, zero calibration and the
// sensor in use. The host checks no ranges; the instrument's reply decides.

#include <cstdint>
#include <string>
#include <string_view>

#include "device/instrument.h"
#include "protocol/commands.h"

namespace vorel2 {

// "MDS,<mode>"; on "OK00" the mode is also kept in the device's measureMode,
// and forgotten there (-1) when the reply did not come.
bool SetMeasureMode(Instrument& device, std::int32_t mode);

// "SCS,<sync>[,<para>]", "FSC,<speed>", "INI", each only after the one before
// was acknowledged. `para` goes into the command with sync modes 4 and 5 only
// and is ignored with the others. For 4 and 5 a null `para` returns false and
// sends nothing; a `para` holding a control character, or too long for the
// command, throws std::invalid_argument before anything is sent.
bool SetSyncSpeedMode(Instrument& device, std::int32_t syncMode, const char* para,
                      std::int32_t speedMode);

// "MVS,<freq>", then "SCS,4,<value>" with the value the instrument reported
// (nothing more when that reply was cut off before its CR).
// A null `freq` returns false and sends nothing; one holding a control
// character or too long for the command throws std::invalid_argument before
// anything is sent. A reported value that could not be sent the same way
// makes the call return false without the second command.
bool SetSyncFreq(Instrument& device, const char* freq);

// "MSC,<count>", then "INI".
bool SetAvgTimes(Instrument& device, std::int32_t count);

// "ZRC", waiting up to 10 s for the reply.
bool ZeroCalibration(Instrument& device);

// Sensor selections of "MAB" and status item 41.
inline constexpr std::int32_t kInnerSensor = 0;
inline constexpr std::int32_t kOuterSensor = 1;
inline constexpr std::int32_t kBothSensors = 2;

// "MAB,<selector>"; on "OK00" the selection is also kept in the device's
// sensorPosition, and forgotten there when the reply did not come.
bool SwitchInnerOuterSensor(Instrument& device, std::int32_t selector);

// Status item 41: the sensor selector in use (also kept in the device's
// sensorPosition), or -1 when not acknowledged, or when the acknowledged reply
// holds no integer (status::ReadInteger), none of 0, 1 and 2, or was cut off
// before its CR; then `problem`, when given, receives why.
std::int32_t GetCurrentSensorPosition(Instrument& device, std::string* problem = nullptr);


}  // namespace vorel2
