// ComputeFFT keeps the twiddle factors and the bit-reversal of each length
// between calls, and works in its own order and layout (real and imaginary
// parts apart, in place, two stages per pass, the first stages block by
// block). Its results must stay those of the straightforward transform that
// computes everything afresh on every call and copies after every stage, bit
// for bit, on any thread; so must those of the transform of real samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/spectrum.h"

namespace vorel2 {
namespace {

// The transform as it was before plans were kept: twiddle factors and the
// bit-reversal computed on every call.
std::vector<Complex> ReferenceFFT(const std::vector<Complex>& in) {
  const auto n = static_cast<std::uint32_t>(in.size());
  const auto multiply = [](const Complex& a, const Complex& b) {
    return Complex(a.real() * b.real() - a.imag() * b.imag(),
                   a.real() * b.imag() + a.imag() * b.real());
  };
  std::vector<Complex> a(in);
  std::vector<Complex> twiddle(n);
  std::vector<Complex> b(n);
  const std::uint32_t half = n / 2;
  const double theta = -6.283185307179586 / static_cast<double>(n);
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
        a[base + j] = even + multiply(twiddle[j * stride], odd);
        a[base + j + h] = even + multiply(twiddle[(j + h) * stride], odd);
      }
    }
    a.swap(b);
  }
  return b;
}

std::vector<Complex> RandomSignal(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  std::vector<Complex> signal(n);
  for (auto& z : signal) {
    const double re = value(generator);
    const double im = value(generator);
    z = Complex(re, im);
  }
  return signal;
}

// Equal bit for bit: the sign of zero and NaN patterns count.
bool SameBits(const std::vector<Complex>& x, const std::vector<Complex>& y) {
  return x.size() == y.size() &&
         (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(Complex)) == 0);
}

std::vector<Complex> Transformed(const std::vector<Complex>& in) {
  std::vector<Complex> out(in.size());
  ComputeFFT(in.data(), static_cast<std::uint32_t>(in.size()), out.data());
  return out;
}

// 2 .. 2^18 keep their plans; 2^19 is made for the call alone.
std::vector<std::uint32_t> Lengths() {
  std::vector<std::uint32_t> lengths;
  for (unsigned power = 1; power <= 19; ++power) {
    lengths.push_back(std::uint32_t{1} << power);
  }
  return lengths;
}

TEST(ComputeFFTPlans, BitForBitTheTransformThatComputesEverythingPerCall) {
  for (const std::uint32_t n : Lengths()) {
    SCOPED_TRACE(n);
    // Twice each: once making the plan, once taking the kept one; in place too.
    for (unsigned seed = 0; seed < 2; ++seed) {
      const auto in = RandomSignal(n, n + seed);
      const auto expected = ReferenceFFT(in);
      EXPECT_TRUE(SameBits(Transformed(in), expected));
      std::vector<Complex> shared = in;
      ComputeFFT(shared.data(), n, shared.data());
      EXPECT_TRUE(SameBits(shared, expected));
    }
  }
}

TEST(ComputeFFTPlans, SpecialValuesTakeTheSamePath) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<Complex>> inputs = {
      {Complex(-0.0, 0.0), Complex(0.0, -0.0), Complex(-0.0, -0.0), Complex(0.0, 0.0)},
      {Complex(inf, 1.0), Complex(0.0, 0.0), Complex(1.0, -inf), Complex(2.0, 2.0)},
      {Complex(1e308, -1e308), Complex(1e308, 1e308), Complex(-1e-320, 5e-324),
       Complex(3.0, 0.5)},
  };
  for (const auto& in : inputs) {
    EXPECT_TRUE(SameBits(Transformed(in), ReferenceFFT(in)));
  }
}

