#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "numerics/flicker_metrics.h"

namespace vorel2 {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPowerDb = 3.010299956639812;  // 10 log10(2)

std::vector<double> OffsetSine(std::size_t n, double rate, double offset, double amplitude,
                               double freq) {
  std::vector<double> samples(n);
  for (std::size_t m = 0; m < n; ++m) {
    samples[m] = offset + amplitude * std::sin(2.0 * kPi * freq * static_cast<double>(m) / rate);
  }
  return samples;
}

// A rectangular wave between low and high with a whole number of samples per
// period, `duty` of them high (counted in whole samples, so that the duty is
// exact).
std::vector<double> Square(std::size_t n, double rate, double freq, double duty, double low,
                           double high) {
  const auto period = static_cast<std::size_t>(std::llround(rate / freq));
  const auto lit = static_cast<std::size_t>(std::llround(duty * static_cast<double>(period)));
  std::vector<double> samples(n);
  for (std::size_t m = 0; m < n; ++m) {
    samples[m] = m % period < lit ? high : low;
  }
  return samples;
}

FlickerMetrics Metrics(const std::vector<double>& samples, double rate) {
  FlickerMetrics result;
  std::string error;
  EXPECT_TRUE(ComputeFlickerMetrics(samples, rate, result, error)) << error;
  return result;
}

// ---------------------------------------------------------------------------
// A sine of amplitude A on a mean D: percent flicker 100 A / D, flicker index
// A / (pi D), SVM (A / D) / T(f) below 2 kHz, found at f; on a bin and between
// bins (where the flicker index and the SVM use whole periods).

struct SineCase {
  const char* name;
  std::size_t n;
  double rate;
  double freq;
  double offset;
  double amplitude;
};

class SineMetrics : public ::testing::TestWithParam<SineCase> {};

TEST_P(SineMetrics, FiguresAreTheAnalyticOnes) {
  const auto& c = GetParam();
  const auto r = Metrics(OffsetSine(c.n, c.rate, c.offset, c.amplitude, c.freq), c.rate);
  const double depth = c.amplitude / c.offset;
  const double binWidth = c.rate / static_cast<double>(c.n);
  // Sampling rarely hits the crest exactly: the extremes fall short by at most
  // 1 - cos(pi f / rate) of the amplitude.
  const double crest = 1.0 - std::cos(kPi * c.freq / c.rate);
  EXPECT_NEAR(r.percentFlicker, 100.0 * depth, 100.0 * depth * crest + 1e-9);
  ASSERT_TRUE(r.fundamentalFound);
  EXPECT_NEAR(r.fundamentalFreq, c.freq, 0.05 * binWidth);
  EXPECT_NEAR(r.fundamentalLevel, 20.0 * std::log10(depth) - kHalfPowerDb, 0.1);
  EXPECT_TRUE(r.wholePeriods);
  EXPECT_NEAR(r.flickerIndex, depth / kPi, 2e-3 * depth);
  EXPECT_NEAR(r.svm, depth / SvmThreshold(c.freq), 0.01 * depth / SvmThreshold(c.freq));
  EXPECT_FALSE(r.unaccountedModulation);
  EXPECT_FALSE(r.strongNearNyquist);
}

INSTANTIATE_TEST_SUITE_P(
    Analytic, SineMetrics,
    ::testing::Values(SineCase{"OnBin100Hz", 4096, 3000.0, 137.0 * 3000.0 / 4096.0, 1.0, 0.1},
                      SineCase{"BetweenBins240Hz", 8192, 3000.0, 240.0, 100.0, 10.0},
                      SineCase{"BetweenBins120HzDeep", 6000, 3072.0, 120.3, 50.0, 45.0},
                      SineCase{"OnBinLow", 16384, 1024.0, 8.0, 10.0, 0.5}),
    [](const auto& p) { return std::string(p.param.name); });

// Above 2 kHz no component enters the SVM.
TEST(SineMetricsSvm, ComponentsAbove2kHzLeaveItAtZero) {
  const auto r = Metrics(OffsetSine(8192, 8192.0, 1.0, 0.2, 2500.0), 8192.0);
  EXPECT_DOUBLE_EQ(r.svmMaxFreq, kSvmMaxFreq);
  EXPECT_NEAR(r.svm, 0.0, 1e-6);
  ASSERT_TRUE(r.fundamentalFound);
  EXPECT_EQ(r.ieeeClass, Ieee1789Class::kNoObservableEffect);  // 20 % at 2500 Hz: under 0.0333 f
}

// ---------------------------------------------------------------------------
// Rectangular waves: percent flicker 100 (H - L) / (H + L); flicker index:
// above the mean (d H + (1 - d) L) lies d (1 - d)(H - L) per period, over a
// whole d H + (1 - d) L, so FI = d (1 - d)(H - L) / (d H + (1 - d) L); the
// fundamental at the wave's frequency.

struct SquareCase {
  const char* name;
  double duty;
  double low;
  double high;
};

class SquareMetrics : public ::testing::TestWithParam<SquareCase> {};

TEST_P(SquareMetrics, FiguresAreTheAnalyticOnes) {
  const auto& c = GetParam();
  // 100 samples per period exactly: the duty is sampled without error.
  const double rate = 12000.0;
  const double freq = 120.0;
  const auto r = Metrics(Square(24000, rate, freq, c.duty, c.low, c.high), rate);
  EXPECT_NEAR(r.percentFlicker, 100.0 * (c.high - c.low) / (c.high + c.low), 1e-9);
  ASSERT_TRUE(r.fundamentalFound);
  EXPECT_NEAR(r.fundamentalFreq, freq, 0.05);
  const double mean = c.duty * c.high + (1.0 - c.duty) * c.low;
  const double index = c.duty * (1.0 - c.duty) * (c.high - c.low) / mean;
  EXPECT_NEAR(r.flickerIndex, index, 1e-3 * index);
  EXPECT_EQ(r.periods, 240U);
  // The fundamental's relative amplitude (2/pi) sin(pi d) (H - L) / mean, the
  // harmonics add to it: the SVM is at least the fundamental's share.
  const double fundamental = 2.0 / kPi * std::sin(kPi * c.duty) * (c.high - c.low) / mean;
  EXPECT_GE(r.svm, fundamental / SvmThreshold(freq) * 0.999);
  EXPECT_NEAR(r.fundamentalLevel, 20.0 * std::log10(fundamental) - kHalfPowerDb, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Analytic, SquareMetrics,
                         ::testing::Values(SquareCase{"Half", 0.5, 0.0, 2.0},
                                           SquareCase{"Quarter", 0.25, 1.0, 3.0},
                                           SquareCase{"Tenth", 0.1, 0.0, 5.0},
                                           SquareCase{"NinetyPercent", 0.9, 0.5, 1.0}),
                         [](const auto& p) { return std::string(p.param.name); });

// A 50 % square wave of full depth: C_1 = 4/pi, odd harmonics C_m = 4/(pi m).
TEST(SquareMetricsSvm, FullDepthHalfDutyIsTheSumOfItsOddHarmonics) {
  const double rate = 12000.0;
  const auto r = Metrics(Square(24000, rate, 100.0, 0.5, 0.0, 2.0), rate);
  double sum = 0.0;
  for (int m = 1; 100.0 * m <= 2000.0; m += 2) {
    sum += std::pow(4.0 / (kPi * m) / SvmThreshold(100.0 * m), kSvmExponent);
  }
  EXPECT_NEAR(r.svm, std::pow(sum, 1.0 / kSvmExponent), 2e-3 * r.svm);
}

// ---------------------------------------------------------------------------
// IEEE 1789-2015 boundaries: just inside and just outside each.

struct ClassCase {
  const char* name;
  double freq;
  double percent;
  Ieee1789Class expected;
};

class Ieee1789 : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Ieee1789, ClassOfTheModulation) {
  const auto& c = GetParam();
  EXPECT_EQ(ClassifyIeee1789(c.freq, c.percent), c.expected);
}

constexpr double kJust = 1e-9;
INSTANTIATE_TEST_SUITE_P(
    Boundaries, Ieee1789,
    ::testing::Values(
        ClassCase{"At60HzUnderNoEffect", 60.0, 0.01 * 60.0 - kJust, Ieee1789Class::kNoObservableEffect},
        ClassCase{"At60HzOnNoEffect", 60.0, 0.01 * 60.0, Ieee1789Class::kLowRisk},
        ClassCase{"At60HzUnderLowRisk", 60.0, 0.025 * 60.0 - kJust, Ieee1789Class::kLowRisk},
        ClassCase{"At60HzOnLowRisk", 60.0, 0.025 * 60.0, Ieee1789Class::kBeyondLowRisk},
        ClassCase{"At120HzUnderNoEffect", 120.0, 0.0333 * 120.0 - kJust, Ieee1789Class::kNoObservableEffect},
        ClassCase{"At120HzOnNoEffect", 120.0, 0.0333 * 120.0, Ieee1789Class::kLowRisk},
        ClassCase{"At120HzUnderLowRisk", 120.0, 0.08 * 120.0 - kJust, Ieee1789Class::kLowRisk},
        ClassCase{"At120HzOnLowRisk", 120.0, 0.08 * 120.0, Ieee1789Class::kBeyondLowRisk},
        ClassCase{"JustBelow90Hz", 90.0 - 1e-6, 2.3, Ieee1789Class::kBeyondLowRisk},
        ClassCase{"At90Hz", 90.0, 2.3, Ieee1789Class::kNoObservableEffect},
        ClassCase{"At2000HzFullDepth", 2000.0, 100.0, Ieee1789Class::kLowRisk},
        ClassCase{"At2000HzUnderNoEffect", 2000.0, 0.0333 * 2000.0 - kJust, Ieee1789Class::kNoObservableEffect},
        ClassCase{"At3000HzUnderNoEffect", 3000.0, 0.0333 * 3000.0 - kJust, Ieee1789Class::kNoObservableEffect},
        ClassCase{"At3000HzFullDepth", 3000.0, 100.0, Ieee1789Class::kLowRisk},
        ClassCase{"Above3000Hz", 3000.0 + 1e-6, 100.0, Ieee1789Class::kExempt},
        ClassCase{"NoFrequency", 0.0, 10.0, Ieee1789Class::kUnknown},
        ClassCase{"NaNDepth", 100.0, std::nan(""), Ieee1789Class::kUnknown}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Ieee1789Limits, AreContinuousWhereTheStandardJoinsThem) {
  EXPECT_DOUBLE_EQ(Ieee1789LowRiskLimit(89.999999), 0.025 * 89.999999);
  EXPECT_DOUBLE_EQ(Ieee1789LowRiskLimit(90.0), 7.2);
  EXPECT_DOUBLE_EQ(Ieee1789NoEffectLimit(90.0), 0.0333 * 90.0);
  EXPECT_TRUE(std::isnan(Ieee1789LowRiskLimit(3001.0)));
}

// ---------------------------------------------------------------------------
// The light flickermeter.

// The eye filter's sections multiply back to equation (A.5) of IEC TR 61547-1:
// checked through the response at several frequencies against the published
// polynomials.
TEST(LightFlickermeter, EyeFilterMatchesThePublishedPolynomials) {
  // The sensation of a sine of small depth at f, in the steady state, is
  // (scale / 2) (depth |H(f)|)^2 with H the whole chain: band-pass times eye
  // filter. At 8.8 Hz the band-pass passes all but a trace.
  const auto eye = [](double f) {
    const std::complex<double> s(0.0, 2.0 * kPi * f);
    const auto num = ((0.041661 * s + 44.758) * s + 2715.6) * s * s + 29839.0 * s;
    const auto den = (((s + 196.32) * s + 11781.0) * s + 534820.0) * s + 3505380.0;
    return std::abs(num / den);
  };
  const double rate = 4000.0;
  for (double f : {2.0, 8.8, 20.0}) {
    const double depth = 0.001;
    const auto samples = OffsetSine(static_cast<std::size_t>(40 * rate), rate, 1.0, depth, f);
    const auto p = LightFlickermeterSensation(samples, rate);
    // The mean of P_inst over the last 10 s: the ripple of the 300 ms smoothing averages out.
    double mean = 0.0;
    const std::size_t from = p.size() - static_cast<std::size_t>(10 * rate);
    for (std::size_t m = from; m < p.size(); ++m) {
      mean += p[m];
    }
    mean /= static_cast<double>(p.size() - from);
    const double expected = 1.101603155420234e6 / 2.0 * std::pow(depth * eye(f), 2.0);
    EXPECT_NEAR(mean, expected, 0.01 * expected) << f << " Hz";
  }
}

TEST(LightFlickermeter, SteadyLightGivesZero) {
  const std::vector<double> steady(static_cast<std::size_t>(35 * 2000), 250.0);
  const auto r = Metrics(steady, 2000.0);
  ASSERT_TRUE(r.pstLMValid) << r.pstLMReason;
  EXPECT_NEAR(r.pstLM, 0.0, 1e-9);
  EXPECT_FALSE(r.fundamentalFound);
  EXPECT_EQ(r.ieeeClass, Ieee1789Class::kUnknown);
  EXPECT_FALSE(r.wholePeriods);
  EXPECT_DOUBLE_EQ(r.percentFlicker, 0.0);
  EXPECT_DOUBLE_EQ(r.flickerIndex, 0.0);
}

// P_inst is proportional to the square of a small depth and PstLM, the root
// of a sum of its percentiles, to the depth.
TEST(LightFlickermeter, ProportionalToASmallDepth) {
  const double rate = 2000.0;
  const std::size_t n = static_cast<std::size_t>(32 * rate);
  const auto small = Metrics(OffsetSine(n, rate, 1.0, 0.002, 8.8), rate);
  const auto twice = Metrics(OffsetSine(n, rate, 1.0, 0.004, 8.8), rate);
  ASSERT_TRUE(small.pstLMValid && twice.pstLMValid);
  EXPECT_GT(small.pstLM, 0.05);
  EXPECT_NEAR(twice.pstLM / small.pstLM, 2.0, 0.01);
}

// Flicker at 8.8 Hz, where the eye is most sensitive, weighs more than the
// same depth at 50 Hz, which the 35 Hz band-pass nearly removes.
TEST(LightFlickermeter, WeighsByTheEyesSensitivity) {
  const double rate = 2000.0;
  const std::size_t n = static_cast<std::size_t>(32 * rate);
  const auto peak = Metrics(OffsetSine(n, rate, 1.0, 0.01, 8.8), rate);
  const auto fast = Metrics(OffsetSine(n, rate, 1.0, 0.01, 50.0), rate);
  EXPECT_GT(peak.pstLM, 10.0 * fast.pstLM);
}

struct LengthCase {
  const char* name;
  double rate;
  double seconds;
  bool given;
  const char* reason;
};

class PstLMLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PstLMLength, GivenOnlyForALongEnoughWellSampledCapture) {
  const auto& c = GetParam();
  const auto n = static_cast<std::size_t>(std::llround(c.seconds * c.rate));
  const auto r = Metrics(OffsetSine(n, c.rate, 1.0, 0.01, 8.8), c.rate);
  EXPECT_EQ(r.pstLMValid, c.given);
  EXPECT_NE(r.pstLMReason.find(c.reason), std::string::npos) << r.pstLMReason;
}

INSTANTIATE_TEST_SUITE_P(
    Rule, PstLMLength,
    ::testing::Values(LengthCase{"Exactly30s", 1000.0, 30.0, true, ""},
                      LengthCase{"JustUnder30s", 1000.0, 29.999, false, "needs 30.0 s"},
                      LengthCase{"ChunkedCaptureOf65536", 3000.0, 65536.0 / 3000.0, false,
                                 "lasts 21.8 s"},
                      LengthCase{"ChunkedCaptureOf131072", 3000.0, 131072.0 / 3000.0, true, ""},
                      LengthCase{"TooSlow", 999.0, 40.0, false, "sample rate of at least 1000.0 Hz"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The whole band, the notes and the refusals.

TEST(BandSpectrum, ReachesTheNyquistFrequencyAndFindsThePeakThere) {
  const double rate = 3000.0;
  const std::size_t n = 4096;
  BandSpectrum band;
  ASSERT_TRUE(ComputeBandSpectrum(OffsetSine(n, rate, 10.0, 1.0, 1300.0), rate,
                                  SpectrumWindow::kNone, band));
  EXPECT_EQ(band.freq.size(), n / 2 - 1);
  EXPECT_NEAR(band.freq.back(), rate / 2.0 - rate / static_cast<double>(n), 1e-9);
  EXPECT_NEAR(band.peakFreq, 1300.0, rate / static_cast<double>(n));
}

TEST(BandSpectrum, HannLevelsReadAgainstTheMeanAsWithoutAWindow) {
  const double rate = 1024.0;
  const std::size_t n = 1024;
  const auto samples = OffsetSine(n, rate, 4.0, 0.4, 100.0);  // on bin 100
  BandSpectrum none;
  BandSpectrum hann;
  ASSERT_TRUE(ComputeBandSpectrum(samples, rate, SpectrumWindow::kNone, none));
  ASSERT_TRUE(ComputeBandSpectrum(samples, rate, SpectrumWindow::kHann, hann));
  EXPECT_NEAR(none.level[99], -20.0 - kHalfPowerDb, 1e-9);
  EXPECT_NEAR(hann.level[99], -20.0 - kHalfPowerDb, 1e-9);
  EXPECT_NEAR(hann.peakLevel, -20.0 - kHalfPowerDb, 1e-9);
}

TEST(FlickerNotes, FlickerCloseUnderNyquistIsMarked) {
  const double rate = 3072.0;
  const auto r = Metrics(OffsetSine(4096, rate, 100.0, 10.0, 1400.0), rate);
  EXPECT_TRUE(r.strongNearNyquist);
  EXPECT_NEAR(r.nearNyquistFreq, 1400.0, 0.05);
  const auto fine = Metrics(OffsetSine(4096, 3000.0, 100.0, 10.0, 240.0), 3000.0);
  EXPECT_FALSE(fine.strongNearNyquist);
}

TEST(FlickerNotes, AModulationThePeakDoesNotExplainIsMarked) {
  // One short dip in an otherwise steady light: a deep modulation, no
  // component carrying it.
  std::vector<double> samples(8192, 100.0);
  samples[4000] = 20.0;
  const auto r = Metrics(samples, 3000.0);
  EXPECT_TRUE(r.unaccountedModulation);
  EXPECT_FALSE(r.fundamentalFound);
  EXPECT_FALSE(r.wholePeriods);
  EXPECT_EQ(r.evaluatedSamples, samples.size());
}

TEST(FlickerJeita, WeightsTheWaveformsOwnLevels) {
  // 10 Hz sits at 0 dB of the weighting, 40 Hz at -6.00 dB.
  const double rate = 1024.0;
  const auto flat = Metrics(OffsetSine(8192, rate, 1.0, 0.1, 10.0), rate);
  ASSERT_TRUE(flat.jeitaValid);
  EXPECT_NEAR(flat.jeita, -20.0 - kHalfPowerDb, 0.01);
  EXPECT_NEAR(flat.jeitaFreq, 10.0, 1e-9);
  const auto weighted = Metrics(OffsetSine(8192, rate, 1.0, 0.1, 40.0), rate);
  EXPECT_NEAR(weighted.jeita, -20.0 - kHalfPowerDb - 5.995586, 0.01);
}

struct RefusalCase {
  const char* name;
  std::vector<double> samples;
  double rate;
  const char* message;
};

class FlickerRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FlickerRefusals, NoFiguresComeBack) {
  const auto& c = GetParam();
  FlickerMetrics r;
  std::string error;
  EXPECT_FALSE(ComputeFlickerMetrics(c.samples, c.rate, r, error));
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FlickerRefusals,
    ::testing::Values(RefusalCase{"TooFew", {1.0, 2.0, 3.0}, 100.0, "Too few samples"},
                      RefusalCase{"ZeroRate", {1.0, 2.0, 3.0, 4.0}, 0.0, "sample rate"},
                      RefusalCase{"NaNRate", {1.0, 2.0, 3.0, 4.0}, std::nan(""), "sample rate"},
                      RefusalCase{"NaNSample", {1.0, std::nan(""), 3.0, 4.0}, 100.0, "finite"},
                      RefusalCase{"Negative", {1.0, -2.0, 3.0, 4.0}, 100.0, "negative"},
                      RefusalCase{"Dark", {0.0, 0.0, 0.0, 0.0}, 100.0, "no light"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vorel2
