#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "analysis/eigen_fft.h"
#include "analysis/weighting.h"

namespace vorel2 {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> OffsetCosine(std::size_t n, double rate, double offset, double amplitude,
                                double freq) {
  std::vector<float> samples(n);
  for (std::size_t m = 0; m < n; ++m) {
    samples[m] = static_cast<float>(
        offset + amplitude * std::cos(2.0 * kPi * freq * static_cast<double>(m) / rate));
  }
  return samples;
}

struct TableEntry {
  std::size_t index;  // entry j lies at j / 4 Hz
  float level;
};

class WeightTableEntry : public ::testing::TestWithParam<TableEntry> {};

TEST_P(WeightTableEntry, MatchesTheCurve) {
  const auto& c = GetParam();
  EXPECT_EQ(FlickerWeightQuarterHz()[c.index], c.level);
}

INSTANTIATE_TEST_SUITE_P(
    TellingEntries, WeightTableEntry,
    ::testing::Values(TableEntry{17, -0.30470508F},   // 4.25 Hz
                      TableEntry{63, 0.30470508F},    // 15.75 Hz
                      TableEntry{120, -3.0F},         // 30 Hz
                      TableEntry{240, -40.0F},        // 60 Hz
                      TableEntry{260, -69.359375F},   // 65 Hz, the continued last piece
                      TableEntry{0, 0.0F}, TableEntry{40, 0.0F}, TableEntry{80, 0.0F},
                      TableEntry{160, -6.0F}, TableEntry{200, -12.0F}));

TEST(FlickerWeightCurve, PiecesMeetAtTheirKnots) {
  for (const double knot : {20.0, 30.0, 40.0}) {
    const double below = FlickerWeightCurve(knot);
    const double above = FlickerWeightCurve(std::nextafter(knot, 100.0));
    EXPECT_NEAR(below, above, 1e-9) << knot;
    // The slopes agree too: the spline is smooth through the knots.
    const double h = 1e-4;
    const double slopeBelow = (FlickerWeightCurve(knot) - FlickerWeightCurve(knot - h)) / h;
    const double slopeAbove = (FlickerWeightCurve(knot + h) - FlickerWeightCurve(knot)) / h;
    EXPECT_NEAR(slopeBelow, slopeAbove, 1e-3) << knot;
  }
}

struct GainCase {
  double freq;
  double gain;
};

class WeightGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(WeightGain, AtFrequency) {
  EXPECT_NEAR(FlickerWeightGain(GetParam().freq), GetParam().gain, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightGain,
    ::testing::Values(GainCase{0.0, 1.0},
                      GainCase{0.125, 1.0},  // a tie goes to the lower grid point
                      GainCase{10.0, 0.5}, GainCase{20.0, 0.5},
                      GainCase{30.0, 0.5 * std::pow(10.0, -0.3)},
                      GainCase{40.0, 0.5 * std::pow(10.0, -0.6)},
                      GainCase{60.0, 0.00005},
                      GainCase{65.0, 0.5 * std::pow(10.0, -6.9359375)},
                      GainCase{65.001, 0.0}, GainCase{70.0, 0.0}));

TEST(FlickerWeightGain, TakesTheNearestGridPoint) {
  const auto& table = FlickerWeightQuarterHz();
  const auto gridGain = [&table](std::size_t j) {
    return 0.5 * std::pow(10.0, static_cast<double>(table[j]) / 10.0);
  };
  EXPECT_EQ(FlickerWeightGain(0.126), gridGain(1));
  EXPECT_EQ(FlickerWeightGain(3000.0 / 66.0), gridGain(182));  // 45.45 Hz: the 45.5 Hz point
  EXPECT_EQ(FlickerWeightGain(30.125), gridGain(120));         // a tie: the lower point
  EXPECT_EQ(FlickerWeightGain(30.1251), gridGain(121));
  EXPECT_EQ(FlickerWeightGain(64.9), gridGain(260));
}

struct FilterCase {
  std::size_t n;
  double rate;
  double freq;  // on a bin
  double gain;
};

class WeightFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(WeightFilter, ScalesTheComponentAndKeepsTheMean) {
  const auto& c = GetParam();
  const auto samples = OffsetCosine(c.n, c.rate, 100.0, 10.0, c.freq);
  const auto weighted = WeightLvWaveform(samples, c.rate);
  ASSERT_EQ(weighted.size(), c.n);
  const auto expected = OffsetCosine(c.n, c.rate, 100.0, 10.0 * c.gain, c.freq);
  for (std::size_t i = 0; i < c.n; ++i) {
    ASSERT_NEAR(weighted[i], expected[i], 2e-4) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightFilter,
    ::testing::Values(FilterCase{3000, 3000.0, 10.0, 0.5},
                      FilterCase{3000, 3000.0, 30.0, 0.5 * std::pow(10.0, -0.3)},
                      FilterCase{3000, 3000.0, 70.0, 0.0},
                      // The real rate of the capture places the bins: 30 Hz at 3072 Hz.
                      FilterCase{3072, 3072.0, 30.0, 0.5 * std::pow(10.0, -0.3)},
                      // A sample step of 7 at 3000 Hz: 10 Hz is bin 140 of 6000.
                      FilterCase{6000, 3000.0 / 7.0, 10.0, 0.5},
                      FilterCase{4096, 4096.0, 70.0, 0.0}));

TEST(WeightLvWaveform, ConstantWaveformPassesUnchanged) {
  const std::vector<float> samples(4096, 123.25F);
  const auto weighted = WeightLvWaveform(samples, 3000.0);
  ASSERT_EQ(weighted.size(), samples.size());
  for (const float value : weighted) {
    ASSERT_FLOAT_EQ(value, 123.25F);
  }
}

TEST(WeightLvWaveform, SixtySixSamplesKeepOnlyTheLowestBin) {
  // Bins lie 3000 / 66 Hz apart: bin 1 (45.45 Hz) takes the gain of 45.5 Hz,
  // bin 2 (90.9 Hz) is removed.
  const double rate = 3000.0;
  std::vector<float> samples(66);
  for (std::size_t m = 0; m < samples.size(); ++m) {
    const double t = static_cast<double>(m) / 66.0;
    samples[m] = static_cast<float>(50.0 + 4.0 * std::cos(2.0 * kPi * t) +
                                    3.0 * std::cos(2.0 * kPi * 2.0 * t));
  }
  const auto weighted = WeightLvWaveform(samples, rate);
  ASSERT_EQ(weighted.size(), 66U);
  const double gain = FlickerWeightGain(45.5);
  for (std::size_t m = 0; m < samples.size(); ++m) {
    const double t = static_cast<double>(m) / 66.0;
    EXPECT_NEAR(weighted[m], 50.0 + 4.0 * gain * std::cos(2.0 * kPi * t), 1e-4);
  }
}

TEST(WeightLvWaveform, GivesNothingForShortOrOddCounts) {
  for (const std::size_t n : {0U, 1U, 63U, 64U, 65U, 67U, 4097U}) {
    EXPECT_TRUE(WeightLvWaveform(std::vector<float>(n, 1.0F), 3000.0).empty()) << n;
  }
}

// The weighting with a transform object made afresh for every call, as it
// was before the plans were kept between calls.
std::vector<float> ReferenceWeighting(const std::vector<float>& samples, double sampleRate) {
  const std::size_t n = samples.size();
  std::vector<std::complex<double>> input(n);
  for (std::size_t m = 0; m < n; ++m) {
    input[m] = std::complex<double>(static_cast<double>(samples[m]), 0.0);
  }
  Eigen::FFT<double> fft;
  std::vector<std::complex<double>> spectrum;
  fft.fwd(spectrum, input);
  std::vector<std::complex<double>> weighted(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double f = static_cast<double>(k) * sampleRate / static_cast<double>(n);
    const double gain = FlickerWeightGain(f);
    weighted[k] = std::complex<double>(gain * spectrum[k].real(), gain * spectrum[k].imag());
  }
  std::vector<double> output;
  fft.inv(output, weighted);
  std::vector<float> result(n);
  for (std::size_t i = 0; i < n; ++i) {
    result[i] = static_cast<float>(output[i]);
  }
  return result;
}

std::vector<float> NoisyWaveform(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> noise(120.0F, 15.0F);
  std::vector<float> samples(n);
  for (auto& sample : samples) {
    sample = noise(generator);
  }
  return samples;
}

bool SameBits(const std::vector<float>& x, const std::vector<float>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
}

// Lengths that come and go, each more than once: the chunked captures'
// multiples of 64 and the odd radices of 3000 (powers of two take the
// transforms of real sequences instead, see below).
TEST(WeightLvWaveform, KeptPlansGiveTheResultsOfFreshOnesBitForBit) {
  const std::size_t lengths[] = {4992, 66, 3000, 4992, 3000, 66};
  for (const std::size_t n : lengths) {
    const auto samples = NoisyWaveform(n, static_cast<unsigned>(n));
    EXPECT_TRUE(SameBits(WeightLvWaveform(samples, 3072.0), ReferenceWeighting(samples, 3072.0)))
        << n;
  }
}

// At most one float step apart: the rounding to float of two results that
// differ only by the rounding of their double arithmetic.
bool WithinOneFloatStep(float actual, float expected) {
  return actual == expected || std::nextafter(actual, expected) == expected;
}

// A power-of-two count goes through the transforms of real sequences of
// half the length: the weighted values are Eigen's rounded to float, or one
// float step beside them; the lengths come and go, and some of the samples
// are negative.
TEST(WeightLvWaveform, PowersOfTwoGiveEigensResultsWithinAFloatStep) {
  const std::size_t lengths[] = {128, 4096, 131072, 256, 4096, 8192, 131072};
  for (const double rate : {3072.0, 3000.0 / 7.0}) {
    for (const std::size_t n : lengths) {
      auto samples = NoisyWaveform(n, static_cast<unsigned>(n) + 3U);
      for (std::size_t m = 0; m < n; m += 5) {
        samples[m] -= 150.0F;
      }
      const auto actual = WeightLvWaveform(samples, rate);
      const auto expected = ReferenceWeighting(samples, rate);
      ASSERT_EQ(actual.size(), n);
      std::size_t apart = 0;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(WithinOneFloatStep(actual[i], expected[i]))
            << n << " at " << rate << ", sample " << i << ": " << actual[i] << " " << expected[i];
        apart += actual[i] == expected[i] ? 0U : 1U;
      }
      EXPECT_LE(apart, n / 100) << n << " at " << rate;
    }
  }
}

// Lengths with a large prime factor go through the chirp transform instead of
// Eigen's: the weighted values stay those of Eigen's transforms within the
// rounding of a float, for lengths of both kinds of Eigen's inverse to a real
// sequence (n a multiple of 4, and not).
TEST(WeightLvWaveform, LengthsWithALargePrimeFactorGiveEigensResults) {
  const std::size_t lengths[] = {134, 2018, 4036, 6054};  // 2 * 67, 2 * 1009, 4 * 1009, 6 * 1009
  for (const double rate : {3072.0, 3000.0 / 7.0}) {
    for (const std::size_t n : lengths) {
      const auto samples = NoisyWaveform(n, static_cast<unsigned>(n) + 2U);
      const auto actual = WeightLvWaveform(samples, rate);
      const auto expected = ReferenceWeighting(samples, rate);
      ASSERT_EQ(actual.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(actual[i], expected[i], 2e-5F * std::fabs(expected[i]) + 1e-6F)
            << n << " at " << rate << ", sample " << i;
      }
    }
  }
}

// Threads with their own workspaces and Eigen objects: each result is the
// one the same call gives alone.
TEST(WeightLvWaveform, ThreadsWeightingAtOnceGetTheSameResults) {
  const std::size_t lengths[] = {4096, 6000, 4992, 8192};
  std::vector<std::vector<float>> inputs;
  std::vector<std::vector<float>> expected;
  for (const std::size_t n : lengths) {
    inputs.push_back(NoisyWaveform(n, static_cast<unsigned>(n) + 1U));
    expected.push_back(WeightLvWaveform(inputs.back(), 3000.0 / 7.0));
  }
  bool same[2] = {true, true};
  const auto work = [&](int thread) {
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::size_t index = (i + static_cast<std::size_t>(thread) * 2) % inputs.size();
        same[thread] = same[thread] &&
                       SameBits(WeightLvWaveform(inputs[index], 3000.0 / 7.0), expected[index]);
      }
    }
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

}  // namespace
}  // namespace vorel2
