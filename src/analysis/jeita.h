#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace vorel2 {

// Most weighted levels a JEITA spectrum holds.
inline constexpr std::size_t kJeitaSpectrumCapacity = 4000;

// Most samples a JEITA spectrum is computed from: what the finest resolution
// asks for, 512 blocks of 64.
inline constexpr std::size_t kJeitaMaxSamples = 32768;

// The message of a measurement given `received` samples where at most
// `limit` belong.
std::string TooManyJeitaSamplesMessage(std::size_t received, std::size_t limit);


// JEITA weighting in dB for each whole frequency 0 .. 65 Hz.
inline constexpr std::array<float, 66> JeitaWeight1Hz = {
    0.009339378F,  0.009339378F,  0.009339378F,  0.009339378F,  0.009339378F,  0.009339378F,
    0.009339378F,  -0.00282838F,  0.001787058F,  -0.003429101F, 0.002628375F,  -0.00039219F,
    0.000556459F,  -0.000914899F, 0.001073368F,  -0.002508976F, 0.000869984F,  -0.000179337F,
    0.001897347F,  0.000203931F,  -0.00314045F,  -0.18538742F,  -0.38767445F,  -0.5904556F,
    -0.7871205F,   -1.0011235F,   -1.3641217F,   -1.7425413F,   -2.144974F,    -2.5605445F,
    -3.0011759F,   -3.1892648F,   -3.3942802F,   -3.583901F,    -3.7880745F,   -3.9990394F,
    -4.367997F,    -4.744422F,    -5.1442337F,   -5.557891F,    -5.995586F,    -6.3693533F,
    -6.745909F,    -7.14362F,     -7.5612974F,   -7.9964714F,   -8.669076F,    -9.387725F,
    -10.172901F,   -11.039347F,   -11.996104F,   -13.114185F,   -14.392466F,   -15.890917F,
    -17.704098F,   -19.997972F,   -21.724754F,   -23.87421F,    -26.747065F,   -31.054874F,
    -40.0203F,     -41.934914F,   -44.43574F,    -47.957493F,   -53.97421F,    -53.97421F,
};

// The range of frequency resolutions, in Hz, that a JEITA measurement accepts.
inline constexpr double kJeitaMinResolution = 0.07;
inline constexpr double kJeitaMaxResolution = 10.0;

// True unless r lies below 0.07 Hz or above 10 Hz (a NaN passes).
bool IsJeitaResolutionInRange(double r);

// The code sent with the requested resolution r in Hz: 15 below 0.1 Hz, 14
// below 0.2, 13 below 0.3, 12 below 0.5, 11 below 0.9, 10 below 2, 9 below 4,
// and 8 from 4 Hz upward; 15 for a NaN or for 11 Hz and more.
int ResolutionCode(double r);

// Number of sample blocks the instrument delivers for a resolution code:
// 2^code / 64 (4 for code 8 up to 512 for code 15).
int JeitaBlockCount(int code);

// The JEITA value and the weighted spectrum computed from the samples.
struct JeitaSpectrum {
  double jeita = 0.0;           // the largest weighted level, dB
  std::vector<double> levels;   // weighted levels from freqStart on, at most 4000
  double freqStop = 0.0;        // frequency of the last level
};

// Host-side JEITA evaluation of the samples the instrument delivered, with
// the start, stop and interval frequencies it reported.
//
// The samples are multiplied by a symmetric Hann window and transformed (all
// n of them, of any length, by TransformAnyLength); bin k lies at k * freqInterval. The bins within
// [freqStart, freqStop] (0.0005 Hz of slack at both ends) form the spectrum;
// those up to 65 Hz are weighted with JeitaWeight1Hz of their nearest whole
// frequency, and the largest weighted level is the JEITA value. The spectrum
// entries are kept while their frequency freqStart + m * freqInterval is at
// most 65.005 Hz, up to 4000 of them; freqStop becomes the frequency of the
// last one kept.
//
// Returns false with a message in error when fewer than 4 or more than
// kJeitaMaxSamples samples arrived (checked before any of them is
// transformed), the interval is not a positive number, no bin of the
// spectrum is weighted (it lies wholly above 65 Hz, or holds no bin at all) or
// the JEITA value comes out as no finite number; out is then unchanged.
bool ComputeJeita(const std::vector<double>& samples, double freqStart, double freqStop,
                  double freqInterval, JeitaSpectrum& out, std::string& error);

// Bins up to this frequency are weighted: 65 Hz and 0.0005 Hz of slack.
inline constexpr double kJeitaWeightedMaxFreq = 65.0005;

// The frequency of the largest level among the weighted bins of a spectrum
// (freq[i] up to kJeitaWeightedMaxFreq, level[i]; the first of equal ones);
// NaN when no bin is weighted.
double JeitaPeakFrequency(const std::vector<double>& freq, const std::vector<double>& level);

}  // namespace vorel2
