#pragma once

// The flicker figures of any luminance waveform: the whole-band spectrum and
// the metrics that lighting and display work ask for. Pure functions, no I/O.

#include <cstddef>
#include <string>
#include <vector>

namespace vorel2 {

// The window applied before the whole-band spectrum's transform.
enum class SpectrumWindow {
  kNone = 0,  // all samples as they are, the flicker levels' own definition
  kHann = 1,  // periodic Hann, 0.5 - 0.5 cos(2 pi m / n), its coherent gain 0.5 undone
};

// A spectrum over the whole band: bins k = 1 .. (n - 1) / 2 (every bin strictly
// between 0 Hz and the Nyquist frequency), at k * sampleRate / n Hz. Each level is
// a flicker level, dB against the mean: 10 log10(|X[k] / g|^2 / (0.5 |S|^2)),
// where S is the sum of the (unwindowed) samples and g the window's coherent
// gain (1 without a window, 0.5 for Hann). A sine of amplitude A on a bin, on a
// mean D, reads 20 log10(A / D) - 3.01 dB either way.
//
// The peak is the strongest bin of the whole band. Without a window its
// frequency is refined by the parabola through the levels of the peak and its
// neighbours (PeakBinOffset), as the capture records' spectra refine theirs, and
// its level is the bin's; with the Hann window both come from the window's own
// shape, exact for a lone sine between bins. At the band's edges the peak stays
// on its bin.
struct BandSpectrum {
  std::vector<double> freq;   // Hz
  std::vector<double> level;  // dB
  double peakFreq = 0.0;      // Hz
  double peakLevel = 0.0;     // dB
};

// Fills out for at least kFlickerMinSamples finite samples and a positive,
// finite rate; returns false, out emptied, otherwise.
bool ComputeBandSpectrum(const std::vector<double>& samples, double sampleRate,
                         SpectrumWindow window, BandSpectrum& out);

// The amplitude relative to the mean, A / D, of a sine whose flicker level is
// `level` dB: sqrt(2) * 10^(level / 20).
double RelativeAmplitudeOfLevel(double level);

// A strong component lies within the top fifth below the Nyquist frequency
// when its level is no more than this below the band's peak: flicker above the
// Nyquist frequency lands there folded back, at a false, lower frequency.
inline constexpr double kNearNyquistFraction = 0.8;
inline constexpr double kStrongComponentBelowPeakDb = 20.0;

// The peak accounts for the modulation when the modulation its level implies
// (100 * RelativeAmplitudeOfLevel) is at least this fraction of the percent
// flicker; below it the modulation comes from elsewhere (noise, several
// unrelated components, a step, flicker the spectrum cannot resolve).
inline constexpr double kPeakAccountsFraction = 0.5;

// A fundamental is taken as found when its implied modulation is at least this
// fraction of the percent flicker and at least one whole period of it fits the
// capture; otherwise the capture holds no periodic flicker to speak of (a steady
// light with noise, a drift).
inline constexpr double kFundamentalFraction = 0.1;

// IEEE 1789-2015, recommended practices 1 and 2 (Figure 18 of the standard):
// the risk class of a periodic modulation of frequency f Hz and percent flicker
// (modulation depth) m %.
//   below 90 Hz:      no observable effect when m < 0.01 f, low risk when m < 0.025 f;
//   90 Hz to 1250 Hz: low risk when m < 0.08 f;
//   90 Hz to 3000 Hz: no observable effect when m < 0.0333 f;
//   above 3000 Hz:    exempt.
// Between 1250 Hz and 3000 Hz the low-risk limit 0.08 f lies above 100 %, so
// every modulation there is at least low risk.
enum class Ieee1789Class {
  kUnknown = 0,  // no fundamental, or a figure that is not a number
  kNoObservableEffect = 1,
  kLowRisk = 2,
  kBeyondLowRisk = 3,
  kExempt = 4,
};
inline constexpr double kIeee1789LowFreqEnd = 90.0;     // Hz
inline constexpr double kIeee1789LowRiskEnd = 1250.0;   // Hz
inline constexpr double kIeee1789ExemptAbove = 3000.0;  // Hz
inline constexpr double kIeee1789LowRiskSlopeLow = 0.025;
inline constexpr double kIeee1789NoEffectSlopeLow = 0.01;
inline constexpr double kIeee1789LowRiskSlope = 0.08;
inline constexpr double kIeee1789NoEffectSlope = 0.0333;

// The boundaries, percent, at f Hz: the low-risk limit (0.025 f below 90 Hz,
// 0.08 f from 90 Hz up to 3000 Hz) and the no-observable-effect limit (0.01 f
// below 90 Hz, 0.0333 f up to 3000 Hz); NaN above 3000 Hz or for f <= 0.
double Ieee1789LowRiskLimit(double f);
double Ieee1789NoEffectLimit(double f);
Ieee1789Class ClassifyIeee1789(double f, double percentFlicker);

// CIE TN 006:2016 (and IEC TR 63158:2018), the stroboscopic effect contrast
// threshold function: T(f) = 1 / (1 + exp(-0.00518 (f - 306.6))) + 20 exp(-f / 10).
double SvmThreshold(double f);
// Components up to this frequency enter the SVM (or up to the Nyquist
// frequency, when that is lower).
inline constexpr double kSvmMaxFreq = 2000.0;  // Hz
inline constexpr double kSvmExponent = 3.7;

// IEC TR 61547-1 light flickermeter (PstLM). The chain is run from rest on the
// normalised waveform; the statistics leave out the first kPstLMSettleSeconds,
// the time the 0.05 Hz high-pass (time constant 3.18 s) needs to decay to 0.2 %
// (6.3 time constants; the published implementations of the method skip the
// same 20 s), and need at least kPstLMMinEvaluatedSeconds after it: 33 time
// constants of the 300 ms smoothing, so that even the 0.1 % percentile rests on
// more than one smoothing period. So a capture needs 30 s. The sample rate must
// be at least kPstLMMinSampleRate: there the bilinear transform moves the 35 Hz
// band edge by under 0.5 % and the eye filter's response by less.
inline constexpr double kPstLMSettleSeconds = 20.0;
inline constexpr double kPstLMMinEvaluatedSeconds = 10.0;
inline constexpr double kPstLMMinSampleRate = 1000.0;  // Hz

// The instantaneous flicker sensation P_inst of the light flickermeter, sample
// by sample from rest, for a waveform normalised by its mean (see the .cpp for
// the blocks and their sources). Empty for a rate that is not positive.
std::vector<double> LightFlickermeterSensation(const std::vector<double>& samples,
                                               double sampleRate);

// PstLM from P_inst values (the statistics of IEC 61000-4-15, block 5):
// sqrt(0.0314 P0.1 + 0.0525 P1s + 0.0657 P3s + 0.28 P10s + 0.08 P50s), P_x the
// level exceeded x % of the time (interpolated between the sorted values),
// P1s = mean(P0.7, P1, P1.5), P3s = mean(P2.2, P3, P4),
// P10s = mean(P6, P8, P10, P13, P17), P50s = mean(P30, P50, P80).
double PstFromSensation(std::vector<double> sensation);

// The figures of one luminance waveform.
struct FlickerMetrics {
  double sampleRate = 0.0;
  std::size_t samples = 0;
  double mean = 0.0;
  double maximum = 0.0;
  double minimum = 0.0;

