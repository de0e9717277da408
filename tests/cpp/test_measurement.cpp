// Typed measurements: the quantities of the reply's form, and the JEITA peak.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analysis/jeita.h"
#include "compat/spot_measure.h"
#include "compat/settings.h"
#include "config/configuration.h"
#include "device/instrument.h"
#include "device/memory_link.h"
#include "measure/measure.h"
#include "measure/measurement.h"

namespace vorel2 {
namespace {

struct Measured {
  MeasData record;
  Measurement typed;
};

Measured MeasureInMode(std::int32_t mode, const std::string& reply) {
  Instrument device;
  device.Attach(std::make_unique<MemoryLink>(std::vector<TranscriptStep>{
      {"MDS," + std::to_string(mode) + "\r", "OK00\r"}, {"MES,1\r", reply}}));
  EXPECT_TRUE(SetMeasureMode(device, mode));
  device.sensorPosition = 0;
  const Result<Measurement> result = MeasureSpot(device, UnknownMode::SelectModeZero);
  return {MeasurementRecord(result), result.Value()};
}

struct FormCase {
  const char* name;
  std::int32_t mode;
  const char* reply;
  MeasurementForm form;
  bool hasX;
  bool hasTcp;
  bool hasUd;
};

class ReplyForms : public ::testing::TestWithParam<FormCase> {};

// The form comes from the reply, never from its values: mode 1's full form
// near the dark (X, Y and Z all but zero) keeps every quantity.
TEST_P(ReplyForms, FillWhatTheFormReports) {
  const FormCase& c = GetParam();
  const Measured m = MeasureInMode(c.mode, c.reply);
  ASSERT_TRUE(m.record.bRet) << m.record.ErrorCode;
  EXPECT_EQ(m.typed.form, c.form) << MeasurementFormName(m.typed.form);
  EXPECT_EQ(m.typed.X.has_value(), c.hasX);
  EXPECT_EQ(m.typed.x.has_value(), c.hasX);
  EXPECT_EQ(m.typed.tcp.has_value(), c.hasTcp);
  EXPECT_EQ(m.typed.ud.has_value(), c.hasUd);
  EXPECT_EQ(m.typed.R.has_value(), c.hasUd);
  EXPECT_TRUE(m.typed.Lv.has_value());
  EXPECT_FALSE(m.typed.flicker.has_value());
  EXPECT_FALSE(m.typed.outOfRange);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyForms,
    ::testing::Values(
        FormCase{"full_near_dark", 1, "OK00,01,I,0.0001,0.0001,0.0001,0,0,0.1978,0.4683,0.0001,9,9\r",
                 MeasurementForm::TcpFull, true, true, true},
        FormCase{"full", 1, "OK00,01,I,96,101,109,6400,0.003,0.1980,0.4690,101,0.3,0.3\r",
                 MeasurementForm::TcpFull, true, true, true},
        FormCase{"short", 1, "OK00,01,I,6504,-0.0012,98.5,0.1978,0.4683\r", MeasurementForm::TcpShort,
                 false, true, false},
        FormCase{"chromaticity", 0, "OK00,00,I,0.3127,0.3290,120,0,0\r",
                 MeasurementForm::Chromaticity, true, false, false},
        FormCase{"tristimulus", 7, "OK00,07,I,95,100,108,0.3,0.3\r", MeasurementForm::Tristimulus, true, false,
                 false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TypedMeasurement, ModeOneFullFormInTheDarkIsUnreadableNotAShortForm) {
  // X, Y and Z all zero leave x and y undefined: the reading fails, and no
  // quantity of the short form is taken from it.
  const Measured m = MeasureInMode(1, "OK00,01,I,0,0,0,0,0,0.1978,0.4683,0,9,9\r");
  EXPECT_FALSE(m.record.bRet);
  EXPECT_EQ(m.typed.form, MeasurementForm::None);
  EXPECT_FALSE(m.typed.tcp.has_value());
  EXPECT_FALSE(m.typed.Lv.has_value());
}

TEST(TypedMeasurement, OutOfRangeIsTheReplysStatus) {
  const Measured m = MeasureInMode(0, "OK04,00,I,0.3127,0.3290,120,0,0\r");
  ASSERT_TRUE(m.record.bRet);
  EXPECT_TRUE(m.typed.outOfRange);
}

TEST(JeitaPeakFrequency, TheLargestWeightedLevelWithinTheSlack) {
  EXPECT_EQ(JeitaPeakFrequency({10.0, 20.0, 65.0004, 70.0}, {1.0, 3.0, 2.0, 9.0}), 20.0);
  EXPECT_EQ(JeitaPeakFrequency({10.0, 65.0004}, {1.0, 2.0}), 65.0004);
  EXPECT_EQ(JeitaPeakFrequency({10.0, 20.0}, {3.0, 3.0}), 10.0);  // the first of equal ones
  EXPECT_TRUE(std::isnan(JeitaPeakFrequency({65.001, 70.0}, {1.0, 2.0})));
  EXPECT_TRUE(std::isnan(JeitaPeakFrequency({}, {})));
}

}  // namespace
}  // namespace vorel2
