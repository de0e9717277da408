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

}  // namespace vorel2::fixed_text
