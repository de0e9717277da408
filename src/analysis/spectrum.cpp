#include "analysis/spectrum.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>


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

// Plans are kept for the lengths up to twice the largest capture (2^17
// samples), which the chirp transform of such a capture uses: about 10 MB for
// all of them together. A longer transform makes its own plan.
constexpr std::uint32_t kLargestKeptPlan = std::uint32_t{1} << 18;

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

// The transform of a power-of-two length n by its plan (see ComputeFFT).
void RunPlan(const Plan& plan, const Complex* in, std::uint32_t n, Complex* out) {
  const std::vector<Complex>& twiddle = plan.twiddle;

  // The input is read in bit-reversed order before any output is written, so
  // out may alias in.
  std::vector<Complex> b(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    b[i] = in[plan.reversed[i]];
  }
  std::vector<Complex> a(n);

  for (unsigned stage = 1; stage <= plan.levels; ++stage) {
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

// Bluestein's chirp transform of a length n that is no power of two: with the
// chirp w[k] = exp(-pi*i*k^2/n), k*m = (k^2 + m^2 - (k-m)^2) / 2 turns the
// transform into X[k] = w[k] * sum over m of (x[m] w[m]) conj(w[k-m]), a
// convolution, which power-of-two transforms of a length M >= 2n - 1 compute
// with zero padding. What depends on n alone is made once per length: the
// chirp and the transform of the convolution kernel, already divided by M.
struct ChirpPlan {
  std::uint32_t padded = 0;           // M
  std::shared_ptr<const Plan> fft;    // the plan of length M
  std::vector<Complex> chirp;         // w[k], k = 0 .. n-1
  std::vector<Complex> kernel;        // transform of conj(w[|j|]) wrapped around M, / M
};

std::shared_ptr<const ChirpPlan> MakeChirpPlan(std::uint32_t n) {
  auto plan = std::make_shared<ChirpPlan>();
  std::uint32_t padded = 2;
  while (padded < 2 * static_cast<std::uint64_t>(n) - 1) {
    padded *= 2;
  }
  plan->padded = padded;
  plan->fft = PlanFor(padded);

  // The angle pi * k^2 / n, with k^2 reduced modulo 2n first (exactly, in
  // integers), so that it stays accurate for large k.
  plan->chirp.resize(n);
  const std::uint64_t period = 2 * static_cast<std::uint64_t>(n);
  const double step = kMinusTwoPi / static_cast<double>(period);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint64_t square = (static_cast<std::uint64_t>(k) * k) % period;
    const double angle = static_cast<double>(square) * step;
    plan->chirp[k] = Complex(std::cos(angle), std::sin(angle));
  }

  std::vector<Complex> kernel(padded, Complex(0.0, 0.0));
  const double scale = 1.0 / static_cast<double>(padded);
  kernel[0] = std::conj(plan->chirp[0]) * scale;
  for (std::uint32_t k = 1; k < n; ++k) {
    kernel[k] = std::conj(plan->chirp[k]) * scale;
    kernel[padded - k] = kernel[k];
  }
  RunPlan(*plan->fft, kernel.data(), padded, kernel.data());
  plan->kernel = std::move(kernel);
  return plan;
}

// Chirp plans are kept for the few lengths used last: captures of one length
// are usually taken again and again, while an instrument that sends a new
// length each time must not make the kept plans grow without end.
constexpr std::size_t kKeptChirpPlans = 4;
constexpr std::uint32_t kLargestKeptChirpPlan = std::uint32_t{1} << 17;

std::shared_ptr<const ChirpPlan> ChirpPlanFor(std::uint32_t n) {
  if (n > kLargestKeptChirpPlan) {
    return MakeChirpPlan(n);
  }
  static std::mutex lock;
  static std::vector<std::pair<std::uint32_t, std::shared_ptr<const ChirpPlan>>> plans;  // last used last
  {
    std::lock_guard<std::mutex> guard(lock);
    for (auto entry = plans.begin(); entry != plans.end(); ++entry) {
      if (entry->first == n) {
        auto found = *entry;
        plans.erase(entry);
        plans.push_back(found);
        return found.second;
      }
    }
  }
  auto plan = MakeChirpPlan(n);
  std::lock_guard<std::mutex> guard(lock);
  if (plans.size() == kKeptChirpPlans) {
    plans.erase(plans.begin());
  }
  plans.emplace_back(n, plan);
  return plan;
}

void ChirpTransform(const Complex* in, std::uint32_t n, Complex* out) {
  const std::shared_ptr<const ChirpPlan> plan = ChirpPlanFor(n);
  const std::uint32_t padded = plan->padded;
  const std::vector<Complex>& chirp = plan->chirp;

  std::vector<Complex> work(padded, Complex(0.0, 0.0));
  for (std::uint32_t m = 0; m < n; ++m) {
    work[m] = Multiply(in[m], chirp[m]);
  }
  RunPlan(*plan->fft, work.data(), padded, work.data());
  // The product with the kernel's transform, conjugated: a forward transform
  // of the conjugate, conjugated again, is the inverse transform (the kernel
  // already holds the 1 / M).
  for (std::uint32_t i = 0; i < padded; ++i) {
    work[i] = std::conj(Multiply(work[i], plan->kernel[i]));
  }
  RunPlan(*plan->fft, work.data(), padded, work.data());
  for (std::uint32_t k = 0; k < n; ++k) {
    out[k] = Multiply(chirp[k], std::conj(work[k]));
  }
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
  RunPlan(*PlanFor(n), in, n, out);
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
  if (n > kLargestAnyLength) {
    throw std::length_error("a transform of " + std::to_string(n) + " points is too long");
  }
  ChirpTransform(in.data(), static_cast<std::uint32_t>(n), out.data());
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
