#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/jeita.h"
#include "compat/jeita_result.h"

namespace vorel2 {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPowerDb = 3.010299956639812;
const double kInterval007 = static_cast<double>(0.07F);  // as the instrument's reply is read

struct CodeCase {
  double resolution;
  int code;
  int blocks;
};

class ResolutionCodeCase : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResolutionCodeCase, CodeAndBlocks) {
  const auto& c = GetParam();
  EXPECT_EQ(ResolutionCode(c.resolution), c.code);
  EXPECT_EQ(JeitaBlockCount(ResolutionCode(c.resolution)), c.blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolutionCodeCase,
    ::testing::Values(CodeCase{0.07, 15, 512}, CodeCase{0.0999, 15, 512},
                      CodeCase{0.1, 14, 256}, CodeCase{0.1999, 14, 256},
                      CodeCase{0.2, 13, 128}, CodeCase{0.3, 12, 64}, CodeCase{0.49, 12, 64},
                      CodeCase{0.5, 11, 32}, CodeCase{0.9, 10, 16}, CodeCase{1.0, 10, 16},
                      CodeCase{2.0, 9, 8}, CodeCase{3.99, 9, 8}, CodeCase{4.0, 8, 4},
                      CodeCase{7.0, 8, 4}, CodeCase{10.0, 8, 4}, CodeCase{11.0, 15, 512},
                      CodeCase{std::numeric_limits<double>::quiet_NaN(), 15, 512}));

TEST(IsJeitaResolutionInRange, BoundsAreInclusive) {
  EXPECT_TRUE(IsJeitaResolutionInRange(0.07));
  EXPECT_TRUE(IsJeitaResolutionInRange(10.0));
  EXPECT_FALSE(IsJeitaResolutionInRange(0.0699));
  EXPECT_FALSE(IsJeitaResolutionInRange(10.0001));
  EXPECT_FALSE(IsJeitaResolutionInRange(-1.0));
  EXPECT_TRUE(IsJeitaResolutionInRange(std::numeric_limits<double>::quiet_NaN()));
}

TEST(JeitaWeight1Hz, Entries) {
  EXPECT_EQ(JeitaWeight1Hz[0], 0.009339378F);
  EXPECT_EQ(JeitaWeight1Hz[21], -0.18538742F);
  EXPECT_EQ(JeitaWeight1Hz[30], -3.0011759F);
  EXPECT_EQ(JeitaWeight1Hz[60], -40.0203F);
  EXPECT_EQ(JeitaWeight1Hz[64], JeitaWeight1Hz[65]);
}

// An offset plus sines on whole bins of an n-point record whose bins lie
// interval Hz apart.
std::vector<double> Signal(std::size_t n, double offset,
                           const std::vector<std::pair<std::size_t, double>>& tones) {
  std::vector<double> samples(n, offset);
  for (std::size_t m = 0; m < n; ++m) {
    for (const auto& [bin, amplitude] : tones) {
      samples[m] += amplitude * std::sin(2.0 * kPi * static_cast<double>((bin * m) % n) /
                                         static_cast<double>(n));
    }
  }
  return samples;
}

// Level of a tone on a whole bin behind the Hann window: the window halves the
// tone and the mean alike, so the unwindowed level holds. The window also
// spreads the mean into bin 1 (about -3 dB), so the spectra below start higher.
double ToneLevel(double amplitude, double offset) {
  return 20.0 * std::log10(amplitude / offset) - kHalfPowerDb;
}

TEST(ComputeJeita, FullResolutionSpectrumAndWeightedPeak) {
  // 512 blocks of 64 samples at 0.07 Hz: bin 300 lies at 21 Hz.
  const auto samples = Signal(32768, 100.0, {{300, 10.0}});
  JeitaSpectrum out;
  std::string error;
  ASSERT_TRUE(ComputeJeita(samples, static_cast<double>(0.42F), static_cast<double>(70.0F),
                           kInterval007, out, error))
      << error;
  EXPECT_EQ(out.levels.size(), 923U);
  EXPECT_NEAR(out.freqStop, 64.96, 1e-4);
  EXPECT_NEAR(out.jeita, ToneLevel(10.0, 100.0) + static_cast<double>(JeitaWeight1Hz[21]), 0.01);
  // Entry m belongs to bin m + 6: the tone's entry is 294, and it is weighted.
  EXPECT_DOUBLE_EQ(out.levels[294], out.jeita);
}

TEST(ComputeJeita, WeightingLowersHigherFrequencies) {
  // Equal tones at 10 Hz and 40 Hz: the weighting makes 10 Hz the JEITA value.
  const auto samples = Signal(4096, 50.0, {{100, 5.0}, {400, 5.0}});
  JeitaSpectrum out;
  std::string error;
  ASSERT_TRUE(ComputeJeita(samples, 0.5, 65.0, 0.1, out, error));
  EXPECT_NEAR(out.jeita, ToneLevel(5.0, 50.0) + static_cast<double>(JeitaWeight1Hz[10]), 0.01);
  // Entry m belongs to bin m + 5.
  EXPECT_NEAR(out.levels[395], ToneLevel(5.0, 50.0) + static_cast<double>(JeitaWeight1Hz[40]),
              0.01);
}

TEST(ComputeJeita, BinsAbove65HzAreListedUnweightedAndNeverThePeak) {
  // A strong tone at 65.5 Hz and a weak one at 20 Hz, 0.5 Hz apart, spectrum up to 70 Hz.
  const auto samples = Signal(1024, 100.0, {{131, 30.0}, {40, 1.0}});
  JeitaSpectrum out;
  std::string error;
  ASSERT_TRUE(ComputeJeita(samples, 1.5, 70.0, 0.5, out, error));
  EXPECT_NEAR(out.jeita, ToneLevel(1.0, 100.0) + static_cast<double>(JeitaWeight1Hz[20]), 0.01);
  // The spectrum stops at 65 Hz although the instrument reported 70 Hz.
  EXPECT_EQ(out.levels.size(), 128U);
  EXPECT_DOUBLE_EQ(out.freqStop, 65.0);
}

struct WeightIndexCase {
  std::size_t n;
  double interval;
  std::size_t bin;    // the tone's bin
  double start;       // one bin below the tone, so the tone is entry 1
  int weightIndex;    // entry of JeitaWeight1Hz added to the tone's level; -1 for none
};

class ComputeJeitaWeightIndex : public ::testing::TestWithParam<WeightIndexCase> {};

TEST_P(ComputeJeitaWeightIndex, NearestWholeFrequencyUpTo65Hz) {
  const auto& c = GetParam();
  const auto samples = Signal(c.n, 100.0, {{c.bin, 10.0}});
  JeitaSpectrum out;
  std::string error;
  ASSERT_TRUE(ComputeJeita(samples, c.start, 80.0, c.interval, out, error));
  ASSERT_GE(out.levels.size(), 2U);
  const double weight =
      c.weightIndex < 0 ? 0.0 : static_cast<double>(JeitaWeight1Hz[c.weightIndex]);
  EXPECT_NEAR(out.levels[1], ToneLevel(10.0, 100.0) + weight, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComputeJeitaWeightIndex,
    ::testing::Values(WeightIndexCase{1024, 0.5, 41, 20.0, 21},  // 20.5 Hz rounds up
                      WeightIndexCase{4096, 65.0004 / 1000.0, 1000, 64.93, 65},
                      WeightIndexCase{4096, 65.001 / 1000.0, 1000, 64.93, -1}));

TEST(ComputeJeita, SpectrumHoldsAtMost4000Entries) {
  const auto samples = Signal(16384, 10.0, {{500, 1.0}});
  JeitaSpectrum out;
  std::string error;
  ASSERT_TRUE(ComputeJeita(samples, 0.01, 80.0, 0.01, out, error));
  EXPECT_EQ(out.levels.size(), kJEITAResultCapacity);
  EXPECT_NEAR(out.freqStop, 0.01 + 3999 * 0.01, 1e-9);
}

TEST(ComputeJeita, CountsThatAreNotPowersOfTwoUseAllSamples) {
  // 30000 samples at 0.1 Hz: bin 250 lies at 25 Hz.
  const auto samples = Signal(30000, 100.0, {{250, 10.0}});
  JeitaSpectrum out;
  std::string error;
  ASSERT_TRUE(ComputeJeita(samples, 0.5, 65.0, 0.1, out, error));
  EXPECT_NEAR(out.jeita, ToneLevel(10.0, 100.0) + static_cast<double>(JeitaWeight1Hz[25]), 0.01);
}

// Spectra whose levels give no JEITA value: none of them weighted (the range
// holds no bin, or only bins above 65 Hz), or the strongest one no number.
struct NoValueCase {
  const char* name;
  std::vector<double> samples;
  double start;
  double stop;
  double interval;
  const char* message;
};

void PrintTo(const NoValueCase& c, std::ostream* os) { *os << c.name; }

class ComputeJeitaWithoutValue : public ::testing::TestWithParam<NoValueCase> {};

TEST_P(ComputeJeitaWithoutValue, FailsAndLeavesTheResultAlone) {
  const NoValueCase& c = GetParam();
  JeitaSpectrum out;
  out.jeita = 7.0;
  std::string error;
  EXPECT_FALSE(ComputeJeita(c.samples, c.start, c.stop, c.interval, out, error));
  EXPECT_EQ(error, c.message);
  EXPECT_EQ(out.jeita, 7.0);
  EXPECT_TRUE(out.levels.empty());
}

constexpr const char* kNoWeightedLevel =
    "The spectrum holds no level at or below 65 Hz to weight: no JEITA value!";

INSTANTIATE_TEST_SUITE_P(
    Spectra, ComputeJeitaWithoutValue,
    ::testing::Values(
        // The range lies beyond every bin (the tone on bin 1 is no part of it).
        NoValueCase{"no-bin-in-range", Signal(64, 100.0, {{1, 10.0}}), 100.0, 200.0, 0.5,
                    kNoWeightedLevel},
        // 70 to 80 Hz in steps of 10 Hz: bins there, none of them weighted.
        NoValueCase{"all-above-65-Hz", Signal(64, 80.0, {{7, 5.0}}), 70.0, 80.0, 10.0,
                    kNoWeightedLevel},
        NoValueCase{"start-above-stop", Signal(64, 100.0, {{3, 10.0}}), 30.0, 20.0, 0.5,
                    kNoWeightedLevel},
        // No light: every level is 0 / 0.
        NoValueCase{"no-light", std::vector<double>(64, 0.0), 0.5, 65.0, 0.5,
                    "The JEITA value is not a finite number!"}),
    [](const ::testing::TestParamInfo<NoValueCase>& param) {
      std::string name = param.param.name;
      for (char& c : name) {
        c = c == '-' ? '_' : c;
      }
      return name;
    });

TEST(ComputeJeita, RefusesWhatItCannotEvaluate) {
  const auto enough = Signal(64, 100.0, {{3, 1.0}});
  struct Case {
    std::vector<double> samples;
    double interval;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::vector<double>(3, 1.0), 0.5,
       "Too few samples for a JEITA spectrum: 3 received, at least 4 needed!"},
      {{}, 0.5, "Too few samples for a JEITA spectrum: 0 received, at least 4 needed!"},
      {enough, 0.0, "The instrument reported no usable frequency interval!"},
      {enough, -0.07, "The instrument reported no usable frequency interval!"},
      {enough, std::numeric_limits<double>::quiet_NaN(),
       "The instrument reported no usable frequency interval!"},
      {enough, std::numeric_limits<double>::infinity(),
       "The instrument reported no usable frequency interval!"},
      {std::vector<double>(kJeitaMaxSamples + 1, 1.0), 0.5,
       "Too many samples for a JEITA spectrum: 32769 received, at most 32768 taken!"},
  };
  for (const auto& c : cases) {
    JeitaSpectrum out;
    out.jeita = 7.0;
    std::string error;
    EXPECT_FALSE(ComputeJeita(c.samples, 0.0, 65.0, c.interval, out, error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(out.jeita, 7.0);
    EXPECT_TRUE(out.levels.empty());
  }
}

TEST(ComputeJeita, TakesAsManySamplesAsTheFinestResolutionAsksFor) {
  JeitaSpectrum out;
  std::string error;
  EXPECT_TRUE(ComputeJeita(Signal(kJeitaMaxSamples, 100.0, {{3, 1.0}}), 0.0, 65.0, 0.07, out,
                           error));
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace vorel2
