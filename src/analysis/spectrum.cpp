#include "analysis/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// What a transform of one length needs besides its data. The stages work on
// real and imaginary parts held apart, so that the compiler can run their loops
// on several values at once; the arithmetic per value is that of the transform
// as specified (see RunStages).
struct Plan {
  unsigned levels = 0;
  // The first stage joins the values of slots 2i and 2i + 1 after the
  // bit-reversal permutation: the input values at pairSource[i] and at
  // pairSource[i] + n/2 (the reversal of 2i, and of 2i + 1).
  std::vector<std::uint32_t> pairSource;
  // The twiddle factors of each stage. The stage that joins halves of h
  // values uses W[j * n / (2h)], j = 0 .. h-1, kept at index h + j (index 0
  // is unused); the other half of the table, W[(j + h) * n / (2h)], is the
  // same factor negated.
  std::vector<double> twiddleRe;
  std::vector<double> twiddleIm;
};

// The lowest `levels` bits of m in reverse order (bit j becomes bit levels - 1 - j).
inline std::uint32_t ReversedBits(std::uint32_t m, unsigned levels) {
  std::uint32_t reversed = 0;
  for (unsigned bit = 0; bit < levels; ++bit) {
    reversed = (reversed << 1) | ((m >> bit) & 1U);
  }
  return reversed;
}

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

