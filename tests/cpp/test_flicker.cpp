/*
 * Feeds waveforms of known depth and frequency to AnalyzeFlicker and compares the listed spectrum,
 * the peak level and the peak frequency with values worked out by hand. OffsetSine makes most of
 * the waveforms and Analyze gathers the outputs into one value, so most tests are a single call
 * followed by checks. The parabola that refines the peak frequency and the prediction of the
 * spectrum's length are also tested by themselves. At the end a plain evaluation through full
 * lists serves as the reference, which AnalyzeFlicker must match bit for bit on noisy input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/flicker.h"
#include "analysis/spectrum.h"

namespace vorel2 {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Levels are 10 log10(2 |X[k]|^2 / |X[0]|^2). A sine of amplitude A on an offset D has |X[k]| = n
// A / 2 and |X[0]| = n D, which gives 20 log10(A / D) less this constant: 10 on 100 reads -20 -
// 3.01 = -23.01 dB.
constexpr double kHalfPowerDb = 3.010299956639812;  // 10 log10(2)

// An offset plus a sine of the given amplitude and frequency, sampled n times
// at rate Hz.
std::vector<double> OffsetSine(std::size_t n, double rate, double offset, double amplitude,
                               double freq) {
  std::vector<double> samples(n);
  for (std::size_t m = 0; m < n; ++m) {
    samples[m] = offset + amplitude * std::sin(2.0 * kPi * freq * static_cast<double>(m) / rate);
  }
  return samples;
}

struct Analysis {
  bool ok = false;
  std::vector<FlickerSpectrumPoint> spectrum;
  double peakFlicker = 0.0;
  double peakFreq = 0.0;
};

Analysis Analyze(const std::vector<double>& samples, double rate) {
  Analysis result;
  result.ok = AnalyzeFlicker(samples, rate, result.spectrum, result.peakFlicker, result.peakFreq);
  return result;
}

struct OnBinCase {
  std::size_t n;
  double rate;
  std::size_t bin;
  double offset;
  double amplitude;
};

class FlickerOnABin : public ::testing::TestWithParam<OnBinCase> {};

TEST_P(FlickerOnABin, PeakLevelAndFrequencyAreThoseOfTheBin) {
  const auto& c = GetParam();
  // A whole number of periods then fits the samples, so no power leaks into other bins. For
  // example, bin 80 of 4096 samples at 3072 Hz is 80 * 0.75 = 60 Hz.
  const double binFreq = static_cast<double>(c.bin) * c.rate / static_cast<double>(c.n);
  const auto result = Analyze(OffsetSine(c.n, c.rate, c.offset, c.amplitude, binFreq), c.rate);
  ASSERT_TRUE(result.ok);
  EXPECT_NEAR(result.peakFlicker, 20.0 * std::log10(c.amplitude / c.offset) - kHalfPowerDb, 1e-6);
  // A flicker on a bin is reported at that bin's frequency, not next to it.
  EXPECT_NEAR(result.peakFreq, binFreq, 0.02 * c.rate / static_cast<double>(c.n));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlickerOnABin,
    ::testing::Values(OnBinCase{1024, 1024.0, 60, 100.0, 10.0},       // 60 Hz exactly
                      OnBinCase{4096, 3072.0, 80, 50.0, 1.0},         // 60 Hz at 3072 Hz
                      OnBinCase{4096, 3000.0 / 7.0, 1000, 20.0, 5.0},  // a real rate
                      OnBinCase{64, 64.0, 1, 1.0, 0.5},               // the lowest bin
                      OnBinCase{4992, 3000.0, 100, 80.0, 8.0},        // not a power of two
                      OnBinCase{1001, 1001.0, 30, 10.0, 1.0}));       // odd length

struct BetweenBinsCase {
  std::size_t n;
  double rate;
  double freq;
};

class FlickerBetweenBins : public ::testing::TestWithParam<BetweenBinsCase> {};

// The comparison is strict on purpose. At 60.5 Hz with bins 1 Hz apart, reporting the nearest bin
// would be off by exactly half a bin and fail, so the peak has to be interpolated.
TEST_P(FlickerBetweenBins, PeakFrequencyIsWithinHalfABinOfTheTruth) {
  const auto& c = GetParam();
  const double spacing = c.rate / static_cast<double>(c.n);
  const auto result = Analyze(OffsetSine(c.n, c.rate, 100.0, 10.0, c.freq), c.rate);
  ASSERT_TRUE(result.ok);
  EXPECT_LT(std::fabs(result.peakFreq - c.freq), 0.5 * spacing);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlickerBetweenBins,
                         ::testing::Values(BetweenBinsCase{4096, 3000.0 / 7.0, 60.0},
                                           BetweenBinsCase{4096, 3072.0 / 5.0, 30.0},
                                           BetweenBinsCase{512, 512.0, 60.5},
                                           BetweenBinsCase{512, 512.0, 60.25},
                                           BetweenBinsCase{4992, 3000.0, 100.0},
                                           BetweenBinsCase{256, 400.0, 37.0}));

TEST(AnalyzeFlicker, SpectrumRunsFromTheFirstBinUpTo200HzInclusive) {
  // Bins every 50 Hz: 50, 100, 150 and 200 Hz are listed, 250 Hz and up not.
  const auto result = Analyze(OffsetSine(16, 800.0, 10.0, 1.0, 100.0), 800.0);
  ASSERT_TRUE(result.ok);
  // 16 samples give the seven bins from 50 to 350 Hz; the mean and the Nyquist bin are not among
  // them.
  ASSERT_EQ(result.spectrum.size(), 4U);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(result.spectrum[j].freq, 50.0F * static_cast<float>(j + 1));
  }
  // Entry j belongs to bin j + 1, so the 100 Hz flicker is at index 1.
  EXPECT_NEAR(result.spectrum[1].flicker, 20.0 * std::log10(0.1) - kHalfPowerDb, 1e-4);
  EXPECT_NEAR(result.peakFreq, 100.0, 1.0);
}

TEST(AnalyzeFlicker, PeakAboveTheLimitIsIgnored) {
  // 60 Hz weak and 300 Hz strong: the strong one lies beyond the spectrum.
  std::vector<double> samples = OffsetSine(1024, 1024.0, 100.0, 1.0, 60.0);
  // An offset of 0 leaves the mean at 100, so the weak sine still reads 20 log10(1 / 100) = -40 dB
  // less the half-power constant.
  const auto strong = OffsetSine(1024, 1024.0, 0.0, 20.0, 300.0);
  for (std::size_t m = 0; m < samples.size(); ++m) {
    samples[m] += strong[m];
  }
  const auto result = Analyze(samples, 1024.0);
  EXPECT_NEAR(result.peakFreq, 60.0, 0.05);
  EXPECT_NEAR(result.peakFlicker, -40.0 - kHalfPowerDb, 1e-6);
  EXPECT_EQ(result.spectrum.back().freq, 200.0F);
}

// Four is the smallest length that is analyzed: n / 2 - 1 = 1 bin, at 100 / 4 = 25 Hz. Without
// neighbours there is nothing to interpolate, so the frequency can be compared exactly.
TEST(AnalyzeFlicker, FourSamplesGiveOneBinAtItsOwnFrequency) {
  const auto result = Analyze({1.0, 2.0, 1.0, 0.0}, 100.0);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.spectrum.size(), 1U);
  EXPECT_EQ(result.spectrum[0].freq, 25.0F);
  // X[0] = 4, X[1] = -2i: 10 log10(4 / 8).
  EXPECT_NEAR(result.peakFlicker, 10.0 * std::log10(0.5), 1e-12);
  EXPECT_EQ(result.peakFreq, 25.0);
}

TEST(AnalyzeFlicker, AllBinsAbove200HzLeaveAnEmptySpectrum) {
  // The bins are 8000 / 8 = 1000 Hz apart, so even the first lies beyond the limit.
  const auto samples = OffsetSine(8, 8000.0, 5.0, 1.0, 1000.0);
  const auto result = Analyze(samples, 8000.0);
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(result.spectrum.empty());
  // The first bin stands in for the peak, at its own frequency.
  EXPECT_NEAR(result.peakFlicker, 20.0 * std::log10(0.2) - kHalfPowerDb, 1e-9);
  EXPECT_EQ(result.peakFreq, 1000.0);
}

// A negative rate makes every bin frequency negative, and a NaN one fails any comparison, so no
// bin is within 0 to 200 Hz. The analysis itself still succeeds.
TEST(AnalyzeFlicker, NegativeOrNaNRateListsNothing) {
  const auto samples = OffsetSine(64, 64.0, 5.0, 1.0, 4.0);
  for (const double rate : {-64.0, std::numeric_limits<double>::quiet_NaN()}) {
    const auto result = Analyze(samples, rate);
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.spectrum.empty());
  }
}

// Without light each level is the logarithm of 0 / 0. NaN is never greater than the running
// maximum, so the peak stays on the first bin, at 64 / 64 = 1 Hz.
TEST(AnalyzeFlicker, SilentWaveformGivesNaNLevelsWithoutAPeak) {
  const auto result = Analyze(std::vector<double>(64, 0.0), 64.0);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.spectrum.size(), 31U);
  EXPECT_TRUE(std::isnan(result.spectrum[0].flicker));
  EXPECT_TRUE(std::isnan(result.peakFlicker));
  EXPECT_EQ(result.peakFreq, 1.0);
}

TEST(AnalyzeFlicker, FewerThanFourSamplesGiveNoSpectrum) {
  for (std::size_t n = 0; n < 4; ++n) {
    Analysis result;
    // The outputs start with old values to show that a refused analysis clears them and does not
    // leave a previous result standing.
    result.spectrum.assign(3, FlickerSpectrumPoint{1.0F, 2.0F});
    result.peakFlicker = 9.0;
    result.peakFreq = 9.0;
    result.ok = AnalyzeFlicker(std::vector<double>(n, 1.0), 100.0, result.spectrum,
                               result.peakFlicker, result.peakFreq);
    EXPECT_FALSE(result.ok) << n;
    EXPECT_TRUE(result.spectrum.empty()) << n;
    EXPECT_EQ(result.peakFlicker, 0.0) << n;
    EXPECT_EQ(result.peakFreq, 0.0) << n;
  }
}

// A later bin has to be strictly higher to replace the peak, so the first of two equal levels
// wins.
TEST(AnalyzeFlicker, EqualLevelsKeepTheLowerBin) {
  // Two cosines of equal amplitude on bins 4 and 8 have exactly the same power.
  std::vector<double> samples(32);
  for (std::size_t m = 0; m < samples.size(); ++m) {
    const double t = static_cast<double>(m) / 32.0;
    samples[m] = 10.0 + std::cos(2.0 * kPi * 4.0 * t) + std::cos(2.0 * kPi * 8.0 * t);
  }
  const auto result = Analyze(samples, 32.0);
  EXPECT_NEAR(result.peakFreq, 4.0, 0.01);
}

struct OffsetCase {
  double lower;
  double peak;
  double upper;
  double expected;
};

class PeakBinOffsetCase : public ::testing::TestWithParam<OffsetCase> {};

// The offset is 0.5 (lower - upper) / (lower - 2 peak + upper), in bins, limited to half a bin
// either way. For -4, 0, -10 that is 0.5 * 6 / -14, about -0.21, towards the higher neighbour. For
// 5, 0, -10 it would be -1.5 and becomes -0.5. When the three points form no peak, or a level is
// not finite, the offset is 0.
TEST_P(PeakBinOffsetCase, Parabola) {
  const auto& c = GetParam();
  EXPECT_DOUBLE_EQ(PeakBinOffset(c.lower, c.peak, c.upper), c.expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, PeakBinOffsetCase,
    ::testing::Values(OffsetCase{-10.0, 0.0, -10.0, 0.0},    // symmetric: on the bin
                      OffsetCase{-4.0, 0.0, -10.0, -0.5 * 6.0 / 14.0},
                      OffsetCase{-10.0, 0.0, -4.0, 0.5 * 6.0 / 14.0},
                      OffsetCase{0.0, 0.0, -10.0, -0.5},     // at the limit
                      OffsetCase{5.0, 0.0, -10.0, -0.5},     // clamped
                      OffsetCase{-10.0, 0.0, 5.0, 0.5},      // clamped
                      OffsetCase{-3.0, -3.0, -3.0, 0.0},     // flat
                      OffsetCase{0.0, -5.0, 0.0, 0.0},       // opens upward
                      OffsetCase{-kInf, 0.0, -kInf, 0.0},    // neighbours without power
                      OffsetCase{-kInf, 0.0, -20.0, 0.0},
                      OffsetCase{kNaN, 0.0, -20.0, 0.0},
                      OffsetCase{-20.0, kInf, -20.0, 0.0}));

// The predicted length must agree with what the analysis lists, refused inputs included. For 4096
// samples at 3072 Hz the bins are 0.75 Hz apart and 200 / 0.75 = 266.7, so 266 are listed. The
// waveform is constant because its values do not affect the length.
TEST(FlickerSpectrumLength, IsTheLengthOfTheSpectrumBeforeTheTransform) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<std::size_t, double> cases[] = {
      {0, 3072.0},  {3, 3072.0},    {4, 3072.0},    {8, 48.0},     {1000, 1000.0},
      {4096, 3072.0}, {4992, 3000.0}, {4099, 3072.0}, {4096, -3072.0}, {4096, nan}};
  for (const auto& [n, rate] : cases) {
    EXPECT_EQ(FlickerSpectrumLength(n, rate), Analyze(std::vector<double>(n, 1.0), rate).spectrum.size())
        << n << " at " << rate;
  }
}

// The evaluation as it was formed before: every bin's level and frequency in
// lists first, then the spectrum and the peak from them.
Analysis ReferenceAnalysis(const std::vector<double>& samples, double sampleRate) {
  Analysis result;
  const std::size_t n = samples.size();
  std::vector<Complex> input(n);
  for (std::size_t m = 0; m < n; ++m) {
    input[m] = Complex(samples[m], 0.0);
  }
  const std::vector<double> levels = BinLevels(TransformAnyLength(input));
  const std::size_t count = levels.size();
  std::vector<double> freqs(count);
  for (std::size_t j = 0; j < count; ++j) {
    // Multiplying before dividing matters: another order can round differently and break the
    // bit-for-bit comparison.
    freqs[j] = (static_cast<double>(j + 1) * sampleRate) / static_cast<double>(n);
  }
  // The maximum is kept as a float although the levels are doubles, so each level is compared with
  // a rounded value. That can decide between nearly equal bins, and a double here could pick
  // another peak.
  float maximum = -1000.0F;
  std::size_t peak = 0;
  for (std::size_t j = 0; j < count; ++j) {
    if (0.0 <= freqs[j] && freqs[j] <= kFlickerSpectrumMaxFreq) {
      result.spectrum.push_back({static_cast<float>(freqs[j]), static_cast<float>(levels[j])});
      if (levels[j] > static_cast<double>(maximum)) {
        maximum = static_cast<float>(levels[j]);
        peak = j;
      }
    }
  }
  // If no bin was listed, or none exceeded the starting maximum, peak is still 0 and the first bin
  // is used. This needs at least one level, so callers must pass four samples or more.
  result.peakFlicker = levels[peak];
  double offset = 0.0;
  // The neighbours come from the full list, so the upper one may lie beyond the 200 Hz limit. At
  // either end of the list a neighbour is missing and the bin's own frequency stands.
  if (peak >= 1 && peak + 1 < count) {
    offset = PeakBinOffset(levels[peak - 1], levels[peak], levels[peak + 1]);
  }
  result.peakFreq = freqs[peak] + offset * (sampleRate / static_cast<double>(n));
  result.ok = true;
  return result;
}

template <typename T>
bool SameBits(const T& x, const T& y) {
  // Comparing bytes lets a NaN match a NaN of the same bits and tells 0.0 from -0.0, neither of
  // which == does. It suits types without padding, such as the float and double used here.
  return std::memcmp(&x, &y, sizeof(T)) == 0;
}

struct SameAsBeforeCase {
  std::size_t n;
  double rate;
  double freq;  // of the flicker; 0 for noise alone
};

class FlickerSameAsBefore : public ::testing::TestWithParam<SameAsBeforeCase> {};

TEST_P(FlickerSameAsBefore, BitForBit) {
  const auto& c = GetParam();
  auto samples = OffsetSine(c.n, c.rate, 120.0, 10.0, c.freq);
  // Seeding with the length gives each case the same noise on every run, so a mismatch can be
  // reproduced.
  std::mt19937 generator(static_cast<unsigned>(c.n));
  std::normal_distribution<double> noise(0.0, 0.5);
  for (auto& sample : samples) {
    sample += noise(generator);
  }
  const Analysis expected = ReferenceAnalysis(samples, c.rate);
  const Analysis actual = Analyze(samples, c.rate);
  EXPECT_TRUE(actual.ok);
  EXPECT_TRUE(SameBits(actual.peakFlicker, expected.peakFlicker));
  EXPECT_TRUE(SameBits(actual.peakFreq, expected.peakFreq));
  // Stops the test on a difference in length, because the loop below indexes both spectra.
  ASSERT_EQ(actual.spectrum.size(), expected.spectrum.size());
  for (std::size_t j = 0; j < actual.spectrum.size(); ++j) {
    EXPECT_TRUE(SameBits(actual.spectrum[j].freq, expected.spectrum[j].freq)) << j;
    EXPECT_TRUE(SameBits(actual.spectrum[j].flicker, expected.spectrum[j].flicker)) << j;
  }
}

// The lengths include powers of two, other even numbers and an odd one. With 7 samples at 3072 Hz
// the bins are about 439 Hz apart, so nothing is listed and the first bin stands in for the peak.
// With 1024 samples at 300 Hz the last bin is just under 150 Hz, so all of them are listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlickerSameAsBefore,
    ::testing::Values(SameAsBeforeCase{4096, 3072.0, 30.0}, SameAsBeforeCase{4992, 3000.0, 100.0},
                      SameAsBeforeCase{131072, 3072.0, 30.0},
                      // the peak on the last bin within 200 Hz, its upper neighbour beyond
                      SameAsBeforeCase{1000, 1000.0, 200.0},
                      SameAsBeforeCase{6000, 3000.0 / 7.0, 0.0}, SameAsBeforeCase{7, 3072.0, 0.0},
                      SameAsBeforeCase{4096, -3072.0, 30.0},
                      SameAsBeforeCase{4096, std::numeric_limits<double>::quiet_NaN(), 0.0},
                      // every bin listed at a rate of 0
                      SameAsBeforeCase{4096, 0.0, 0.0},
                      // the transform's last pass left out but for the lowest bins, the peak
                      // on the last listed bin
                      SameAsBeforeCase{8192, 8192.0, 200.0},
                      // more bins listed than the last pass gives from its first butterflies
                      SameAsBeforeCase{1024, 300.0, 50.0},
                      SameAsBeforeCase{16384, 3072.0 / 7.0, 60.0}));

}  // namespace
}  // namespace vorel2
