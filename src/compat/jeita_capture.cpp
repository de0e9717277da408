/*
 * Checks the arguments, passes the record's own frequencies into the measurement, and copies the
 * outcome back into that record, in part even after a failure.
 */
#include "compat/jeita_capture.h"

#include "analysis/jeita.h"
#include "device/text_buffer.h"

namespace vorel2 {

bool ApplyJEITAMeasurement(const JEITAMeasurement& measurement, JEITAResult& record) {
  // Frequencies and error text are stored before the success test, so a failed measurement still
  // leaves them behind; an absent one keeps the record's old value.
  if (measurement.freqStart) {
    record.FreqStart = *measurement.freqStart;
  }
  if (measurement.freqStop) {
    record.FreqStop = *measurement.freqStop;
  }
  if (measurement.freqInterval) {
    record.FreqInterval = *measurement.freqInterval;
  }
  if (!measurement.error.empty()) {
    SetText(record.ErrorCode, measurement.error);
  }
  if (!measurement.ok) {
    return false;
  }
  record.JEITA = measurement.jeita;
  AssignFreqResult(record, measurement.levels);
  // On success this replaces any stop frequency stored above.
  record.FreqStop = measurement.lastFreq;
  return true;
}

bool PrepareJEITAMeasurement(double resolution, JEITAResult* result) {
  if (!IsJEITAResolutionInRange(resolution)) {
    if (result != nullptr) {
      SetText(result->ErrorCode, UnsupportedResolutionMessage(resolution));
    }
    return false;
  }
  return result != nullptr;
}

bool MeasureJEITAByFreqResolution(Instrument& device, double resolution, JEITAResult* result) {
  if (!PrepareJEITAMeasurement(resolution, result)) {
    return false;
  }
  // Reading the record needs the check above, which has already turned a null one away.
  const JEITAFrequencies known{result->FreqStart, result->FreqStop, result->FreqInterval};
  return ApplyJEITAMeasurement(RunJEITAMeasurement(device, resolution, known), *result);
}

}  // namespace vorel2
