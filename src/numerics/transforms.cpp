#include "numerics/transforms.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "numerics/bluestein.h"
#include "numerics/radix2.h"

namespace vorel2 {

using fft::ConjugateSource;
using fft::Multiply;
using fft::PairedFloatSource;
using fft::Plan;
using fft::PlanFor;
using fft::RealSource;
using fft::RunStages;
using fft::SparseConjugateSource;

std::vector<Complex> TransformAnyLength(const std::vector<Complex>& in) {
  const std::size_t n = in.size();
  std::vector<Complex> out(n);
  if (n == 0) {
    return out;
  }
  if (n == 1) {
    out[0] = in[0];
    return out;
  }
  if (IsFFTLength(n)) {
    ComputeFFT(in.data(), static_cast<std::uint32_t>(n), out.data());
    return out;
  }
  if (n > kLargestAnyLength) {
    throw std::length_error("a transform of " + std::to_string(n) + " points is too long");
  }
  fft::ChirpTransform(in.data(), static_cast<std::uint32_t>(n), out.data());
  return out;
}

std::vector<Complex> TransformRealAnyLength(const std::vector<double>& samples,
                                           std::size_t bins) {
  const std::size_t n = samples.size();
  if (!IsFFTLength(n)) {
    std::vector<Complex> input(n);
    for (std::size_t m = 0; m < n; ++m) {
      input[m] = Complex(samples[m], 0.0);
    }
    std::vector<Complex> out = TransformAnyLength(input);
    out.resize(std::min(bins, n));
    return out;
  }
  std::vector<Complex> out(std::min(bins, n));
  const auto length = static_cast<std::uint32_t>(n);
  RunStages(*PlanFor(length), RealSource{samples.data()}, length, out.data(), out.size());
  return out;
}

// Both halves of the real transforms: with z[m] = x[2m] + i x[2m + 1] and
// Z its transform of N = n/2 points, the transforms of the even and the odd
// samples are E[k] = (Z[k] + conj(Z[N - k])) / 2 and O[k] = (Z[k] -
// conj(Z[N - k])) / 2i, and X[k] = E[k] + W^k O[k], X[k + N] = E[k] - W^k O[k]
// with W = exp(-2 pi i / n). The factors W^k, k < N, are those of the last
// stage of the plan of n points.

std::vector<Complex> HalfSpectrumOfReal(const std::vector<float>& samples, std::size_t bins) {
  const std::size_t n = samples.size();
  if (n < 4 || !IsFFTLength(n)) {
    throw std::invalid_argument("HalfSpectrumOfReal: " + std::to_string(n) +
                                " samples are no power of two of at least 4");
  }
  const std::size_t half = n / 2;
  bins = std::min(bins, half + 1);
  const auto halfLength = static_cast<std::uint32_t>(half);
  std::vector<Complex> z(half + 1);
  RunStages(*PlanFor(halfLength), PairedFloatSource{samples.data()}, halfLength, z.data());
  z[half] = z[0];

  const std::shared_ptr<const Plan> plan = PlanFor(static_cast<std::uint32_t>(n));
  const double* wr = plan->twiddleRe.data() + half;
  const double* wi = plan->twiddleIm.data() + half;
  // Bins k and N - k come from the same two values of Z, both at once and in
  // place: E[N - k] = conj(E[k]), O[N - k] = conj(O[k]) and W^(N - k) =
  // -conj(W^k), so X[N - k] = conj(E[k] - W^k O[k]). Bin N is E[0] - O[0].
  // When no bin above the lower half is wanted, the pairs stop at the last
  // bin wanted.
  const std::size_t pairs = bins > half / 2 + 1 ? half / 2 + 1 : bins;
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::size_t mirror = half - k;
    const Complex a = z[k];
    const Complex b = std::conj(z[mirror]);
    const Complex even(0.5 * (a.real() + b.real()), 0.5 * (a.imag() + b.imag()));
    const Complex odd(0.5 * (a.imag() - b.imag()), -0.5 * (a.real() - b.real()));
    const Complex product = Multiply(Complex(wr[k], wi[k]), odd);
    z[k] = Complex(even.real() + product.real(), even.imag() + product.imag());
    z[mirror] = Complex(even.real() - product.real(), product.imag() - even.imag());
  }
  z.resize(bins);
  return z;
}

