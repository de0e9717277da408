#include "compat/step_texts.h"

#include "compat/fixed_texts.h"
#include "device/numtext.h"

namespace vorel2 {

const char* FixedStepText(CaptureStep step) {
  switch (step) {
    case CaptureStep::None:
      return nullptr;
    case CaptureStep::SetUp:
      return fixed_text::kSendWcsFailed;
    case CaptureStep::Source:
      return fixed_text::kFactoryModeFailed;
    case CaptureStep::Memory:
      return fixed_text::kSendMmsFailed;
    case CaptureStep::Sampling:
      return fixed_text::kSamplingFailed;
    case CaptureStep::Read:
      return fixed_text::kSendWdrFailed;
    case CaptureStep::DisplayMode:
      return fixed_text::kDisplayModeFailed;
    case CaptureStep::ColourSampling:
      return fixed_text::kColourSamplingFailed;
    case CaptureStep::ColourReply:
      return fixed_text::kInvalidColourReply;
    case CaptureStep::ColourSample:
      return fixed_text::kInvalidColourSample;
    case CaptureStep::NoSamples:
      return fixed_text::kNoSamples;
    case CaptureStep::Unsupported:
      return fixed_text::kJeitaUnsupported;
  }
  return nullptr;
}

std::string CompatibleError(CaptureStep step, const std::string& error, const std::string& setBack) {
  const char* fixed = FixedStepText(step);
  if (fixed == nullptr) {
    return error;
  }
  return setBack.empty() ? std::string(fixed) : std::string(fixed) + "; " + setBack;
}

std::string UnsupportedResolutionMessage(double resolution) {
  return fixed_text::kResolutionHead + numtext::Fixed(resolution) + fixed_text::kResolutionTail;
}

}  // namespace vorel2
