#pragma once

#include <cstddef>
#include <vector>

namespace vorel2 {

// One point of a flicker spectrum: frequency in Hz and flicker level in dB.
struct FlickerSpectrumPoint {
  float freq = 0.0F;
  float flicker = 0.0F;
};

// Frequencies from 0 Hz up to this limit (inclusive) enter the spectrum.
inline constexpr double kFlickerSpectrumMaxFreq = 200.0;

// The fewest samples for which a flicker spectrum exists.
inline constexpr std::size_t kFlickerMinSamples = 4;

// Flicker evaluation of a luminance waveform sampled at sampleRate Hz: no
// window, no mean removal, no weighting.
//
// All n samples are transformed (TransformAnyLength: ComputeFFT for a power of
// two, the chirp transform for any other n). For each bin k = 1 .. (n - 1) / 2 the level
// L[k] = FlickerLevel and the frequency f[k] = k * sampleRate / n are formed;
// the bins with 0 <= f[k] <= 200 Hz make up the spectrum, in ascending order,
// and the strongest of them is the peak. peakFlicker is the peak's level. The
// peak frequency is refined between bins by the parabola through the levels of
// the peak and its two neighbours: f[p] + d * sampleRate / n with
// d = 0.5 * (S - R) / (S - 2M + R) clamped to [-0.5, 0.5] (S, M, R the levels
// of the lower neighbour, the peak and the upper neighbour); d is 0 when a
// neighbour is missing or the parabola does not open downward.
//
// Returns false, with an empty spectrum and both peak figures 0, when fewer
// than 4 samples are given; true otherwise.
bool AnalyzeFlicker(const std::vector<double>& samples, double sampleRate,
                    std::vector<FlickerSpectrumPoint>& spectrum, double& peakFlicker,
                    double& peakFreq);

// Number of points of the spectrum AnalyzeFlicker gives for n samples at
// sampleRate Hz, known without the transform: 0 for fewer than 4 samples.
std::size_t FlickerSpectrumLength(std::size_t n, double sampleRate);

// The fraction of a bin by which the parabola through the levels (lower, peak,
// upper) moves the peak: 0.5 * (lower - upper) / (lower - 2 peak + upper),
// clamped to [-0.5, 0.5]; 0 when the parabola does not open downward or any of
// the levels is not finite.
double PeakBinOffset(double lower, double peak, double upper);

}  // namespace vorel2