std::vector<float> RealFromHalfSpectrum(const std::vector<Complex>& bins) {
  if (bins.size() < 3 || !IsFFTLength(bins.size() - 1)) {
    throw std::invalid_argument("RealFromHalfSpectrum: " + std::to_string(bins.size()) +
                                " bins are no power of two and one more");
  }
  return RealFromLowBins(bins, 2 * (bins.size() - 1));
}

std::vector<float> RealFromLowBins(const std::vector<Complex>& bins, std::size_t n) {
  if (n < 4 || !IsFFTLength(n) || bins.size() > n / 2 + 1) {
    throw std::invalid_argument("RealFromLowBins: " + std::to_string(bins.size()) +
                                " bins of " + std::to_string(n) +
                                " values, which are no power of two of at least 4");
  }
  const std::size_t half = n / 2;
  const std::size_t listed = bins.size();
  const std::shared_ptr<const Plan> plan = PlanFor(static_cast<std::uint32_t>(n));
  const double* wr = plan->twiddleRe.data() + half;
  const double* wi = plan->twiddleIm.data() + half;
  // Z[k] = E[k] + i O[k] with E[k] = (X[k] + conj(X[N - k])) / 2 and
  // O[k] = (X[k] - conj(X[N - k])) conj(W^k) / 2; of bins 0 and N only the
  // real parts count. Where X[k] and X[N - k] are both 0 (not listed), Z[k]
  // comes out as +0 in both parts whatever W^k is: set so without the sums.
  const auto bin = [&bins, listed](std::size_t k) {
    return k < listed ? bins[k] : Complex(0.0, 0.0);
  };
  const auto fold = [&](std::size_t k) {
    const Complex x = k == 0 ? Complex(bin(0).real(), 0.0) : bin(k);
    const Complex mirror = k == 0 ? Complex(bin(half).real(), 0.0) : std::conj(bin(half - k));
    const Complex even(0.5 * (x.real() + mirror.real()), 0.5 * (x.imag() + mirror.imag()));
    const Complex difference(0.5 * (x.real() - mirror.real()), 0.5 * (x.imag() - mirror.imag()));
    const Complex odd = Multiply(Complex(wr[k], -wi[k]), difference);
    return Complex(even.real() - odd.imag(), even.imag() + odd.real());
  };
  // k below `listed`, and k whose mirror N - k is below it; between them
  // both bins are 0 and so is Z[k].
  const std::size_t low = std::min(listed, half);
  const std::size_t high = std::min(std::max(listed > half ? 1 : half - listed + 1, low), half);
  // z = inverse transform of Z = conj(transform of conj(Z)) / N; sample 2m is
  // its real part, sample 2m + 1 its imaginary part, and the inverse of n
  // points divides by n: N of it here and 2 in the halves above.
  std::vector<Complex> t(half);
  const auto halfLength = static_cast<std::uint32_t>(half);
  const Plan& halfPlan = *PlanFor(halfLength);
  std::vector<Complex> lower(low);
  std::vector<Complex> upper(half - high);
  for (std::size_t k = 0; k < low; ++k) {
    lower[k] = fold(k);
  }
  for (std::size_t k = high; k < half; ++k) {
    upper[k - high] = fold(k);
  }
  if (4 * (low + half - high) < half) {
    // Few values of Z differ from 0: only they go straight into the first
    // stage's slots.
    RunStages(halfPlan, SparseConjugateSource{{{lower.data(), 0, low}, {upper.data(), high, half}}},
              halfLength, t.data());
  } else {
    std::vector<Complex> z(half);  // +0 between the two
    std::copy(lower.begin(), lower.end(), z.begin());
    std::copy(upper.begin(), upper.end(), z.begin() + static_cast<std::ptrdiff_t>(high));
    RunStages(halfPlan, ConjugateSource{z.data()}, halfLength, t.data());
  }
  const double scale = 1.0 / static_cast<double>(half);
  std::vector<float> out(n);
  for (std::size_t m = 0; m < half; ++m) {
    out[2 * m] = static_cast<float>(t[m].real() * scale);
    out[2 * m + 1] = static_cast<float>(-t[m].imag() * scale);
  }
  return out;
}

}  // namespace vorel2
