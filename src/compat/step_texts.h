#pragma once
// The texts the compatible face gives a capture or a JEITA measurement that
// stopped at one of its steps (see fixed_texts.h).

#include <string>

#include "waveform/measure_waveform.h"

namespace vorel2 {

// The fixed text of `step`; null for CaptureStep::None.
const char* FixedStepText(CaptureStep step);

// The text of a capture's or a JEITA measurement's `error`: the fixed text of
// the step it stopped at, with the set-back's problem after it ("; ..."), as
// the records have always held it; `error` itself when it stopped at no step
// of its own.
std::string CompatibleError(CaptureStep step, const std::string& error, const std::string& setBack);

// "FreqResolution 0.050000 is not supported!": a resolution outside 0.07 .. 10 Hz.
std::string UnsupportedResolutionMessage(double resolution);

}  // namespace vorel2