// Real samples, read as complex values with imaginary part 0: every length
// from 2 to 2^18 (those around the block of the first stages among them), and
// lengths of the chirp transform, which must give TransformAnyLength's bits.
TEST(ComputeFFTPlans, RealSamplesGiveTheBitsOfTheirComplexTransform) {
  std::vector<std::size_t> lengths;
  for (unsigned power = 1; power <= 18; ++power) {
    lengths.push_back(std::size_t{1} << power);
  }
  for (const std::size_t n : {std::size_t{3}, std::size_t{6}, std::size_t{100}, std::size_t{4992}}) {
    lengths.push_back(n);
  }
  for (const std::size_t n : lengths) {
    SCOPED_TRACE(n);
    std::vector<double> samples(n);
    std::vector<Complex> complex(n);
    const auto signal = RandomSignal(n, static_cast<unsigned>(n) + 9U);
    for (std::size_t m = 0; m < n; ++m) {
      samples[m] = signal[m].real();
      complex[m] = Complex(samples[m], 0.0);
    }
    const auto expected = IsFFTLength(n) ? ReferenceFFT(complex) : TransformAnyLength(complex);
    EXPECT_TRUE(SameBits(TransformRealAnyLength(samples), expected));
  }
}

// Only the lowest bins: those of the whole transform, for counts around the
// halves and quarters where the last pass is left out but for them.
TEST(ComputeFFTPlans, LowestBinsAreThoseOfTheWholeTransform) {
  for (const std::size_t n : {std::size_t{2}, std::size_t{4}, std::size_t{8}, std::size_t{1024},
                              std::size_t{4096}, std::size_t{8192}, std::size_t{16384},
                              std::size_t{131072}, std::size_t{100}}) {
    std::vector<double> samples(n);
    const auto signal = RandomSignal(n, static_cast<unsigned>(n) + 4U);
    for (std::size_t m = 0; m < n; ++m) {
      samples[m] = signal[m].real();
    }
    const auto whole = TransformRealAnyLength(samples);
    ASSERT_EQ(whole.size(), n);
    for (const std::size_t bins : {std::size_t{1}, std::size_t{2}, std::size_t{3}, n / 4 - 1, n / 4,
                                   n / 4 + 1, n / 2, n / 2 + 1, n - 1, n, n + 5}) {
      if (bins == 0) {
        continue;  // n / 4 of two points
      }
      SCOPED_TRACE(std::to_string(n) + " points, " + std::to_string(bins) + " bins");
      const auto lowest = TransformRealAnyLength(samples, bins);
      ASSERT_EQ(lowest.size(), std::min(bins, n));
      EXPECT_TRUE(SameBits(lowest, std::vector<Complex>(whole.begin(),
                                                        whole.begin() + static_cast<std::ptrdiff_t>(lowest.size()))));
    }
  }
}

TEST(ComputeFFTPlans, RealSpecialValuesTakeTheSamePath) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> inputs = {
      {-0.0, 0.0, -0.0, -0.0},
      {0.0, -0.0, 0.0, 0.0, -0.0, -0.0, 0.0, -0.0},
      {inf, 1.0, -2.0, 0.5},
      {1e308, 1e308, -1e-320, 5e-324, 3.0, -1e308, 0.0, 2.0},
  };
  for (const auto& samples : inputs) {
    std::vector<Complex> complex;
    for (const double sample : samples) {
      complex.emplace_back(sample, 0.0);
    }
    EXPECT_TRUE(SameBits(TransformRealAnyLength(samples), ReferenceFFT(complex)));
  }
}

TEST(ComputeFFTPlans, ThreadsTransformingAtOnceGetTheSameResults) {
  // Lengths up to 2^16, in opposite orders on the two threads, so that they
  // ask for plans (some perhaps not yet made) at the same time.
  std::vector<std::uint32_t> lengths;
  for (unsigned power = 1; power <= 16; ++power) {
    lengths.push_back(std::uint32_t{1} << power);
  }
  std::vector<std::vector<Complex>> inputs;
  std::vector<std::vector<Complex>> expected;
  for (const std::uint32_t n : lengths) {
    inputs.push_back(RandomSignal(n, 7 * n));
    expected.push_back(ReferenceFFT(inputs.back()));
  }

  std::atomic<int> ready{0};
  std::atomic<int> mismatches{0};
  const auto work = [&](bool ascending) {
    ++ready;
    while (ready.load() < 2) {
      std::this_thread::yield();
    }
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::size_t index = ascending ? i : lengths.size() - 1 - i;
        if (!SameBits(Transformed(inputs[index]), expected[index])) {
          ++mismatches;
        }
      }
    }
  };
  std::thread first(work, true);
  std::thread second(work, false);
  first.join();
  second.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vorel2
