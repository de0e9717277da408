#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace vorel2 {

// Number of points of the weighting grid: 0 Hz to 65 Hz in steps of 0.25 Hz.
inline constexpr std::size_t kFlickerWeightPoints = 261;

// Frequency step of the weighting grid in Hz.
inline constexpr double kFlickerWeightStep = 0.25;

// Highest frequency the weighting filter lets through, in Hz.
inline constexpr double kFlickerWeightMaxFreq = 65.0;

// The weighting curve in dB at f Hz: the not-a-knot cubic spline through
// (0, 0), (10, 0), (20, 0), (30, -3), (40, -6), (50, -12), (60, -40), with its
// last piece continued to 65 Hz. Defined for 0 <= f <= 65.
double FlickerWeightCurve(double f);

// The weighting levels in dB at j * 0.25 Hz, j = 0 .. 260: the curve rounded to
// float, computed once on first use.
const std::array<float, kFlickerWeightPoints>& FlickerWeightQuarterHz();

// Gain the filter applies to a component at f Hz: 1 within 0.125 Hz of 0 Hz,
// 0.5 * 10^(T/10) of the nearest grid point (the lower one on a tie) up to
// 65 Hz, and 0 above 65 Hz.
double FlickerWeightGain(double f);

// Zero-phase weighting of a luminance waveform sampled at sampleRate Hz (the
// capture's base rate divided by its sample step). The waveform is transformed,
// each bin k at k * sampleRate / n Hz is scaled by FlickerWeightGain, and the
// result is transformed back. The mean passes unchanged; everything above
// 65 Hz is removed.
//
// Gives n weighted values for an even n of at least 65, and an empty vector
// for any other n. The transforms take O(n log n) for every n: for a power of
// two the transforms of real sequences (HalfSpectrumOfReal and
// RealFromHalfSpectrum, each one radix-2 transform of n/2 points), Eigen's
// mixed-radix FFT for another length whose prime factors are all small, and
// for one with a large prime factor the transforms of real sequences through
// chirp transforms (TransformAnyLength) of n/2 points, with the same inverse
// to a real sequence (bins 0 .. n/2 and their conjugate mirrors). The three
// agree within the rounding of a float.
std::vector<float> WeightLvWaveform(const std::vector<float>& samples, double sampleRate);

}  // namespace vorel2
