#include "analysis/spectrum.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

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

// What a transform of one length needs besides its data: the twiddle factors
// exp(-2*pi*i*k/n), k = 0 .. n-1, and the bit-reversal permutation.
struct Plan {
  unsigned levels = 0;
  std::vector<Complex> twiddle;
  std::vector<std::uint32_t> reversed;  // reversed[i]: the input index that goes to slot i
};

std::shared_ptr<const Plan> MakePlan(std::uint32_t n) {
  auto plan = std::make_shared<Plan>();
  plan->twiddle.resize(n);
  plan->reversed.resize(n);
  auto& twiddle = plan->twiddle;

  // The upper half of the table is the lower half negated: only n/2 angles
  // are computed, each as k * (-2 pi / n).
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
  plan->levels = levels;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t reversed = 0;
    for (unsigned bit = 0; bit < levels; ++bit) {
      if ((i >> bit) & 1U) {
        reversed |= std::uint32_t{1} << (levels - 1 - bit);
      }
    }
    plan->reversed[i] = reversed;
  }
  return plan;
}

// Plans are kept for the lengths up to the largest capture (2^17 samples),
// about 5 MB for all of them together; a longer transform makes its own plan.
constexpr std::uint32_t kLargestKeptPlan = std::uint32_t{1} << 17;

// The plan for n, made once and shared: transforms on several threads may ask
// for it at the same time, and a plan is never changed once made.
std::shared_ptr<const Plan> PlanFor(std::uint32_t n) {
  if (n > kLargestKeptPlan) {
    return MakePlan(n);
  }
  static std::mutex lock;
  static std::map<std::uint32_t, std::shared_ptr<const Plan>> plans;
  {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = plans.find(n);
    if (found != plans.end()) {
      return found->second;
    }
  }
  // Made outside the lock, so other lengths need not wait; should two threads
  // make the same plan, both are equal and the first one stored is kept.
  auto plan = MakePlan(n);
  std::lock_guard<std::mutex> guard(lock);
  return plans.emplace(n, std::move(plan)).first->second;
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
  const std::shared_ptr<const Plan> plan = PlanFor(n);
  const std::vector<Complex>& twiddle = plan->twiddle;

  // The input is read in bit-reversed order before any output is written, so
  // out may alias in.
  std::vector<Complex> b(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    b[i] = in[plan->reversed[i]];
  }
  std::vector<Complex> a(n);

  for (unsigned stage = 1; stage <= plan->levels; ++stage) {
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
