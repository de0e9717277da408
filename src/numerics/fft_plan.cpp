#include "numerics/fft_plan.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace vorel2::fft {
namespace {

std::shared_ptr<const Plan> MakePlan(std::uint32_t n) {
  auto plan = std::make_shared<Plan>();

  // The first half of the table, W[k] = exp(-2 pi i k / n) for k < n/2, each
  // angle computed as k * (-2 pi / n); the upper half is the lower one negated.
  const std::uint32_t half = n / 2;
  const double theta = kMinusTwoPi / static_cast<double>(n);
  std::vector<double> cosines(half);
  std::vector<double> sines(half);
  for (std::uint32_t k = 0; k < half; ++k) {
    const double angle = static_cast<double>(k) * theta;
    cosines[k] = std::cos(angle);
    sines[k] = std::sin(angle);
  }
  plan->twiddleRe.resize(n);
  plan->twiddleIm.resize(n);
  for (std::uint32_t h = 1; h < n; h *= 2) {
    const std::uint32_t stride = n / (2 * h);
    for (std::uint32_t j = 0; j < h; ++j) {
      plan->twiddleRe[h + j] = cosines[j * stride];
      plan->twiddleIm[h + j] = sines[j * stride];
    }
  }

  unsigned levels = 0;
  while ((std::uint32_t{1} << levels) < n) {
    ++levels;
  }
  plan->levels = levels;
  plan->pairSource.resize(half);
  for (std::uint32_t i = 0; i < half; ++i) {
    plan->pairSource[i] = ReversedBits(2 * i, levels);
  }
  return plan;
}

}  // namespace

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

Workspace::Workspace(std::uint32_t n) {
  std::vector<double>* values = &own_;
  if (n <= kLargestKeptPlan) {
    thread_local std::vector<double> kept;
    values = &kept;
  }
  if (values->size() < 2 * std::size_t{n}) {
    values->resize(2 * std::size_t{n});
  }
  re = values->data();
  im = re + n;
}

}  // namespace vorel2::fft
