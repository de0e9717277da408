#pragma once
// The compatible face's settings, queries and channel operations: the core's
// operations with the names, arguments and answers its callers rely on.

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "calibration/exchange.h"
#include "config/channels.h"
#include "config/configuration.h"
#include "config/queries.h"
#include "device/instrument.h"

namespace vorel2 {

// SetMode.
bool SetMeasureMode(Instrument& device, std::int32_t mode);
// SetSyncAndSpeed; a null `para` is none.
bool SetSyncSpeedMode(Instrument& device, std::int32_t syncMode, const char* para,
                      std::int32_t speedMode);
// SetSyncFrequency; a null `freq` returns false and sends nothing.
bool SetSyncFreq(Instrument& device, const char* freq);
// SetAveraging.
bool SetAvgTimes(Instrument& device, std::int32_t count);
// ZeroCalibrate.
bool ZeroCalibration(Instrument& device);
// SetSensor.
bool SwitchInnerOuterSensor(Instrument& device, std::int32_t selector);
// ReadSensor: the selector, or -1 with why in `problem` (when given) for a
// reply that could not be read.
std::int32_t GetCurrentSensorPosition(Instrument& device, std::string* problem = nullptr);

// The queries: false on failure, with why in `problem` (when given) for a
// reply that could not be read (a refusal leaves it alone).
// ReadMode; on failure `mode` is left as the caller set it.
bool GetMeasureMode(Instrument& device, std::int32_t& mode, std::string* problem = nullptr);
// ReadSpeed; on failure `mode` is left as the caller set it.
bool GetSpeedMode(Instrument& device, std::int32_t& mode, std::string* problem = nullptr);
// ReadSync; `mode` is stored once read; `para` stays empty for other modes.
bool GetSyncMode(Instrument& device, std::int32_t& mode, std::string& para,
                 std::string* problem = nullptr);
// ReadChannel; the channel is stored as soon as it was read, also when the
// name query fails; the name is cut to fit `name`.
bool GetCurrentChannel(Instrument& device, std::int32_t& channel, char (&name)[128],
                       std::string* problem = nullptr);
// ReadAuxiliaryChannels, into `result` (what was read, also on failure).
bool GetCurrentAuxiliaryChannels(Instrument& device, AuxiliaryChannels& result,
                                 std::string* problem = nullptr);

// ChooseChannel, DeclareAuxiliaryChannels, SwitchAuxiliaryChannels.
bool SetChannel(Instrument& device, std::int32_t channel);
bool SetAuxiliaryChannels(Instrument& device, const std::vector<std::int32_t>& channels);
bool EnableAuxiliaryChannels(Instrument& device, std::int32_t flag);

// Calibrate: its result (a CalibrationResult).
std::int32_t CalibrationDevice(Instrument& device, std::int32_t channel, const char* name,
                               Eigen::MatrixXd target, Eigen::MatrixXd measured);

}  // namespace vorel2
