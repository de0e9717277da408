#pragma once
// The JEITA measurement of the compatible face: the core's measurement put
// into a JEITAResult.

#include "compat/jeita_result.h"
#include "compat/waveform_capture.h"
#include "device/instrument.h"
#include "waveform/jeita_measure.h"

namespace vorel2 {

// Puts a measurement into the record; returns its success.
bool ApplyJeitaMeasurement(const JeitaMeasurement& measurement, JEITAResult& record);

// Whether a measurement at `resolution` into `result` can start: false for a
// null record, and for a resolution outside 0.07 .. 10 Hz (which says so in
// the record's ErrorCode). Nothing is sent.
bool PrepareJeitaMeasurement(double resolution, JEITAResult* result);

// The whole measurement into `result`: the JEITA value, the weighted spectrum
// from the instrument's start frequency up to 65 Hz, its length and last
// frequency. Returns false with a message in ErrorCode on failure; false
// without sending anything for a resolution outside 0.07 .. 10 Hz or a null
// record. `run(measure)` runs the measurement, which touches no record, and
// returns what it returns (see MeasureWaveForm).
template <typename Run = RunDirectly>
bool MeasureJEITAByFreqResolution(Instrument& device, double resolution, JEITAResult* result,
                                  Run&& run = {}) {
  if (!PrepareJeitaMeasurement(resolution, result)) {
    return false;
  }
  const JeitaFrequencies known{result->FreqStart, result->FreqStop, result->FreqInterval};
  return ApplyJeitaMeasurement(run([&] { return RunJeitaMeasurement(device, resolution, known); }),
                               *result);
}

}  // namespace vorel2