// The values between the stages, real and imaginary parts apart, in arrays
// of n. Each thread keeps its own for the lengths whose plans are kept (4 MB
// for the longest), so that a transform allocates nothing once a length as
// long has been seen; a longer one has its own.
class Workspace {
 public:
  explicit Workspace(std::uint32_t n) {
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
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  double* re = nullptr;
  double* im = nullptr;

 private:
  std::vector<double> own_;
};

// In every stage the pair (e, o) becomes e + W o and e + (-W) o, where -W is
// the negated half of the twiddle table; each product is the ordinary complex
// product with the twiddle factor first, (c + id)(x + iy) = (cx - dy) + i(cy + dx),
// and it is added to e part by part. The loops below keep exactly this
// arithmetic, value for value: they differ from the specified order of work
// only in where they hold the values in between (in place instead of a copy
// per stage, two stages in one pass, the first stages block by block).

struct Value {
  double re;
  double im;
};

// e + W o with W = (c, d).
inline Value Joined(Value e, Value o, double c, double d) {
  return {e.re + (c * o.re - d * o.im), e.im + (c * o.im + d * o.re)};
}

// The four values of two stages at once: the one that joins (a0, a1) and
// (a2, a3) with the twiddle factor w, then the next, which joins the results
// with u (first and third) and v (second and fourth).
struct Four {
  Value v[4];
};
inline Four TwoStages(const Four& a, double wr, double wi, double ur, double ui, double vr,
                      double vi) {
  const Value t0 = Joined(a.v[0], a.v[1], wr, wi);
  const Value t1 = Joined(a.v[0], a.v[1], -wr, -wi);
  const Value t2 = Joined(a.v[2], a.v[3], wr, wi);
  const Value t3 = Joined(a.v[2], a.v[3], -wr, -wi);
  return {{Joined(t0, t2, ur, ui), Joined(t1, t3, vr, vi), Joined(t0, t2, -ur, -ui),
           Joined(t1, t3, -vr, -vi)}};
}

// The first stage, on the input in bit-reversed order, into the slots
// [begin, end) of the workspace. Source gives input value m.
//
// A source that is `InSlots` has already put the input, in bit-reversed
// order, into the workspace (see RunStages): the stage reads slots 2i and
// 2i + 1 there, which hold the same values.
template <typename Source>
inline constexpr bool kInSlots = false;

template <typename Source>
void FirstStage(const Plan& plan, std::uint32_t n, Source source, std::size_t begin,
                std::size_t end, double* __restrict re, double* __restrict im) {
  const double c = plan.twiddleRe[1];
  const double d = plan.twiddleIm[1];
  const std::uint32_t half = n / 2;
  for (std::size_t slot = begin; slot < end; slot += 2) {
    Value e;
    Value o;
    if constexpr (kInSlots<Source>) {
      e = {re[slot], im[slot]};
      o = {re[slot + 1], im[slot + 1]};
    } else {
      const std::uint32_t m = plan.pairSource[slot / 2];
      e = source(m);
      o = source(m + half);
    }
    const Value y0 = Joined(e, o, c, d);
    const Value y1 = Joined(e, o, -c, -d);
    re[slot] = y0.re;
    im[slot] = y0.im;
    re[slot + 1] = y1.re;
    im[slot + 1] = y1.im;
  }
}

// One block of 2h values of the stage that joins halves of h values, in
// place, with the twiddle factors w.
void OneStage(double* __restrict re, double* __restrict im, const double* __restrict wr,
              const double* __restrict wi, std::size_t h) {
  for (std::size_t j = 0; j < h; ++j) {
    const Value e{re[j], im[j]};
    const Value o{re[j + h], im[j + h]};
    const Value y0 = Joined(e, o, wr[j], wi[j]);
    const Value y1 = Joined(e, o, -wr[j], -wi[j]);
    re[j] = y0.re;
    im[j] = y0.im;
    re[j + h] = y1.re;
    im[j + h] = y1.im;
  }
}

// One block of 4h values of the stage that joins halves of h values (twiddle
// factors w) and the next (twiddle factors u), in place. The block's quarters
// of h values each are r0/i0 .. r3/i3.
void TwoStagesInPlace(double* __restrict r0, double* __restrict i0, double* __restrict r1,
                      double* __restrict i1, double* __restrict r2, double* __restrict i2,
                      double* __restrict r3, double* __restrict i3, const double* __restrict wr,
                      const double* __restrict wi, const double* __restrict ur,
                      const double* __restrict ui, std::size_t h) {
  for (std::size_t j = 0; j < h; ++j) {
    const Four a{{{r0[j], i0[j]}, {r1[j], i1[j]}, {r2[j], i2[j]}, {r3[j], i3[j]}}};
    const Four y = TwoStages(a, wr[j], wi[j], ur[j], ui[j], ur[j + h], ui[j + h]);
    r0[j] = y.v[0].re;
    i0[j] = y.v[0].im;
    r1[j] = y.v[1].re;
    i1[j] = y.v[1].im;
    r2[j] = y.v[2].re;
    i2[j] = y.v[2].im;
    r3[j] = y.v[3].re;
    i3[j] = y.v[3].im;
  }
}

// The stage that joins the halves of all n values, from the workspace into
// out, complex values side by side (real part, imaginary part).
void LastStage(const double* __restrict re, const double* __restrict im,
               const double* __restrict wr, const double* __restrict wi, std::size_t h,
               double* __restrict out) {
  for (std::size_t j = 0; j < h; ++j) {
    const Value e{re[j], im[j]};
    const Value o{re[j + h], im[j + h]};
    const Value y0 = Joined(e, o, wr[j], wi[j]);
    const Value y1 = Joined(e, o, -wr[j], -wi[j]);
    out[2 * j] = y0.re;
    out[2 * j + 1] = y0.im;
    out[2 * (j + h)] = y1.re;
    out[2 * (j + h) + 1] = y1.im;
  }
}

// The last two stages, over all n = 4h values, from the workspace into out.
void LastTwoStages(const double* __restrict re, const double* __restrict im,
                   const double* __restrict wr, const double* __restrict wi,
                   const double* __restrict ur, const double* __restrict ui, std::size_t h,
                   double* __restrict out) {
  for (std::size_t j = 0; j < h; ++j) {
    const Four a{{{re[j], im[j]},
                  {re[j + h], im[j + h]},
                  {re[j + 2 * h], im[j + 2 * h]},
                  {re[j + 3 * h], im[j + 3 * h]}}};
    const Four y = TwoStages(a, wr[j], wi[j], ur[j], ui[j], ur[j + h], ui[j + h]);
    out[2 * j] = y.v[0].re;
    out[2 * j + 1] = y.v[0].im;
    out[2 * (j + h)] = y.v[1].re;
    out[2 * (j + h) + 1] = y.v[1].im;
    out[2 * (j + 2 * h)] = y.v[2].re;
    out[2 * (j + 2 * h) + 1] = y.v[2].im;
    out[2 * (j + 3 * h)] = y.v[3].re;
    out[2 * (j + 3 * h) + 1] = y.v[3].im;
  }
}

// The lowest `count` values (count at most h) of the last stage: the first
// value of each of its first `count` butterflies.
void LowestOfLastStage(const double* __restrict re, const double* __restrict im,
                       const double* __restrict wr, const double* __restrict wi, std::size_t h,
                       std::size_t count, double* __restrict out) {
  for (std::size_t j = 0; j < count; ++j) {
    const Value y0 = Joined({re[j], im[j]}, {re[j + h], im[j + h]}, wr[j], wi[j]);
    out[2 * j] = y0.re;
    out[2 * j + 1] = y0.im;
  }
}

// The lowest `count` values (count at most h) of the last two stages: each
// from the first values of two butterflies of the stage before the last.
void LowestOfLastTwoStages(const double* __restrict re, const double* __restrict im,
                           const double* __restrict wr, const double* __restrict wi,
                           const double* __restrict ur, const double* __restrict ui,
                           std::size_t h, std::size_t count, double* __restrict out) {
  for (std::size_t j = 0; j < count; ++j) {
    const Value t0 = Joined({re[j], im[j]}, {re[j + h], im[j + h]}, wr[j], wi[j]);
    const Value t2 = Joined({re[j + 2 * h], im[j + 2 * h]}, {re[j + 3 * h], im[j + 3 * h]}, wr[j],
                            wi[j]);
    const Value y0 = Joined(t0, t2, ur[j], ui[j]);
    out[2 * j] = y0.re;
    out[2 * j + 1] = y0.im;
  }
}

// `count` stages from the one that joins halves of h values on, in place over
// the slots [begin, end) of the workspace, two at a time where they can.
void StagesInPlace(const Plan& plan, std::size_t h, unsigned count, std::size_t begin,
                   std::size_t end, const Workspace& values) {
  const double* wr = plan.twiddleRe.data();
  const double* wi = plan.twiddleIm.data();
  if (count % 2 == 1) {
    for (std::size_t base = begin; base < end; base += 2 * h) {
      OneStage(values.re + base, values.im + base, wr + h, wi + h, h);
    }
    h *= 2;
    --count;
  }
  for (; count > 0; count -= 2, h *= 4) {
    for (std::size_t base = begin; base < end; base += 4 * h) {
      double* re = values.re + base;
      double* im = values.im + base;
      TwoStagesInPlace(re, im, re + h, im + h, re + 2 * h, im + 2 * h, re + 3 * h, im + 3 * h,
                       wr + h, wi + h, wr + 2 * h, wi + 2 * h, h);
    }
  }
}

// The first stages run block by block while a block's values stay in the
// cache, the rest over all values. The blocks are taken in bit-reversed
// order of their numbers: the input values of neighbouring blocks lie side
// by side, so that each part of the input is fetched once.
constexpr unsigned kBlockLevels = 11;

// The transform of a power-of-two length n by its plan (see ComputeFFT), of
// the input that source gives: its lowest `bins` values (all n unless fewer
// are asked for) into out. The input is read by the first stage, before
// anything is written to out, so out may be the input's own array.
template <typename Source>
void RunStages(const Plan& plan, Source source, std::uint32_t n, Complex* out,
               std::size_t bins = SIZE_MAX) {
  const Workspace values(n);
  if constexpr (kInSlots<Source>) {
    source.Fill(plan, n, values.re, values.im);
  }
  const unsigned levels = plan.levels;
  bins = std::min<std::size_t>(bins, n);
  if (levels == 1) {
    FirstStage(plan, n, source, 0, n, values.re, values.im);
    for (std::size_t k = 0; k < bins; ++k) {
      out[k] = Complex(values.re[k], values.im[k]);
    }
    return;
  }

  // Stages 1 .. blocked block by block; the last one or two over all values,
  // straight into out.
  const unsigned blocked = std::min(kBlockLevels, levels - 1);
  const std::size_t block = std::size_t{1} << blocked;
  const unsigned blockBits = levels - blocked;
  for (std::size_t q = 0; q < (std::size_t{1} << blockBits); ++q) {
    std::size_t number = 0;
    for (unsigned bit = 0; bit < blockBits; ++bit) {
      number |= ((q >> bit) & 1U) << (blockBits - 1 - bit);
    }
    const std::size_t begin = number * block;
    FirstStage(plan, n, source, begin, begin + block, values.re, values.im);
    StagesInPlace(plan, 2, blocked - 1, begin, begin + block, values);
  }
  const unsigned rest = levels - blocked;
  const unsigned last = rest >= 2 ? 2 : 1;
  const std::size_t h = n >> last;  // half of the first of the last stages
  double* const into = reinterpret_cast<double*>(out);
  const double* wr = plan.twiddleRe.data();
  const double* wi = plan.twiddleIm.data();
  if (bins < n && bins > h) {
    // Fewer than all values, but more than the last pass can give alone: the
    // last stages in place too, and the lowest values copied out.
    StagesInPlace(plan, block, rest, 0, n, values);
    for (std::size_t k = 0; k < bins; ++k) {
      out[k] = Complex(values.re[k], values.im[k]);
    }
    return;
  }
  StagesInPlace(plan, block, rest - last, 0, n, values);
  // The lowest h values of the last pass are the first values of its first h
  // butterflies; the others need no butterfly beyond those of the lowest.
  if (last == 1) {
    if (bins < n) {
      LowestOfLastStage(values.re, values.im, wr + h, wi + h, h, bins, into);
    } else {
      LastStage(values.re, values.im, wr + h, wi + h, h, into);
    }
  } else if (bins < n) {
    LowestOfLastTwoStages(values.re, values.im, wr + h, wi + h, wr + 2 * h, wi + 2 * h, h, bins,
                          into);
  } else {
    LastTwoStages(values.re, values.im, wr + h, wi + h, wr + 2 * h, wi + 2 * h, h, into);
  }
}

// Input values of the two kinds the transforms take.
struct ComplexSource {
  const Complex* values;
  Value operator()(std::uint32_t m) const { return {values[m].real(), values[m].imag()}; }
};
struct RealSource {
  const double* values;
  Value operator()(std::uint32_t m) const { return {values[m], 0.0}; }
};

void RunPlan(const Plan& plan, const Complex* in, std::uint32_t n, Complex* out) {
  RunStages(plan, ComplexSource{in}, n, out);
}

// Samples of the weighting filter, two by two as one complex value: sample 2m
// as the real part, sample 2m + 1 as the imaginary part.
struct PairedFloatSource {
  const float* values;
  Value operator()(std::uint32_t m) const {
    return {static_cast<double>(values[2 * std::size_t{m}]),
            static_cast<double>(values[2 * std::size_t{m} + 1])};
  }
};

// Complex values conjugated as they are read.
struct ConjugateSource {
  const Complex* values;
  Value operator()(std::uint32_t m) const { return {values[m].real(), -values[m].imag()}; }
};

// The conjugates of complex values of which only those in `listed` ranges
// of indices may differ from 0 (the others are +0 in both parts): the
// workspace is filled with what ConjugateSource reads for a +0 value, (+0,
// -0), and the listed values are put into their bit-reversed slots, so that
// the first stage meets exactly the values it would have read.
struct SparseConjugateSource {
  struct Range {
    const Complex* values;  // of indices begin .. end - 1
    std::size_t begin;
    std::size_t end;
  };
  Range ranges[2];

  void Fill(const Plan& plan, std::uint32_t n, double* re, double* im) const {
    std::fill(re, re + n, 0.0);
    std::fill(im, im + n, -0.0);
    for (const Range& range : ranges) {
      for (std::size_t m = range.begin; m < range.end; ++m) {
        const std::uint32_t slot = ReversedBits(static_cast<std::uint32_t>(m), plan.levels);
        re[slot] = range.values[m - range.begin].real();
        im[slot] = -range.values[m - range.begin].imag();
      }
    }
  }
};
template <>
inline constexpr bool kInSlots<SparseConjugateSource> = true;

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
