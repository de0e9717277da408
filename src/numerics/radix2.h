#pragma once
// The stages of the radix-2 transform and the inputs they read. Internal to
// the transforms: everything here is inline so that each transform's loops
// are compiled together with the stages they run.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "numerics/fft_plan.h"

namespace vorel2::fft {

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
inline void OneStage(double* __restrict re, double* __restrict im, const double* __restrict wr,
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
inline void TwoStagesInPlace(double* __restrict r0, double* __restrict i0, double* __restrict r1,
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
inline void LastStage(const double* __restrict re, const double* __restrict im,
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
inline void LastTwoStages(const double* __restrict re, const double* __restrict im,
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
inline void LowestOfLastStage(const double* __restrict re, const double* __restrict im,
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
inline void LowestOfLastTwoStages(const double* __restrict re, const double* __restrict im,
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
inline void StagesInPlace(const Plan& plan, std::size_t h, unsigned count, std::size_t begin,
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

// The transform of n complex values by the plan of n (out may be in).
void RunPlan(const Plan& plan, const Complex* in, std::uint32_t n, Complex* out);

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

}  // namespace vorel2::fft
