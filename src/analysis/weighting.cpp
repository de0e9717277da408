#include "analysis/weighting.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>

#include "analysis/eigen_fft.h"
#include "analysis/spectrum.h"
#include "numerics/fft_plan.h"

namespace vorel2 {
namespace {

// Gain of each grid point: 0.5 * 10^(T/10), and 1 at 0 Hz so that the mean
// passes unchanged.
const std::array<double, kFlickerWeightPoints>& GainGrid() {
  static const std::array<double, kFlickerWeightPoints> grid = [] {
    std::array<double, kFlickerWeightPoints> gains{};
    const auto& table = FlickerWeightQuarterHz();
    for (std::size_t j = 0; j < kFlickerWeightPoints; ++j) {
      gains[j] = 0.5 * std::pow(10.0, static_cast<double>(table[j]) / 10.0);
    }
    gains[0] = 1.0;
    return gains;
  }();
  return grid;
}

// Lengths whose prime factors are all at most this are transformed by
// Eigen's mixed-radix FFT, which costs about n times the sum of the factors;
// a length with a larger prime factor, whose cost there grows with n times
// that factor, goes through chirp transforms of n/2 points (WeightEvenLength),
// which cost a few power-of-two transforms of about n to 2n points whatever n is.
// Near this factor the two cost about the same.
constexpr std::size_t kLargestMixedRadixFactor = 64;

bool MixedRadixLength(std::size_t n) {
  for (std::size_t p = 2; p * p <= n; ++p) {
    while (n % p == 0) {
      if (p > kLargestMixedRadixFactor) {
        return false;
      }
      n /= p;
    }
  }
  return n <= kLargestMixedRadixFactor;
}

// Frequency of grid point j: j * 0.25 as a float product, widened.
inline double GridFreq(std::size_t j) {
  return static_cast<double>(static_cast<float>(j) * 0.25F);
}

// The weighting of a power-of-two number of samples: the transforms of real
// sequences, each of them one transform of n/2 complex values. Above 65 Hz
// every gain is 0, so for a positive rate only the bins below the first bin
// there are transformed, weighted and transformed back.
std::vector<float> WeightPowerOfTwo(const std::vector<float>& samples, double sampleRate) {
  const std::size_t n = samples.size();
  const auto freq = [n, sampleRate](std::size_t k) {
    return static_cast<double>(k) * sampleRate / static_cast<double>(n);
  };
  std::size_t passed = 0;
  while (passed <= n / 2 && !(sampleRate > 0.0 && freq(passed) > kFlickerWeightMaxFreq)) {
    ++passed;
  }
  std::vector<Complex> spectrum = HalfSpectrumOfReal(samples, passed);
  for (std::size_t k = 0; k < passed; ++k) {
    const double gain = FlickerWeightGain(freq(k));
    spectrum[k] = Complex(gain * spectrum[k].real(), gain * spectrum[k].imag());
  }
  return RealFromLowBins(spectrum, n);
}

// The weighting of an even number n = 2N of samples whose length has a large
// prime factor, through transforms of N complex values (chirp transforms for
// such N): the transforms of real sequences as for the powers of two (see
// HalfSpectrumOfReal and RealFromLowBins), with the twiddle factors W^k =
// exp(-2 pi i k / n) computed as k * (-2 pi / n), and only the bins below the
// first bin above 65 Hz (where every gain is 0) formed and weighted. The
// result agrees with the full transforms within rounding, not bit for bit.
std::vector<float> WeightEvenLength(const std::vector<float>& samples, double sampleRate) {
  const std::size_t n = samples.size();
  const std::size_t half = n / 2;
  const auto freq = [n, sampleRate](std::size_t k) {
    return static_cast<double>(k) * sampleRate / static_cast<double>(n);
  };
  std::size_t passed = 0;
  while (passed <= half && !(sampleRate > 0.0 && freq(passed) > kFlickerWeightMaxFreq)) {
    ++passed;
  }
  // z[m] = x[2m] + i x[2m + 1] and its transform Z of N points.
  std::vector<Complex> z(half);
  for (std::size_t m = 0; m < half; ++m) {
    z[m] = Complex(static_cast<double>(samples[2 * m]), static_cast<double>(samples[2 * m + 1]));
  }
  const std::vector<Complex> spectrum = TransformAnyLength(z);
  const double theta = fft::kMinusTwoPi / static_cast<double>(n);
  const auto twiddle = [theta](std::size_t k) {
    const double angle = static_cast<double>(k) * theta;
    return Complex(std::cos(angle), std::sin(angle));
  };
  // The weighted bins 0 .. N of the real sequence's transform; those from
  // `passed` on are 0.
  std::vector<Complex> weighted(half + 1, Complex(0.0, 0.0));
  for (std::size_t k = 0; k < passed; ++k) {
    const Complex a = spectrum[k % half];
    const Complex b = std::conj(spectrum[(half - k) % half]);
    const Complex even(0.5 * (a.real() + b.real()), 0.5 * (a.imag() + b.imag()));
    const Complex odd(0.5 * (a.imag() - b.imag()), -0.5 * (a.real() - b.real()));
    const Complex product = fft::Multiply(twiddle(k), odd);
    const double gain = FlickerWeightGain(freq(k));
    weighted[k] = Complex(gain * (even.real() + product.real()), gain * (even.imag() + product.imag()));
  }
  // Back: Z'[k] = E[k] + i O[k] from the weighted bins (of bins 0 and N only
  // the real parts count), z = conj(transform of conj(Z')) / N, and samples
  // 2m and 2m + 1 are the real and imaginary parts of z[m].
  std::vector<Complex> folded(half);
  for (std::size_t k = 0; k < half; ++k) {
    const Complex x = k == 0 ? Complex(weighted[0].real(), 0.0) : weighted[k];
    const Complex mirror = k == 0 ? Complex(weighted[half].real(), 0.0) : std::conj(weighted[half - k]);
    const Complex even(0.5 * (x.real() + mirror.real()), 0.5 * (x.imag() + mirror.imag()));
    const Complex difference(0.5 * (x.real() - mirror.real()), 0.5 * (x.imag() - mirror.imag()));
    const Complex odd = fft::Multiply(std::conj(twiddle(k)), difference);
    // conj(E + i O), transformed forward below.
    folded[k] = Complex(even.real() - odd.imag(), -(even.imag() + odd.real()));
  }
  const std::vector<Complex> t = TransformAnyLength(folded);
  const double scale = 1.0 / static_cast<double>(half);
  std::vector<float> result(n);
  for (std::size_t m = 0; m < half; ++m) {
    result[2 * m] = static_cast<float>(t[m].real() * scale);
    result[2 * m + 1] = static_cast<float>(-t[m].imag() * scale);
  }
  return result;
}

}  // namespace

double FlickerWeightCurve(double f) {
  if (f <= 20.0) {
    return -(19.0 / 24000.0) * f * (f - 10.0) * (f - 20.0);
  }
  const double f2 = f * f;
  const double f3 = f2 * f;
  if (f <= 30.0) {
    return (23.0 * f3 - 1950.0 * f2 + 46600.0 * f - 336000.0) / 24000.0;
  }
  if (f <= 40.0) {
    return (-f3 + 210.0 * f2 - 18200.0 * f + 312000.0) / 24000.0;
  }
  return (-91.0 * f3 + 11010.0 * f2 - 450200.0 * f + 6072000.0) / 24000.0;
}

const std::array<float, kFlickerWeightPoints>& FlickerWeightQuarterHz() {
  static const std::array<float, kFlickerWeightPoints> table = [] {
    std::array<float, kFlickerWeightPoints> levels{};
    for (std::size_t j = 0; j < kFlickerWeightPoints; ++j) {
      levels[j] = static_cast<float>(FlickerWeightCurve(static_cast<double>(j) / 4.0));
    }
    return levels;
  }();
  return table;
}

double FlickerWeightGain(double f) {
  if (!(f <= GridFreq(kFlickerWeightPoints - 1))) {
    return 0.0;  // above 65 Hz, or NaN
  }
  // The nearest grid point is the one just below f or the one just above it;
  // the lower one wins a tie.
  std::size_t best = 0;
  if (f > 0.0) {
    best = static_cast<std::size_t>(std::floor(f / kFlickerWeightStep));
    if (best >= kFlickerWeightPoints) {
      best = kFlickerWeightPoints - 1;
    }
    if (best + 1 < kFlickerWeightPoints &&
        std::fabs(f - GridFreq(best + 1)) < std::fabs(f - GridFreq(best))) {
      ++best;
    }
  }
  return GainGrid()[best];
}

std::vector<float> WeightLvWaveform(const std::vector<float>& samples, double sampleRate) {
  const std::size_t n = samples.size();
  if (n < 65 || n % 2 != 0) {
    return {};
  }
  if (IsFFTLength(n)) {
    return WeightPowerOfTwo(samples, sampleRate);
  }
  if (!MixedRadixLength(n)) {
    return WeightEvenLength(samples, sampleRate);
  }

  std::vector<std::complex<double>> input(n);
  for (std::size_t m = 0; m < n; ++m) {
    input[m] = std::complex<double>(static_cast<double>(samples[m]), 0.0);
  }

  // Eigen's transform object keeps the plans of the lengths it has worked on;
  // each thread keeps one, for the last length only.
  thread_local Eigen::FFT<double> fft;
  thread_local std::size_t plannedLength = 0;
  if (plannedLength != n) {
    fft.impl().clear();
    plannedLength = n;
  }
  std::vector<std::complex<double>> spectrum;
  fft.fwd(spectrum, input);

  for (std::size_t k = 0; k < n; ++k) {
    const double f = static_cast<double>(k) * sampleRate / static_cast<double>(n);
    const double gain = FlickerWeightGain(f);
    spectrum[k] = std::complex<double>(gain * spectrum[k].real(), gain * spectrum[k].imag());
  }

  // The inverse to a real sequence reads bins 0 .. n/2 and takes the others as
  // their conjugate mirrors; it divides by n.
  std::vector<double> output;
  fft.inv(output, spectrum);

  std::vector<float> result(n);
  for (std::size_t i = 0; i < n; ++i) {
    result[i] = static_cast<float>(output[i]);
  }
  return result;
}

}  // namespace vorel2
