#pragma once
// The JEITA flicker measurement at a requested frequency resolution.

#include "analysis/jeita_result.h"
#include "device/ktvorel2.h"

namespace vorel2 {

// Tells the instrument the resolution ("ACS"), has it sample ("MES,1"), reads
// the 2^code / 64 sample blocks ("WDR,b,0") and evaluates them with
// ComputeJEITA into result: the JEITA value, the weighted spectrum from the
// instrument's start frequency up to 65 Hz, its length and last frequency.
//
// Returns false with a message in ErrorCode on failure; false without
// sending anything for a resolution outside 0.07 .. 10 Hz or a null record.
// A reply field that is not a number raises (std::invalid_argument,
// std::out_of_range).
bool MeasureJEITAByFreqResolution(ktVorel2& device, double resolution, JEITAResult* result);

// True when the instrument accepts the finest resolution, 0.07 Hz, starting
// its spectrum at 0.42 Hz.
bool IsJEITAFreqResolutionSupported(ktVorel2& device);

}  // namespace vorel2
