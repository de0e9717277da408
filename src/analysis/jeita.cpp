/*
 * Turns a block of luminance samples into a JEITA flicker value and a weighted spectrum.
 * ComputeJeita checks its input, windows and transforms the samples, weights the levels that lie
 * in the reported range, then trims the list; it writes to its output only once every check has
 * passed. The small functions beside it deal with the requested resolution: one bounds it, one
 * maps it to a code, and one turns that code into a number of sample blocks.
 */
#include "analysis/jeita.h"

#include <cmath>
#include <utility>

#include "analysis/spectrum.h"

namespace vorel2 {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSlack = 0.0005;             // Hz around the reported start and stop
constexpr double kWeightedMaxFreq = kJeitaWeightedMaxFreq;  // Hz: bins above are not weighted
constexpr double kSpectrumMaxFreq = 65.005;   // Hz: last frequency kept in the spectrum
constexpr std::size_t kJeitaMinSamples = 4;

}  // namespace

bool IsJeitaResolutionInRange(double r) {
  // Negated on purpose: written as two inclusive comparisons joined by "and", the test would
  // reject a NaN.
  return !(r < kJeitaMinResolution || r > kJeitaMaxResolution);
}

int ResolutionCode(double r) {
  // The tests must stay in ascending order, as the first match wins: 0.25 Hz fails the first two
  // and gives 13, which JeitaBlockCount turns into 8192 / 64 = 128 blocks.
  if (r < 0.1) return 15;
  if (r < 0.2) return 14;
  if (r < 0.3) return 13;
  if (r < 0.5) return 12;
  if (r < 0.9) return 11;
  if (r < 2.0) return 10;
  if (r < 4.0) return 9;
  if (r < 7.0) return 8;
  if (r < 11.0) return 8;
  return 15;
}

int JeitaBlockCount(int code) {
  return static_cast<int>(std::ldexp(1.0, code) * 0.015625);
}

std::string TooManyJeitaSamplesMessage(std::size_t received, std::size_t limit) {
  return "Too many samples for a JEITA spectrum: " + std::to_string(received) +
         " received, at most " + std::to_string(limit) + " taken!";
}

bool ComputeJeita(const std::vector<double>& samples, double freqStart, double freqStop,
                  double freqInterval, JeitaSpectrum& out, std::string& error) {
  const std::size_t n = samples.size();
  if (n < kJeitaMinSamples) {
    error = "Too few samples for a JEITA spectrum: " + std::to_string(n) +
            " received, at least 4 needed!";
    return false;
  }
  if (n > kJeitaMaxSamples) {
    error = TooManyJeitaSamplesMessage(n, kJeitaMaxSamples);
    return false;
  }
  // The negated comparison also catches a NaN; infinity needs the second test.
  if (!(freqInterval > 0.0) || !std::isfinite(freqInterval)) {
    error = "The instrument reported no usable frequency interval!";
    return false;
  }

  // Symmetric Hann window, its last point zero.
  const double span = static_cast<double>(static_cast<float>(n - 1));
  std::vector<Complex> input(n);
  for (std::size_t m = 0; m < n; ++m) {
    const double position = static_cast<double>(static_cast<float>(m));
    // For n = 5 the span is 4 and the weights are 0, 0.5, 1, 0.5, 0.
    const float weight = static_cast<float>(0.5 + (-0.5) * std::cos(position * kTwoPi / span));
    input[m] = Complex(static_cast<double>(weight) * samples[m], 0.0);
  }
  const std::vector<Complex> bins = TransformAnyLength(input);

  // Index j of both lists holds bin k = j + 1.
  std::vector<double> levels = BinLevels(bins);
  const std::size_t count = levels.size();
  std::vector<double> freqs(count);
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t k = j + 1;
    freqs[j] = static_cast<double>(k) * freqInterval;
  }

  const double lo = freqStart - kSlack;
  const double hi = freqStop + kSlack;
  float maximum = -1000.0F;
  // An index into levels, not into selected, which starts at the first bin in range.
  std::size_t peak = 0;
  bool weighted = false;
  std::vector<double> selected;
  for (std::size_t j = 0; j < count; ++j) {
    if (!(lo <= freqs[j] && freqs[j] <= hi)) {
      continue;
    }
    if (freqs[j] <= kWeightedMaxFreq) {
      // The interval is positive, so the nearest whole frequency lies in 0 .. 65.
      const auto index = static_cast<std::size_t>(std::round(freqs[j]));
      // A bin at 20.6 Hz takes entry 21, about -0.185 dB.
      levels[j] += static_cast<double>(JeitaWeight1Hz[index]);
      if (!weighted) {
        peak = j;  // stands for the peak until a level above -1000 dB comes
        weighted = true;
      }
      if (levels[j] > static_cast<double>(maximum)) {
        maximum = static_cast<float>(levels[j]);
        peak = j;
      }
    }
    // Bins above the weighting limit are added too, unweighted; the loop below cuts the list.
    selected.push_back(levels[j]);
  }

  std::vector<double> kept;
  for (std::size_t m = 0; m < selected.size() && m < kJeitaSpectrumCapacity; ++m) {
    // Frequencies are counted here from freqStart, not taken from the bins' own k * freqInterval.
    if (!(static_cast<double>(m) * freqInterval + freqStart <= kSpectrumMaxFreq)) {
      break;
    }
    kept.push_back(selected[m]);
  }

  // Without a weighted level there is no JEITA value; nor when the strongest
  // is no finite number (a waveform without light, or without any flicker).
  if (!weighted) {
    error = "The spectrum holds no level at or below 65 Hz to weight: no JEITA value!";
    return false;
  }
  if (!std::isfinite(levels[peak])) {
    error = "The JEITA value is not a finite number!";
    return false;
  }
  out.jeita = levels[peak];
  // The size must be read before kept is moved from. Three levels from 0.5 Hz at 0.1 Hz end at 0.7
  // Hz.
  out.freqStop = static_cast<double>(static_cast<long long>(kept.size()) - 1) * freqInterval +
                 freqStart;
  out.levels = std::move(kept);
  return true;
}

double JeitaPeakFrequency(const std::vector<double>& freq, const std::vector<double>& level) {
  double peak = std::nan("");
  double largest = 0.0;
  bool found = false;
  for (std::size_t i = 0; i < freq.size() && i < level.size(); ++i) {
    // The found flag admits the first weighted bin whatever its level, so a spectrum wholly below
    // 0 dB still has a peak.
    if (freq[i] <= kJeitaWeightedMaxFreq && (!found || level[i] > largest)) {
      largest = level[i];
      peak = freq[i];
      found = true;
    }
  }
  return peak;
}

}  // namespace vorel2
