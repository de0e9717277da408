#pragma once
// The compatible face's spot measurements: the core's, filled into the
// records MeasData and MeasDataBoth.

#include "compat/meas_records.h"
#include "device/instrument.h"
#include "device/result.h"
#include "measure/measurement.h"

namespace vorel2 {

// One measurement in the host's current mode; when no mode is known yet,
// mode 0 is selected first. Failures end up in bRet and ErrorCode (the
// failure's message). Never throws for an instrument's answer.
MeasData Measure(Instrument& device);

// One measurement with both sensors (see MeasureBothSensors); when no mode is
// known, mode 0 is selected first. A failure's message goes into both
// ErrorCodes; the set-back's problem also into setBack.
MeasDataBoth MeasureBoth(Instrument& device);

// The record of a measurement: on success its values (0 for what its form
// does not carry), its duration and its note in ErrorCode; on failure what
// it kept and the message.
MeasData MeasurementRecord(const Result<Measurement>& result);

}  // namespace vorel2
