#pragma once
// The JEITA flicker measurement at a requested frequency resolution.

#include <optional>
#include <string>
#include <vector>

#include "device/instrument.h"
#include "waveform/measure_waveform.h"

namespace vorel2 {

// What a JEITA measurement produced: the frequencies the instrument reported
// (each only when it was in the reply), and on success the JEITA value and the
// weighted spectrum from the start frequency up to 65 Hz. `error` says why
// when not empty.
struct JeitaMeasurement {
  bool ok = false;
  std::string error;
  CaptureStep failedStep = CaptureStep::None;  // where it stopped, when at a step of its own
  // `error` already says that the line went: it tells of a reply that the
  // hang-up cut off (and is not replaced by the line's own words).
  bool saysLineGone = false;
  std::optional<double> freqStart;
  std::optional<double> freqStop;
  std::optional<double> freqInterval;
  double jeita = 0.0;
  std::vector<double> levels;
  double lastFreq = 0.0;  // frequency of the last level
  // Why the spot measurement could not be selected again afterwards (the
  // host then forgets its mode); empty when it was. Also at the end of `error`.
  std::string setBack;
};

// Start, stop and interval of a spectrum in Hz.
struct JeitaFrequencies {
  double start = 0.0;
  double stop = 0.0;
  double interval = 0.0;
};

// Tells the instrument the resolution ("ACS"), has it sample ("MES,1"), reads
// the 2^code / 64 sample blocks ("WDR,b,0") and evaluates them with
// ComputeJeita; once the blocks hold more than the 2^code samples asked for,
// it fails at that block with a message and reads no more; a frequency missing
// from the instrument's reply is taken from `known` (the caller's last ones). A
// reply that cannot be read fails the measurement with why in `error`: the
// resolution reply cut off before its CR, a frequency that is not wholly a
// number fitting a float, a sample that is not wholly a finite number. The
// resolution must be in range
// (IsJeitaResolutionInRange). Once "ACS" was not refused, the measurement
// mode in force (read first with "STR,0" when the host does not know it) is
// selected again on every way out ("MDS", which ends the JEITA set-up, so
// that "MES,1" measures again); a set-back that fails is told in `setBack`.
JeitaMeasurement RunJeitaMeasurement(Instrument& device, double resolution,
                                     const JeitaFrequencies& known = {});

// True when the instrument accepts the finest resolution, 0.07 Hz, starting
// its spectrum at 0.42 Hz. The measurement mode in force is selected again
// afterwards, as after a JEITA measurement.
bool IsJEITAFreqResolutionSupported(Instrument& device);

}  // namespace vorel2
