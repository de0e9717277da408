#include "analysis/spectrum.h"

#include <algorithm>
#include <cmath>
#include "analysis/eigen_fft.h"

namespace vorel2 {
namespace {

constexpr double kMinusTwoPi = -6.283185307179586;

// Ordinary complex product (a + ib)(c + id) = (ac - bd) + i(ad + bc), without
// the library's special handling of infinities.
inline Complex Multiply(const Complex& a, const Complex& b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(),
                 a.real() * b.imag() + a.imag() * b.real());
}

}  // namespace

bool IsFFTLength(std::size_t n) {
  if (n < 2 || n > (std::size_t{1} << 30)) {
    return false;
  }
  return (n & (n - 1)) == 0;
}

void ComputeFFT(const Complex* in, std::uint32_t n, Complex* out) {
  if (in == nullptr || out == nullptr || !IsFFTLength(n)) {
    return;
  }

  std::vector<Complex> a(in, in + n);  // the input is copied first: out may alias in
  std::vector<Complex> twiddle(n);
  std::vector<Complex> b(n);

  const std::uint32_t half = n / 2;
  const double theta = kMinusTwoPi / static_cast<double>(n);
  for (std::uint32_t k = 0; k < half; ++k) {
    const double angle = static_cast<double>(k) * theta;
    twiddle[k] = Complex(std::cos(angle), std::sin(angle));
  }
  for (std::uint32_t k = half; k < n; ++k) {
    twiddle[k] = Complex(-twiddle[k - half].real(), -twiddle[k - half].imag());
  }

  unsigned levels = 0;
  while ((std::uint32_t{1} << levels) < n) {
    ++levels;
  }

  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t reversed = 0;
    for (unsigned bit = 0; bit < levels; ++bit) {
      if ((i >> bit) & 1U) {
        reversed |= std::uint32_t{1} << (levels - 1 - bit);
      }
    }
    b[i] = a[reversed];
  }

  for (unsigned stage = 1; stage <= levels; ++stage) {
    const std::uint32_t h = std::uint32_t{1} << (stage - 1);
    const std::uint32_t stride = n >> stage;
    for (std::uint32_t base = 0; base < n; base += 2 * h) {
      for (std::uint32_t j = 0; j < h; ++j) {
        const Complex& even = b[base + j];
        const Complex& odd = b[base + j + h];
        a[base + j] = even + Multiply(twiddle[j * stride], odd);
        a[base + j + h] = even + Multiply(twiddle[(j + h) * stride], odd);
      }
    }
    // Every entry of a was written by this stage, so the next stage may read
    // from it and write over the old b.
    a.swap(b);
  }

  // After the last swap the result of the last stage is in b.
  std::copy(b.begin(), b.end(), out);
}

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
  Eigen::FFT<double> fft;
  fft.fwd(out, in);
  return out;
}

double FlickerReferencePower(const Complex& x0) {
  return 0.5 * (x0.real() * x0.real() + x0.imag() * x0.imag());
}

double FlickerLevel(const Complex& xk, double referencePower) {
  const double power = xk.real() * xk.real() + xk.imag() * xk.imag();
  return std::log10(power / referencePower) * 10.0;
}

std::size_t LastFlickerBin(std::size_t n) {
  return n < 3 ? 0 : (n - 1) / 2;
}

std::vector<double> BinLevels(const std::vector<Complex>& bins) {
  const std::size_t count = LastFlickerBin(bins.size());
  std::vector<double> levels(count);
  if (count == 0) {
    return levels;
  }
  const double reference = FlickerReferencePower(bins[0]);
  for (std::size_t j = 0; j < count; ++j) {
    levels[j] = FlickerLevel(bins[j + 1], reference);
  }
  return levels;
}

}  // namespace vorel2
