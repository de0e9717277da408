#include "analysis/flicker.h"

#include <algorithm>
#include <cmath>

#include "analysis/spectrum.h"

namespace vorel2 {
namespace {

// Frequency of bin k = j + 1 of an n-point spectrum.
inline double BinFreq(std::size_t j, double sampleRate, std::size_t n) {
  return (static_cast<double>(j + 1) * sampleRate) / static_cast<double>(n);
}

inline bool InSpectrum(double f) { return 0.0 <= f && f <= kFlickerSpectrumMaxFreq; }

// How many of the bins 1 .. LastFlickerBin(n) (indices j from 0) enter the
// spectrum. They are always the first ones: for a positive rate the
// frequencies never fall from one bin to the next (a product and a quotient
// that each round monotonically), so those up to 200 Hz come first; at a rate
// of 0 every frequency is 0 and in range; for a negative or NaN rate none is.
// So the count is found by halving the range.
std::size_t ListedBins(std::size_t n, double sampleRate) {
  std::size_t listed = 0;
  std::size_t unlisted = LastFlickerBin(n);  // bins from here on are out of the spectrum
  while (listed < unlisted) {
    const std::size_t middle = listed + (unlisted - listed) / 2;
    if (InSpectrum(BinFreq(middle, sampleRate, n))) {
      listed = middle + 1;
    } else {
      unlisted = middle;
    }
  }
  return listed;
}

}  // namespace

std::size_t FlickerSpectrumLength(std::size_t n, double sampleRate) {
  if (n < kFlickerMinSamples) {
    return 0;
  }
  return ListedBins(n, sampleRate);
}

double PeakBinOffset(double lower, double peak, double upper) {
  if (!std::isfinite(lower) || !std::isfinite(peak) || !std::isfinite(upper)) {
    return 0.0;
  }
  const double curvature = lower - 2.0 * peak + upper;
  if (!(curvature < 0.0)) {
    return 0.0;
  }
  const double offset = 0.5 * (lower - upper) / curvature;
  if (!std::isfinite(offset)) {
    return 0.0;
  }
  return std::clamp(offset, -0.5, 0.5);
}

bool AnalyzeFlicker(const std::vector<double>& samples, double sampleRate,
                    std::vector<FlickerSpectrumPoint>& spectrum, double& peakFlicker,
                    double& peakFreq) {
  spectrum.clear();
  const std::size_t n = samples.size();
  if (n < kFlickerMinSamples) {
    peakFlicker = 0.0;
    peakFreq = 0.0;
    return false;
  }

  // Index j stands for bin k = j + 1, at frequency k * sampleRate / n. Levels
  // are formed (as BinLevels forms them) only for the bins that enter the
  // spectrum, j < listed, and for the neighbours of the peak: the transform
  // goes to the end only for bins 0 .. listed + 1.
  const std::size_t listed = ListedBins(n, sampleRate);
  const std::vector<Complex> bins = TransformRealAnyLength(samples, listed + 2);
  const std::size_t count = LastFlickerBin(n);
  const double reference = FlickerReferencePower(bins[0]);
  const auto level = [&bins, reference](std::size_t j) {
    return FlickerLevel(bins[j + 1], reference);
  };
  const auto freq = [sampleRate, n](std::size_t j) { return BinFreq(j, sampleRate, n); };

  // The running maximum is held as a float; a NaN level never replaces it.
  float maximum = -1000.0F;
  std::size_t peak = 0;
  double peakLevel = level(0);
  spectrum.reserve(listed);
  for (std::size_t j = 0; j < listed; ++j) {
    const double levelJ = level(j);
    spectrum.push_back({static_cast<float>(freq(j)), static_cast<float>(levelJ)});
    if (levelJ > static_cast<double>(maximum)) {
      maximum = static_cast<float>(levelJ);
      peak = j;
      peakLevel = levelJ;
    }
  }

  peakFlicker = peakLevel;

  // The lower neighbour of bin 1 is bin 0, the mean, which has no level; the
  // upper neighbour may lie above 200 Hz and still shapes the parabola.
  double offset = 0.0;
  if (peak >= 1 && peak + 1 < count) {
    offset = PeakBinOffset(level(peak - 1), peakLevel, level(peak + 1));
  }
  peakFreq = freq(peak) + offset * (sampleRate / static_cast<double>(n));
  return true;
}

}  // namespace vorel2
