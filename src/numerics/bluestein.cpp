#include "numerics/bluestein.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "numerics/radix2.h"

namespace vorel2::fft {
namespace {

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

}  // namespace

void ChirpTransform(const Complex* in, std::uint32_t n, Complex* out) {
  const std::shared_ptr<const ChirpPlan> plan = ChirpPlanFor(n);
  const std::uint32_t padded = plan->padded;
  const std::vector<Complex>& chirp = plan->chirp;

  // The padded values: each thread keeps them for the lengths whose plans
  // are kept, so that a transform of a length seen before allocates nothing
  // (and touches no fresh pages); the zeros of the padding are written anew.
  thread_local std::vector<Complex> kept;
  std::vector<Complex> own;
  std::vector<Complex>& work = padded <= kLargestKeptPlan ? kept : own;
  work.resize(std::max<std::size_t>(work.size(), padded));
  for (std::uint32_t m = 0; m < n; ++m) {
    work[m] = Multiply(in[m], chirp[m]);
  }
  std::fill(work.begin() + n, work.begin() + padded, Complex(0.0, 0.0));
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

}  // namespace vorel2::fft
