/*
 * Checks that a JEITA measurement can start, and afterwards turns its outcome into the caller's
 * record.
 */
#include "compat/jeita_capture.h"

#include "analysis/jeita.h"
#include "compat/step_texts.h"
#include "device/text_buffer.h"

namespace vorel2 {

bool ApplyJeitaMeasurement(const JeitaMeasurement& measurement, JEITAResult& record) {
  // The frequencies and the error text are stored before the success test, so a failed measurement
  // still leaves them in the record.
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
    SetText(record.ErrorCode,
            CompatibleError(measurement.failedStep, measurement.error, measurement.setBack));
  }
  if (!measurement.ok) {
    return false;
  }
  record.JEITA = measurement.jeita;
  AssignFreqResult(record, measurement.levels);
  // Overwrites the stop frequency stored above, so it must come after it.
  record.FreqStop = measurement.lastFreq;
  return true;
}

bool PrepareJeitaMeasurement(double resolution, JEITAResult* result) {
  if (!IsJeitaResolutionInRange(resolution)) {
    if (result != nullptr) {
      SetText(result->ErrorCode, UnsupportedResolutionMessage(resolution));
    }
    return false;
  }
  // A null record is refused here without a message.
  return result != nullptr;
}

}  // namespace vorel2
