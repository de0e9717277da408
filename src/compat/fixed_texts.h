#pragma once
// The texts the compatible face prints or leaves in its records. Its callers
// compare them, so they stay exactly as they are, spelling included: do not
// correct, translate or reword them.

namespace vorel2::fixed_text {

// Printed by ktVorel2::Connect when the link cannot be opened; the system's
// reason and error number follow.
inline constexpr const char* kOpenFailure = "错误信息：%s, %d\n";

// Waveform captures.
inline constexpr const char* kInvalidInput = "Invalide input data!";        // MeasureWaveForm
inline constexpr const char* kInvalidInputXyLv = "Invalid input data!";     // MeasureWaveformWithxyLv
inline constexpr const char* kNoSamples = "No samples received!";
inline constexpr const char* kFactoryModeFailed = "Set factory mode failed!";
inline constexpr const char* kDisplayModeFailed = "Set display mode failed!";
inline constexpr const char* kSamplingFailed = "Sampling measure is failed!";
inline constexpr const char* kSendWcsFailed = "Send WCS cmd failed!";
inline constexpr const char* kSendMmsFailed = "Send MMS cmd failed!";
inline constexpr const char* kSendWdrFailed = "Send WDR cmd failed!";
inline constexpr const char* kColourSamplingFailed = "JWA sampling measure failed!";
inline constexpr const char* kInvalidColourReply = "Invalid JWA response!";
inline constexpr const char* kInvalidColourSample = "Invalid XYZ data format!";

// The JEITA measurement: a resolution out of range ("FreqResolution 0.050000
// is not supported!"), and an instrument that refuses the resolution.
inline constexpr const char* kResolutionHead = "FreqResolution ";
inline constexpr const char* kResolutionTail = " is not supported!";
inline constexpr const char* kJeitaUnsupported =
    "MeasureJEITAByFreqResolution is not supported by this device!";

}  // namespace vorel2::fixed_text
