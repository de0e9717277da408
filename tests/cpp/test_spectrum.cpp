/*
 * Checks the Fourier transforms and the flicker level built on their bins. ComputeFFT, for powers
 * of two, is compared with a direct sum, and TransformAnyLength is held to the same sum for other
 * lengths. The transforms of real sequences are then compared with ComputeFFT or with each other,
 * so they rest on the earlier tests. Signals come from seeded generators and are the same in each
 * run. Tolerances grow with the length or the largest bin, while results that must come from the
 * same arithmetic are compared exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "analysis/spectrum.h"

namespace vorel2 {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The reference transform, straight from the definition: bin k is the sum of in[m] *
// exp(-2*pi*i*k*m/n), without scaling. Its cost grows with n squared, which limits the lengths it
// can check.
std::vector<Complex> DirectDFT(const std::vector<Complex>& in) {
  const std::size_t n = in.size();
  std::vector<Complex> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    Complex sum(0.0, 0.0);
    for (std::size_t m = 0; m < n; ++m) {
      // Reduce k * m modulo n first so that the angle stays small and exact.
      const double angle = -2.0 * kPi * static_cast<double>((k * m) % n) / static_cast<double>(n);
      sum += in[m] * Complex(std::cos(angle), std::sin(angle));
    }
    out[k] = sum;
  }
  return out;
}

std::vector<Complex> RandomSignal(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<Complex> signal(n);
  for (auto& z : signal) {
    // Two statements fix the order of the draws; as arguments of one constructor call, they could
    // be evaluated in either order.
    const double re = value(generator);
    const double im = value(generator);
    z = Complex(re, im);
  }
  return signal;
}

// The tolerance is absolute and applies to the real and imaginary parts separately.
void ExpectSpectraNear(const std::vector<Complex>& actual, const std::vector<Complex>& expected,
                       double tolerance) {
  // Without equal sizes the loop would read past the end of the shorter list. ASSERT leaves only
  // this helper, not the calling test.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < actual.size(); ++k) {
    EXPECT_NEAR(actual[k].real(), expected[k].real(), tolerance) << "bin " << k;
    EXPECT_NEAR(actual[k].imag(), expected[k].imag(), tolerance) << "bin " << k;
  }
}

class ComputeFFTLength : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ComputeFFTLength, MatchesDirectDFT) {
  const std::uint32_t n = GetParam();
  const auto in = RandomSignal(n, n);
  std::vector<Complex> out(n);
  ComputeFFT(in.data(), n, out.data());
  // Rounding errors add up over more terms as n grows, so the tolerance does too: 2e-9 for 2
  // points, about 1e-6 for 1024.
  ExpectSpectraNear(out, DirectDFT(in), 1e-9 * n);
}

TEST_P(ComputeFFTLength, InPlaceGivesTheSameResult) {
  const std::uint32_t n = GetParam();
  const auto in = RandomSignal(n, n + 1);
  std::vector<Complex> separate(n);
  ComputeFFT(in.data(), n, separate.data());
  std::vector<Complex> shared = in;
  ComputeFFT(shared.data(), n, shared.data());
  // Exact equality: sharing one buffer may not change even the rounding.
  EXPECT_EQ(shared, separate);
}

TEST_P(ComputeFFTLength, LeavesItsInputUnchanged) {
  const std::uint32_t n = GetParam();
  const auto in = RandomSignal(n, n + 2);
  const auto copy = in;
  std::vector<Complex> out(n);
  ComputeFFT(in.data(), n, out.data());
  EXPECT_EQ(in, copy);
}

TEST_P(ComputeFFTLength, PositivePhasorLandsInItsBin) {
  const std::uint32_t n = GetParam();
  // The highest bin below n/2, for example 3 for n = 8. A transform with the opposite sign in its
  // exponent would put this phasor into bin 5, so the test fixes the sign convention. For n = 2
  // the formula gives 0, and bin 1 is used instead.
  const std::uint32_t q = n / 2 - 1 > 0 ? n / 2 - 1 : 1;
  std::vector<Complex> in(n);
  for (std::uint32_t m = 0; m < n; ++m) {
    const double angle = 2.0 * kPi * static_cast<double>((q * m) % n) / static_cast<double>(n);
    in[m] = Complex(std::cos(angle), std::sin(angle));
  }
  std::vector<Complex> out(n);
  ComputeFFT(in.data(), n, out.data());
  for (std::uint32_t k = 0; k < n; ++k) {
    // The n terms of bin q all turn back to 1 and add up to n, which also shows that the forward
    // transform is not scaled. In the other bins they cancel.
    const double expected = k == q ? static_cast<double>(n) : 0.0;
    EXPECT_NEAR(out[k].real(), expected, 1e-9 * n) << "bin " << k;
    EXPECT_NEAR(out[k].imag(), 0.0, 1e-9 * n) << "bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, ComputeFFTLength,
                         ::testing::Values(2U, 4U, 8U, 16U, 64U, 256U, 1024U));

TEST(ComputeFFT, TwoPointsGiveSumAndDifference) {
  const std::vector<Complex> in = {{3.0, 1.0}, {1.0, -2.0}};
  std::vector<Complex> out(2);
  ComputeFFT(in.data(), 2, out.data());
  // Worked by hand: (3+i) + (1-2i) = 4-i, and (3+i) - (1-2i) = 2+3i. These small whole numbers are
  // exact in a double.
  EXPECT_EQ(out[0], Complex(4.0, -1.0));
  EXPECT_EQ(out[1], Complex(2.0, 3.0));
}

TEST(ComputeFFT, ConstantGoesIntoBinZero) {
  const std::vector<Complex> in(32, Complex(2.5, 0.0));
  std::vector<Complex> out(32);
  ComputeFFT(in.data(), 32, out.data());
  // 32 values of 2.5 add up to 80.
  EXPECT_NEAR(out[0].real(), 80.0, 1e-12);
  for (std::size_t k = 1; k < out.size(); ++k) {
    EXPECT_NEAR(std::abs(out[k]), 0.0, 1e-12) << "bin " << k;
  }
}

TEST(ComputeFFT, ImpulseGivesAFlatSpectrum) {
  std::vector<Complex> in(16);
  // The only value that is not zero sits at index 0, where every factor is 1, so each bin equals
  // it exactly.
  in[0] = Complex(1.5, -0.5);
  std::vector<Complex> out(16);
  ComputeFFT(in.data(), 16, out.data());
  for (const auto& bin : out) {
    EXPECT_EQ(bin, in[0]);
  }
}

// Lengths that ComputeFFT must refuse by doing nothing; it has no return value that could tell.
class ComputeFFTInvalidLength : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ComputeFFTInvalidLength, LeavesOutputUntouched) {
  // The buffers hold 16 values although some of the lengths run into the billions, so the length
  // has to be refused before any element is touched.
  const std::vector<Complex> in(16, Complex(1.0, 1.0));
  const Complex marker(-7.0, 7.0);
  std::vector<Complex> out(16, marker);
  ComputeFFT(in.data(), GetParam(), out.data());
  for (const auto& bin : out) {
    EXPECT_EQ(bin, marker);
  }
}

INSTANTIATE_TEST_SUITE_P(NotPowersOfTwo, ComputeFFTInvalidLength,
                         ::testing::Values(0U, 1U, 3U, 6U, 12U, 15U,
                                           // above 2^30, and negative as a signed length
                                           (1U << 31), (1U << 31) + 4U, 0xFFFFFFFFU));

// Either pointer may be null on its own, and the buffer behind the other one must stay as it was.
TEST(ComputeFFT, NullPointersAreIgnored) {
  std::vector<Complex> buffer(4, Complex(1.0, 0.0));
  const auto before = buffer;
  ComputeFFT(nullptr, 4, buffer.data());
  EXPECT_EQ(buffer, before);
  ComputeFFT(buffer.data(), 4, nullptr);
  EXPECT_EQ(buffer, before);
}

TEST(IsFFTLength, AcceptsPowersOfTwoFromTwoToTwoToTheThirty) {
  EXPECT_TRUE(IsFFTLength(2));
  EXPECT_TRUE(IsFFTLength(4096));
  EXPECT_TRUE(IsFFTLength(std::size_t{1} << 30));
  EXPECT_FALSE(IsFFTLength(0));
  EXPECT_FALSE(IsFFTLength(1));
  // 4992 lies between 4096 and 8192, so it is no power of two and needs TransformAnyLength.
  EXPECT_FALSE(IsFFTLength(4992));
  // A power of two, but above the upper limit of 2^30.
  EXPECT_FALSE(IsFFTLength(std::size_t{1} << 31));
}

// Small and medium lengths, among them 1, which ComputeFFT refuses, and 128, which it accepts.
class TransformAnyLengthCase : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TransformAnyLengthCase, MatchesDirectDFT) {
  const std::size_t n = GetParam();
  const auto in = RandomSignal(n, static_cast<unsigned>(n) + 3U);
  ExpectSpectraNear(TransformAnyLength(in), DirectDFT(in), 1e-9 * static_cast<double>(n));
}

INSTANTIATE_TEST_SUITE_P(Lengths, TransformAnyLengthCase,
                         ::testing::Values(std::size_t{1}, std::size_t{3}, std::size_t{5},
                                           std::size_t{6}, std::size_t{12}, std::size_t{97},
                                           std::size_t{100}, std::size_t{128},
                                           std::size_t{960}, std::size_t{1000}));

// The chirp transform against the direct sum, relative to the largest bin:
// primes, whose cost a mixed-radix transform cannot split, and composites
// with and without a large prime factor.
class ChirpTransformLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ChirpTransformLength, MatchesDirectDFTRelatively) {
  const std::size_t n = GetParam();
  const auto in = RandomSignal(n, static_cast<unsigned>(n) + 5U);
  const auto actual = TransformAnyLength(in);
  const auto expected = DirectDFT(in);
  ASSERT_EQ(actual.size(), n);
  double largest = 0.0;
  double error = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    largest = std::max(largest, std::abs(expected[k]));
    error = std::max(error, std::abs(actual[k] - expected[k]));
  }
  // Compares the worst error of any bin with the largest bin, so the limit follows the size of the
  // spectrum and a bin near zero does not need an accuracy of its own.
  EXPECT_LE(error, 1e-9 * largest);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ChirpTransformLength,
                         ::testing::Values(std::size_t{3}, std::size_t{7}, std::size_t{31},
                                           std::size_t{257}, std::size_t{1009}, std::size_t{2003},
                                           std::size_t{6}, std::size_t{9}, std::size_t{243},
                                           std::size_t{1000}, std::size_t{1536},
                                           std::size_t{2018}));

// A prime length far beyond what a direct sum checks: a phasor lands in its bin.
TEST(TransformAnyLength, PhasorOfALongPrimeLengthLandsInItsBin) {
  // 65537 is the prime 2^16 + 1; a direct sum would need more than four billion terms. The
  // expected spectrum is known without one.
  const std::size_t n = 65537;
  const std::size_t q = 12345;
  std::vector<Complex> in(n);
  for (std::size_t m = 0; m < n; ++m) {
    // q * m is reduced modulo n to keep the angle within one turn, since sine and cosine of a huge
    // angle would carry a larger rounding error.
    const double angle = 2.0 * kPi * static_cast<double>((q * m) % n) / static_cast<double>(n);
    in[m] = Complex(std::cos(angle), std::sin(angle));
  }
  const auto out = TransformAnyLength(in);
  // The largest magnitude found outside bin q, which would be 0 in exact arithmetic.
  double leak = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k != q) {
      leak = std::max(leak, std::abs(out[k]));
    }
  }
  EXPECT_NEAR(out[q].real(), static_cast<double>(n), 1e-9 * static_cast<double>(n));
  EXPECT_NEAR(out[q].imag(), 0.0, 1e-9 * static_cast<double>(n));
  EXPECT_LE(leak, 1e-9 * static_cast<double>(n));
}

// The chirp plans of a few lengths are kept: lengths that come and go, more
// of them than are kept, give the same bits each time, on two threads at once.
TEST(TransformAnyLength, KeptChirpPlansGiveTheSameResultsEveryTime) {
  // Six different lengths, none a power of two, with repeats both close together and far apart, so
  // that a plan may be reused or may have to be built again.
  const std::size_t lengths[] = {3, 1000, 97, 4992, 6, 1000, 3, 97, 4992, 12, 6, 3};
  std::vector<std::vector<Complex>> inputs;
  std::vector<std::vector<Complex>> first;
  for (const std::size_t n : lengths) {
    // The seed depends on the length alone, so equal lengths get equal inputs.
    inputs.push_back(RandomSignal(n, static_cast<unsigned>(n)));
    first.push_back(TransformAnyLength(inputs.back()));
  }
  // Each thread writes only its own element, so no lock is needed. The elements are read after
  // both joins.
  bool same[2] = {true, true};
  const auto work = [&](int thread) {
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The second thread walks the list backwards, so the two mostly ask for different lengths
        // at the same time.
        const std::size_t index = thread == 0 ? i : inputs.size() - 1 - i;
        const auto again = TransformAnyLength(inputs[index]);
        // Once false, the flag stays false, and a later matching round cannot hide a difference.
        same[thread] = same[thread] &&
                       std::memcmp(again.data(), first[index].data(),
                                   again.size() * sizeof(Complex)) == 0;
      }
    }
  };
  std::thread one(work, 0);
  std::thread other(work, 1);
  one.join();
  other.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

TEST(TransformAnyLength, UsesComputeFFTForPowersOfTwo) {
  const auto in = RandomSignal(512, 11);
  std::vector<Complex> expected(512);
  ComputeFFT(in.data(), 512, expected.data());
  // Exact equality shows that a power of two takes the ComputeFFT path: another algorithm would
  // round differently.
  EXPECT_EQ(TransformAnyLength(in), expected);
}

TEST(TransformAnyLength, EmptyInputGivesEmptySpectrum) {
  EXPECT_TRUE(TransformAnyLength({}).empty());
}

// The transforms of real sequences against ComputeFFT of the same values,
// relative to the largest bin: lengths from the smallest on, and a capture's.
class RealTransformLength : public ::testing::TestWithParam<std::size_t> {};

// The values average about 50 rather than 0, so bin 0 is by far the largest, near 50 * n. Limits
// relative to the largest bin are measured against it.
std::vector<float> RandomSamples(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-50.0F, 150.0F);
  std::vector<float> samples(n);
  for (auto& sample : samples) {
    sample = value(generator);
  }
  return samples;
}

// The full transform of the samples, and its largest magnitude.
std::vector<Complex> FullTransform(const std::vector<float>& samples, double& largest) {
  std::vector<Complex> in(samples.size());
  for (std::size_t m = 0; m < samples.size(); ++m) {
    in[m] = Complex(static_cast<double>(samples[m]), 0.0);
  }
  std::vector<Complex> out(in.size());
  ComputeFFT(in.data(), static_cast<std::uint32_t>(in.size()), out.data());
  largest = 0.0;
  for (const Complex& bin : out) {
    largest = std::max(largest, std::abs(bin));
  }
  return out;
}

TEST_P(RealTransformLength, HalfSpectrumIsTheLowerHalfOfTheFullTransform) {
  const std::size_t n = GetParam();
  const auto samples = RandomSamples(n, static_cast<unsigned>(n));
  double largest = 0.0;
  const auto full = FullTransform(samples, largest);
  const auto half = HalfSpectrumOfReal(samples);
  // The spectrum of a real sequence mirrors itself, bin n - k being the conjugate of bin k, so
  // bins 0 to n/2 hold everything: 5 bins for n = 8.
  ASSERT_EQ(half.size(), n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    // ASSERT stops at the first bad bin; the longest case has 65537 of them.
    ASSERT_LE(std::abs(half[k] - full[k]), 1e-13 * largest) << "bin " << k;
  }
}

TEST_P(RealTransformLength, InverseOfTheHalfSpectrumGivesTheSamplesBack) {
  const std::size_t n = GetParam();
  const auto samples = RandomSamples(n, static_cast<unsigned>(n) + 1U);
  // The round trip gives the samples back without a factor n, so the inverse does the scaling.
  const auto back = RealFromHalfSpectrum(HalfSpectrumOfReal(samples));
  ASSERT_EQ(back.size(), n);
  for (std::size_t m = 0; m < n; ++m) {
    // Floats near 150 lie about 1.5e-5 apart, so this allows an error of a few such steps.
    ASSERT_NEAR(back[m], samples[m], 1e-4F) << "sample " << m;
  }
}

// Bins that no real sequence has: the inverse takes the upper bins as the
// mirrors of the lower ones, and only the real parts of bins 0 and n/2.
TEST_P(RealTransformLength, InverseReadsTheSpectrumOfARealSequence) {
  const std::size_t n = GetParam();
  std::vector<Complex> bins(n / 2 + 1);
  std::mt19937 generator(static_cast<unsigned>(n));
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  for (auto& bin : bins) {
    const double re = value(generator);
    bin = Complex(re, value(generator));
  }
  // The full Hermitian spectrum, inverted by the forward transform of its
  // conjugate: x = conj(transform of conj(X)) / n, real.
  std::vector<Complex> conjugate(n);
  // The imaginary parts of bins 0 and n/2 are dropped here because a real sequence has none there;
  // the inverse must ignore them likewise.
  conjugate[0] = Complex(bins[0].real(), 0.0);
  conjugate[n / 2] = Complex(bins[n / 2].real(), 0.0);
  for (std::size_t k = 1; k < n / 2; ++k) {
    conjugate[k] = std::conj(bins[k]);
    // Bin n - k of the full spectrum is conj(bins[k]), and its conjugate is bins[k] itself.
    conjugate[n - k] = bins[k];
  }
  std::vector<Complex> expected(n);
  ComputeFFT(conjugate.data(), static_cast<std::uint32_t>(n), expected.data());
  const auto actual = RealFromHalfSpectrum(bins);
  ASSERT_EQ(actual.size(), n);
  for (std::size_t m = 0; m < n; ++m) {
    const double value_m = expected[m].real() / static_cast<double>(n);
    // The fixed part of the limit covers samples close to 0, where a purely relative one would be
    // too strict.
    ASSERT_NEAR(actual[m], value_m, 1e-6 + 1e-6 * std::fabs(value_m)) << "sample " << m;
  }
}

template <typename T>
bool SameBitsAs(const std::vector<T>& x, const std::vector<T>& y) {
  return x.size() == y.size() &&
         (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0);
}

// Only the lowest bins: the same values as the first of the whole list.
TEST_P(RealTransformLength, LowestBinsAreTheFirstOfTheHalfSpectrum) {
  const std::size_t n = GetParam();
  const auto samples = RandomSamples(n, static_cast<unsigned>(n) + 2U);
  const auto whole = HalfSpectrumOfReal(samples);
  // Counts at and around a quarter and half of n, where an implementation is likely to change its
  // path, and finally n, which is more than the n/2 + 1 bins there are.
  for (const std::size_t bins : {std::size_t{0}, std::size_t{1}, std::size_t{2}, n / 4,
                                 n / 4 + 1, n / 4 + 2, n / 2, n / 2 + 1, n}) {
    const auto lowest = HalfSpectrumOfReal(samples, bins);
    // A request for more bins than exist gives the whole list, hence the min.
    const std::vector<Complex> expected(whole.begin(),
                                        whole.begin() + static_cast<std::ptrdiff_t>(std::min(bins, whole.size())));
    EXPECT_TRUE(SameBitsAs(lowest, expected)) << bins << " bins";
  }
}

// Bins left out are 0: the inverse of the lowest bins is, value for value,
// that of the whole list with zeros above them.
TEST_P(RealTransformLength, InverseOfTheLowestBinsIsThatOfTheListWithZeros) {
  const std::size_t n = GetParam();
  const auto bins = HalfSpectrumOfReal(RandomSamples(n, static_cast<unsigned>(n) + 3U));
  // From an empty list to the full n/2 + 1 bins. For the shortest lengths several of these counts
  // coincide, which does no harm.
  for (const std::size_t listed : {std::size_t{0}, std::size_t{1}, std::size_t{2}, n / 32 + 1, n / 8 + 1,
                                   n / 4, n / 4 + 1, n / 2, n / 2 + 1}) {
    const std::vector<Complex> lowest(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(listed));
    std::vector<Complex> padded = lowest;
    padded.resize(n / 2 + 1, Complex(0.0, 0.0));
    // Compared bit for bit, so skipping the zeros may not change the result even in its last digit
    // or the sign of a zero.
    EXPECT_TRUE(SameBitsAs(RealFromLowBins(lowest, n), RealFromHalfSpectrum(padded)))
        << listed << " bins listed";
  }
  // For n = 8, bins has 5 entries, but a sequence of length 4 has only 3.
  EXPECT_THROW(RealFromLowBins(bins, n / 2), std::invalid_argument);  // more bins than n has
  // n + 1 is odd and therefore no power of two; an empty list does not excuse a bad length.
  EXPECT_THROW(RealFromLowBins({}, n + 1), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, RealTransformLength,
                         ::testing::Values(std::size_t{4}, std::size_t{8}, std::size_t{16},
                                           std::size_t{128}, std::size_t{4096},
                                           std::size_t{8192}, std::size_t{131072}));

TEST(RealTransforms, RefuseOtherSizes) {
  // 2 is a power of two but still refused: the real transforms start at 4.
  for (const std::size_t n : {std::size_t{0}, std::size_t{2}, std::size_t{6}, std::size_t{100}}) {
    EXPECT_THROW(HalfSpectrumOfReal(std::vector<float>(n, 1.0F)), std::invalid_argument) << n;
  }
  // A list of b bins stands for 2 * (b - 1) samples, so 2, 4 and 8 bins would mean 2, 6 and 14
  // samples, none of them an accepted length.
  for (const std::size_t bins : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{8}}) {
    EXPECT_THROW(RealFromHalfSpectrum(std::vector<Complex>(bins)), std::invalid_argument)
        << bins;
  }
}

TEST(FlickerLevel, IsPowerRatioToHalfTheMeanPowerInDecibels) {
  const double reference = FlickerReferencePower(Complex(4.0, 0.0));
  // The power of bin 0 is 4 squared, 16, and half of it is the reference.
  EXPECT_EQ(reference, 8.0);
  EXPECT_DOUBLE_EQ(FlickerLevel(Complex(1.0, 0.0), reference), 10.0 * std::log10(1.0 / 8.0));
  EXPECT_DOUBLE_EQ(FlickerLevel(Complex(0.0, 2.0), reference), 10.0 * std::log10(4.0 / 8.0));
  // The power is 2*2 + 2*2 = 8, equal to the reference, so the level is 0 dB. Only the magnitude
  // counts, not the phase.
  EXPECT_DOUBLE_EQ(FlickerLevel(Complex(2.0, 2.0), reference), 0.0);
}

// Division by zero and the logarithm of zero are not caught but pass through as NaN or infinity,
// so callers have to expect such levels.
TEST(FlickerLevel, NonFiniteCases) {
  const double silent = FlickerReferencePower(Complex(0.0, 0.0));
  // Every sample zero: 0 / 0.
  EXPECT_TRUE(std::isnan(FlickerLevel(Complex(0.0, 0.0), silent)));
  // Samples that sum to zero: a bin with power is infinitely above the mean.
  const double level = FlickerLevel(Complex(0.5, 0.0), silent);
  EXPECT_TRUE(std::isinf(level) && level > 0.0);
  // A bin without power beside a mean with power.
  const double none = FlickerLevel(Complex(0.0, 0.0), FlickerReferencePower(Complex(3.0, 0.0)));
  EXPECT_TRUE(std::isinf(none) && none < 0.0);
}

// The last bin k with k < n/2. For 4 samples bin 2 lies exactly at half the rate and is left out,
// giving 1; for 5 samples bin 2 is below 2.5 and counts. With 0 or 2 samples there is no bin above
// 0, and the result is 0.
TEST(LastFlickerBin, StopsBelowHalfTheSamplingRate) {
  EXPECT_EQ(LastFlickerBin(0), 0U);
  EXPECT_EQ(LastFlickerBin(2), 0U);
  EXPECT_EQ(LastFlickerBin(4), 1U);
  EXPECT_EQ(LastFlickerBin(5), 2U);
  EXPECT_EQ(LastFlickerBin(4096), 2047U);
  EXPECT_EQ(LastFlickerBin(4993), 2496U);
}

}  // namespace
}  // namespace vorel2
