#include "numerics/flicker_metrics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "analysis/flicker.h"
#include "analysis/jeita.h"
#include "analysis/spectrum.h"

namespace vorel2 {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The JEITA weighting is tabulated at whole frequencies 0 .. 65 Hz.
constexpr double kJeitaTopFreq = static_cast<double>(JeitaWeight1Hz.size() - 1);

// ---------------------------------------------------------------------------
// Filters of the light flickermeter, each an analogue section taken to the
// sampled domain by the bilinear transform s = 2 fs (1 - z^-1) / (1 + z^-1).

// A second-order section b0 + b1 z^-1 + b2 z^-2 over 1 + a1 z^-1 + a2 z^-2, run
// in transposed direct form II from rest.
struct Section {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double s1 = 0.0, s2 = 0.0;

  double Step(double x) {
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

// (n2 s^2 + n1 s + n0) / (d2 s^2 + d1 s + d0), bilinear at fs (first-order
// sections have n2 = d2 = 0).
Section Bilinear(double n2, double n1, double n0, double d2, double d1, double d0, double fs) {
  const double c = 2.0 * fs;
  const double c2 = c * c;
  const double a0 = d2 * c2 + d1 * c + d0;
  Section s;
  if (n2 == 0.0 && d2 == 0.0) {
    s.b0 = (n1 * c + n0) / a0;
    s.b1 = (n0 - n1 * c) / a0;
    s.a1 = (d0 - d1 * c) / a0;
    return s;
  }
  s.b0 = (n2 * c2 + n1 * c + n0) / a0;
  s.b1 = (2.0 * n0 - 2.0 * n2 * c2) / a0;
  s.b2 = (n2 * c2 - n1 * c + n0) / a0;
  s.a1 = (2.0 * d0 - 2.0 * d2 * c2) / a0;
  s.a2 = (d2 * c2 - d1 * c + d0) / a0;
  return s;
}

// The analogue corner a Butterworth design gives fc Hz after the bilinear
// transform at fs (pre-warped), rad/s.
double Prewarped(double fc, double fs) { return 2.0 * fs * std::tan(kPi * fc / fs); }

// Block 3 of IEC TR 61547-1 (Annex A, after IEC 61000-4-15): the band-pass,
// a first-order Butterworth high-pass at 0.05 Hz and a sixth-order Butterworth
// low-pass at 35 Hz; then the weighting filter of the eye alone (the lamp model
// of the voltage flickermeter left out), equation (A.5) of the report:
//   (0.041661 s^4 + 44.758 s^3 + 2715.6 s^2 + 29839 s)
//   / (s^4 + 196.32 s^3 + 11781 s^2 + 534820 s + 3505380),
// with the s^3 coefficient read as 44.758 (printed "44 758"; the value that
// reproduces the report's verification table, as noted by the published
// implementations). Its zeros (0, -14.32510824, -49.47718124, -1010.53582051)
// and poles (-7.69909503, -137.60484602, -25.50802947 +- 51.55650516 i) are
// paired into two sections below; a test checks that they multiply back to
// the coefficients above.
//
// Block 4: squaring, a first-order low-pass with a 300 ms time constant, and
// the scale 1.101603155420234e6 that makes P_inst = 1 the threshold of
// perception (the factor of the report's equation (A.6), derived from ten 60 W
// incandescent lamps: J.J. Gutierrez, P. Beeckman, I. Azcarate, "Protocol to
// test the sensitivity of lighting equipment to voltage fluctuations", CIRED
// 2015).
constexpr double kHighPassHz = 0.05;
constexpr double kLowPassHz = 35.0;
constexpr int kLowPassOrder = 6;
constexpr double kSmoothingSeconds = 0.3;
constexpr double kSensationScale = 1.101603155420234e6;

struct EyeSection {
  double n2, n1, n0, d2, d1, d0;
};
// The weighting filter as two sections: gain and zeros {0, -14.325...} over the
// complex pole pair; zeros {-49.477..., -1010.536...} over the real poles.
constexpr EyeSection kEyeSections[2] = {
    {0.041661, 0.041661 * 14.32510824, 0.0, 1.0, 2.0 * 25.50802947,
     25.50802947 * 25.50802947 + 51.55650516 * 51.55650516},
    {1.0, 49.47718124 + 1010.53582051, 49.47718124 * 1010.53582051, 1.0,
     7.69909503 + 137.60484602, 7.69909503 * 137.60484602},
};

// Linear interpolation in ascending `sorted` at fraction q (0 .. 1) of the way.
double Quantile(const std::vector<double>& sorted, double q) {
  const double position = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double fraction = position - static_cast<double>(below);
  return sorted[below] + fraction * (sorted[above] - sorted[below]);
}

bool AllFinite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The flicker index of samples [0, count): the area above their mean over the
// whole area.
double FlickerIndexOf(const std::vector<double>& samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t m = 0; m < count; ++m) {
    sum += samples[m];
  }
  const double mean = sum / static_cast<double>(count);
  double above = 0.0;
  for (std::size_t m = 0; m < count; ++m) {
    above += std::max(samples[m] - mean, 0.0);
  }
  return above / sum;
}

// The SVM of samples [0, count) at rate: relative amplitudes C_k = 2 |X[k]| /
// |X[0]| of bins k = 1 .. (count - 1) / 2 up to maxFreq.
double SvmOf(const std::vector<double>& samples, std::size_t count, double rate, double maxFreq) {
  const std::vector<double> span(samples.begin(),
                                 samples.begin() + static_cast<std::ptrdiff_t>(count));
  const std::size_t last = LastFlickerBin(count);
  const std::vector<Complex> bins = TransformRealAnyLength(span, last + 1);
  const double dc = std::abs(bins[0]);
  double sum = 0.0;
  for (std::size_t k = 1; k <= last; ++k) {
    const double f = static_cast<double>(k) * rate / static_cast<double>(count);
    if (f > maxFreq) {
      break;
    }
    const double c = 2.0 * std::abs(bins[k]) / dc;
    sum += std::pow(c / SvmThreshold(f), kSvmExponent);
  }
  return std::pow(sum, 1.0 / kSvmExponent);
}

// A non-negative figure with one decimal, built from whole numbers so that no
// locale's decimal comma enters it.
std::string Fixed1(double s) {
  const long long tenths = std::llround(s * 10.0);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

bool ComputeBandSpectrum(const std::vector<double>& samples, double sampleRate,
                         SpectrumWindow window, BandSpectrum& out) {
  out = BandSpectrum{};
  const std::size_t n = samples.size();
  if (n < kFlickerMinSamples || !(sampleRate > 0.0) || !std::isfinite(sampleRate) ||
      !AllFinite(samples)) {
    return false;
  }
  double sum = 0.0;
  for (double v : samples) {
    sum += v;
  }
  // One transform serves both windows: the periodic Hann window's transform
  // is the unwindowed one convolved with (-1/4, 1/2, -1/4), exactly, and the
  // mean taken off first is bin 0 set to 0 (through the window it would leak
  // into bins 1 and 2, at -3 dB and -9 dB of the mean, and pass for flicker).
  const std::size_t last = LastFlickerBin(n);
  std::vector<Complex> bins = TransformRealAnyLength(samples, last + 2);
  double gain = 1.0;
  if (window == SpectrumWindow::kHann) {
    gain = 0.5;
    std::vector<Complex> windowed(last + 1);
    for (std::size_t k = 1; k <= last; ++k) {
      const Complex below = k == 1 ? Complex(0.0, 0.0) : bins[k - 1];
      windowed[k] = 0.5 * bins[k] - 0.25 * (below + bins[k + 1]);
    }
    bins = std::move(windowed);
  }
  const double reference = FlickerReferencePower(Complex(sum, 0.0)) * gain * gain;
  out.freq.resize(last);
  out.level.resize(last);
  std::size_t peak = 0;
  for (std::size_t j = 0; j < last; ++j) {
    out.freq[j] = static_cast<double>(j + 1) * sampleRate / static_cast<double>(n);
    out.level[j] = FlickerLevel(bins[j + 1], reference);
    if (out.level[j] > out.level[peak]) {
      peak = j;
    }
  }
  out.peakFreq = out.freq[peak];
  out.peakLevel = out.level[peak];
  if (peak >= 1 && peak + 1 < last) {
    const double binWidth = sampleRate / static_cast<double>(n);
    if (window == SpectrumWindow::kHann) {
      // Through a Hann window a component d bins off bin k shows as
      // magnitudes whose ratio gives d exactly for a lone sine:
      // d = 2 (|X[k+1]| - |X[k-1]|) / (|X[k-1]| + 2 |X[k]| + |X[k+1]|);
      // its level is the bin's, raised by the window's response there,
      // sinc(d) / (1 - d^2).
      const double lower = std::abs(bins[peak]);
      const double middle = std::abs(bins[peak + 1]);
      const double upper = std::abs(bins[peak + 2]);
      const double d = std::clamp(2.0 * (upper - lower) / (lower + 2.0 * middle + upper), -0.5, 0.5);
      if (std::isfinite(d)) {
        const double response = d == 0.0 ? 1.0 : std::sin(kPi * d) / (kPi * d) / (1.0 - d * d);
        out.peakFreq += d * binWidth;
        out.peakLevel -= 20.0 * std::log10(response);
      }
    } else {
      // As the flicker spectrum of the capture records: the parabola through
      // the levels moves the frequency; the level stays the bin's.
      const double d = PeakBinOffset(out.level[peak - 1], out.peakLevel, out.level[peak + 1]);
      out.peakFreq += d * binWidth;
    }
  }
  return true;
}

double RelativeAmplitudeOfLevel(double level) {
  return std::sqrt(2.0) * std::pow(10.0, level / 20.0);
}

double Ieee1789LowRiskLimit(double f) {
  if (!(f > 0.0) || f > kIeee1789ExemptAbove) {
    return kNaN;
  }
  return f < kIeee1789LowFreqEnd ? kIeee1789LowRiskSlopeLow * f : kIeee1789LowRiskSlope * f;
}

double Ieee1789NoEffectLimit(double f) {
  if (!(f > 0.0) || f > kIeee1789ExemptAbove) {
    return kNaN;
  }
  return f < kIeee1789LowFreqEnd ? kIeee1789NoEffectSlopeLow * f : kIeee1789NoEffectSlope * f;
}

Ieee1789Class ClassifyIeee1789(double f, double percentFlicker) {
  if (!std::isfinite(f) || !(f > 0.0) || !std::isfinite(percentFlicker) || percentFlicker < 0.0) {
    return Ieee1789Class::kUnknown;
  }
  if (f > kIeee1789ExemptAbove) {
    return Ieee1789Class::kExempt;
  }
  if (percentFlicker < Ieee1789NoEffectLimit(f)) {
    return Ieee1789Class::kNoObservableEffect;
  }
  if (percentFlicker < Ieee1789LowRiskLimit(f)) {
    return Ieee1789Class::kLowRisk;
  }
  return Ieee1789Class::kBeyondLowRisk;
}

double SvmThreshold(double f) {
  return 1.0 / (1.0 + std::exp(-0.00518 * (f - 306.6))) + 20.0 * std::exp(-f / 10.0);
}

std::vector<double> LightFlickermeterSensation(const std::vector<double>& samples,
                                               double sampleRate) {
  if (!(sampleRate > 0.0) || samples.empty()) {
    return {};
  }
  const double fs = sampleRate;
  // Block 1 (input adaptor): normalised by the mean; the mean itself taken off
  // so that the filters start at rest on it.
  double sum = 0.0;
  for (double v : samples) {
    sum += v;
  }
  const double mean = sum / static_cast<double>(samples.size());

  std::vector<Section> chain;
  const double high = Prewarped(kHighPassHz, fs);
  chain.push_back(Bilinear(0.0, 1.0, 0.0, 0.0, 1.0, high, fs));
  const double low = Prewarped(kLowPassHz, fs);
  for (int k = 0; k < kLowPassOrder / 2; ++k) {
    const double damping = 2.0 * std::sin(kPi * (2.0 * k + 1.0) / (2.0 * kLowPassOrder));
    chain.push_back(Bilinear(0.0, 0.0, low * low, 1.0, damping * low, low * low, fs));
  }
  for (const auto& e : kEyeSections) {
    chain.push_back(Bilinear(e.n2, e.n1, e.n0, e.d2, e.d1, e.d0, fs));
  }
  const double smooth = Prewarped(1.0 / (2.0 * kPi * kSmoothingSeconds), fs);
  Section smoothing = Bilinear(0.0, 0.0, smooth, 0.0, 1.0, smooth, fs);

  std::vector<double> sensation(samples.size());
  for (std::size_t m = 0; m < samples.size(); ++m) {
    double x = samples[m] / mean - 1.0;
    for (auto& section : chain) {
      x = section.Step(x);
    }
    sensation[m] = kSensationScale * smoothing.Step(x * x);
  }
  return sensation;
}

double PstFromSensation(std::vector<double> sensation) {
  if (sensation.empty()) {
    return kNaN;
  }
  std::sort(sensation.begin(), sensation.end());
  const auto p = [&sensation](double percent) { return Quantile(sensation, 1.0 - percent / 100.0); };
  const double p01 = p(0.1);
  const double p1s = (p(0.7) + p(1.0) + p(1.5)) / 3.0;
  const double p3s = (p(2.2) + p(3.0) + p(4.0)) / 3.0;
  const double p10s = (p(6.0) + p(8.0) + p(10.0) + p(13.0) + p(17.0)) / 5.0;
  const double p50s = (p(30.0) + p(50.0) + p(80.0)) / 3.0;
  return std::sqrt(0.0314 * p01 + 0.0525 * p1s + 0.0657 * p3s + 0.28 * p10s + 0.08 * p50s);
}

bool ComputeFlickerMetrics(const std::vector<double>& samples, double sampleRate,
                           FlickerMetrics& out, std::string& error) {
  const std::size_t n = samples.size();
  if (n < kFlickerMinSamples) {
    error = "Too few samples for flicker figures: " + std::to_string(n) + " given, at least " +
            std::to_string(kFlickerMinSamples) + " needed!";
    return false;
  }
  if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) {
    error = "The sample rate is not a positive number!";
    return false;
  }
  if (!AllFinite(samples)) {
    error = "A sample is not a finite number!";
    return false;
  }
  const auto [lowest, highest] = std::minmax_element(samples.begin(), samples.end());
  if (*lowest < 0.0) {
    error = "A sample is negative: light is never below 0!";
    return false;
  }
  double sum = 0.0;
  for (double v : samples) {
    sum += v;
  }
  if (!(sum > 0.0)) {
    error = "The waveform holds no light: no figure relative to its mean exists!";
    return false;
  }

  FlickerMetrics r;
  r.sampleRate = sampleRate;
  r.samples = n;
  r.mean = sum / static_cast<double>(n);
  r.maximum = *highest;
  r.minimum = *lowest;
  r.percentFlicker = 100.0 * (r.maximum - r.minimum) / (r.maximum + r.minimum);

  BandSpectrum hann;
  ComputeBandSpectrum(samples, sampleRate, SpectrumWindow::kHann, hann);
  const double nyquist = sampleRate / 2.0;
  const double duration = static_cast<double>(n) / sampleRate;
  if (!hann.level.empty() && std::isfinite(hann.peakLevel)) {
    r.peakModulation = 100.0 * RelativeAmplitudeOfLevel(hann.peakLevel);
    r.unaccountedModulation = r.peakModulation < kPeakAccountsFraction * r.percentFlicker;
    r.fundamentalFound = r.peakModulation >= kFundamentalFraction * r.percentFlicker &&
                         r.percentFlicker > 0.0 && hann.peakFreq * duration >= 1.0;
    // The strongest bin of the top fifth; the peak's refined frequency where
    // it is the peak itself.
    std::size_t strongest = hann.level.size();
    for (std::size_t j = 0; j < hann.level.size(); ++j) {
      if (hann.freq[j] > kNearNyquistFraction * nyquist &&
          (strongest == hann.level.size() || hann.level[j] > hann.level[strongest])) {
        strongest = j;
      }
    }
    if (strongest < hann.level.size() &&
        hann.level[strongest] >= hann.peakLevel - kStrongComponentBelowPeakDb) {
      r.strongNearNyquist = true;
      const double binWidth = sampleRate / static_cast<double>(n);
      r.nearNyquistFreq = std::fabs(hann.freq[strongest] - hann.peakFreq) <= binWidth
                              ? hann.peakFreq
                              : hann.freq[strongest];
    }
  }

  r.evaluatedSamples = n;
  if (r.fundamentalFound) {
    r.fundamentalFreq = hann.peakFreq;
    r.fundamentalLevel = hann.peakLevel;
    const double cycles = hann.peakFreq * duration;
    // A capture of exactly whole periods must not lose the last one to the
    // rounding of the estimated frequency: a twentieth of a period counts.
    r.periods = static_cast<std::size_t>(std::floor(cycles + 0.05));
    const auto span =
        static_cast<std::size_t>(std::llround(static_cast<double>(r.periods) * sampleRate / hann.peakFreq));
    r.evaluatedSamples = std::clamp<std::size_t>(span, kFlickerMinSamples, n);
    r.wholePeriods = true;
    r.ieeeClass = ClassifyIeee1789(r.fundamentalFreq, r.percentFlicker);
  }
  r.flickerIndex = FlickerIndexOf(samples, r.evaluatedSamples);

  r.svmMaxFreq = std::min(kSvmMaxFreq, nyquist);
  r.svm = SvmOf(samples, r.evaluatedSamples, sampleRate, r.svmMaxFreq);

  const double needed = kPstLMSettleSeconds + kPstLMMinEvaluatedSeconds;
  if (sampleRate < kPstLMMinSampleRate) {
    r.pstLMReason = "PstLM needs a sample rate of at least " + Fixed1(kPstLMMinSampleRate) +
                    " Hz; the waveform has " + Fixed1(sampleRate) + " Hz";
  } else if (duration < needed) {
    r.pstLMReason = "PstLM needs " + Fixed1(needed) + " s of waveform (" +
                    Fixed1(kPstLMSettleSeconds) + " s for the flickermeter's filters to settle, " +
                    Fixed1(kPstLMMinEvaluatedSeconds) + " s of statistics); the waveform lasts " +
                    Fixed1(duration) + " s";
  } else {
    std::vector<double> sensation = LightFlickermeterSensation(samples, sampleRate);
    const auto settle = static_cast<std::ptrdiff_t>(std::ceil(kPstLMSettleSeconds * sampleRate));
    sensation.erase(sensation.begin(), sensation.begin() + settle);
    r.pstLM = PstFromSensation(std::move(sensation));
    r.pstLMValid = std::isfinite(r.pstLM);
    if (!r.pstLMValid) {
      r.pstLMReason = "PstLM came out as no finite number";
    }
  }

  // JEITA: the Hann levels up to 65 Hz, each weighted at its nearest whole
  // frequency; the largest.
  for (std::size_t j = 0; j < hann.level.size() && hann.freq[j] <= kJeitaTopFreq; ++j) {
    const auto whole = static_cast<std::size_t>(std::lround(hann.freq[j]));
    const double weighted = hann.level[j] + static_cast<double>(JeitaWeight1Hz[whole]);
    if (std::isfinite(weighted) && (!r.jeitaValid || weighted > r.jeita)) {
      r.jeita = weighted;
      r.jeitaFreq = hann.freq[j];
      r.jeitaValid = true;
    }
  }

  out = std::move(r);
  return true;
}

}  // namespace vorel2