  // 100 (Lmax - Lmin) / (Lmax + Lmin), percent (IES, IEEE 1789-2015, CIE TN 006).
  double percentFlicker = 0.0;
  // Area above the mean over the whole area, 0 .. 1 (IES Lighting Handbook),
  // over `evaluatedSamples` samples: `periods` whole periods of the
  // fundamental when wholePeriods, else the whole capture.
  double flickerIndex = 0.0;
  bool wholePeriods = false;
  std::size_t periods = 0;
  std::size_t evaluatedSamples = 0;

  // The strongest component of the whole band (Hann window, interpolated).
  bool fundamentalFound = false;
  double fundamentalFreq = 0.0;   // Hz
  double fundamentalLevel = 0.0;  // dB against the mean

  Ieee1789Class ieeeClass = Ieee1789Class::kUnknown;

  // CIE TN 006:2016 stroboscopic visibility measure, over the components up to
  // svmMaxFreq Hz (kSvmMaxFreq, or the Nyquist frequency when lower), the
  // relative amplitudes C_m of the same span as the flicker index.
  double svm = 0.0;
  double svmMaxFreq = 0.0;

  // IEC TR 61547-1 PstLM; pstLMValid false with the reason when the capture is
  // too short or too slowly sampled.
  bool pstLMValid = false;
  double pstLM = 0.0;
  std::string pstLMReason;

  // The JEITA value of the waveform: Hann window, the flicker levels of the
  // bins from 0 Hz up to 65 Hz weighted with JeitaWeight1Hz of their nearest
  // whole frequency, the largest of them (dB) and its frequency.
  bool jeitaValid = false;
  double jeita = 0.0;
  double jeitaFreq = 0.0;

  // The notes: a strong component in the top fifth below the Nyquist frequency
  // (at nearNyquistFreq), and a modulation the spectrum's peak does not account
  // for (the peak's implied modulation peakModulation, percent).
  bool strongNearNyquist = false;
  double nearNyquistFreq = 0.0;
  bool unaccountedModulation = false;
  double peakModulation = 0.0;
};

// The figures of `samples` (cd/m^2 or any unit of light) taken at sampleRate
// Hz. Returns false with a message in error when fewer than
// kFlickerMinSamples samples are given, a sample or the rate is not a finite
// number, the rate is not positive, a sample is negative, or the mean is not
// positive (no light: no figure relative to it exists).
bool ComputeFlickerMetrics(const std::vector<double>& samples, double sampleRate,
                           FlickerMetrics& out, std::string& error);

}  // namespace vorel2
