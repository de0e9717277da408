/*
 * Checks the arithmetic that turns four target colours and four measured ones into a new
 * instrument matrix. The input is judged for shape and range, its xyLv columns become XYZ, the
 * first three pairs are fitted into a correction M, and M, the instrument's present matrix K and
 * the fourth pair are composed into the new matrix N. The solving steps return an empty optional
 * when they have no usable result, so tests assert has_value before they dereference one. The last
 * part covers ParseMatrixElement, which reads one matrix element from text, whatever the locale.
 */
#include "calibration/solve.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include <Eigen/LU>
#include <gtest/gtest.h>

namespace vorel2 {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Red, green, blue and white of a typical display, one column per colour:
// rows x, y, Lv.
Eigen::MatrixXd DisplayColours() {
  // The order of the columns matters to the tests: the first three feed the fit and the fourth,
  // white, feeds the scaling. The comma initialiser fills row by row, so each line below is one
  // quantity for all four colours.
  Eigen::MatrixXd xyLv(3, 4);
  xyLv << 0.6400, 0.3000, 0.1500, 0.3127,  //
      0.3300, 0.6000, 0.0600, 0.3290,      //
      21.26, 71.52, 7.22, 100.0;
  return xyLv;
}

// Near the identity but not symmetric, so that a transposed matrix or a product taken in the wrong
// order changes the result and shows up in the comparisons.
Eigen::Matrix3d InstrumentMatrix() {
  Eigen::Matrix3d K;
  K << 1.02, 0.03, -0.01,  //
      0.02, 0.98, 0.04,    //
      -0.03, 0.01, 1.05;
  return K;
}

// The xyLv of a colour given by its tristimulus values.
Eigen::Vector3d XYZToXyLv(const Eigen::Vector3d& XYZ) {
  // The inverse of XyLvToXYZ for colours with a non-zero y: Y is the luminance itself, and the sum
  // must not be zero, as it divides both chromaticities.
  const double sum = XYZ.sum();
  return {XYZ(0) / sum, XYZ(1) / sum, XYZ(1)};
}

// Compares element by element with an absolute tolerance, so that a failure names the row and
// column that differ.
void ExpectMatrixNear(const Eigen::Matrix3d& actual, const Eigen::Matrix3d& expected,
                      double tolerance) {
  for (Eigen::Index r = 0; r < 3; ++r) {
    for (Eigen::Index c = 0; c < 3; ++c) {
      EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "element (" << r << ", " << c << ")";
    }
  }
}

// ---- XyLvToXYZ -------------------------------------------------------------

TEST(XyLvToXYZ, WhitePointAtHundredCandela) {
  // X = x * Lv / y = 0.3127 * 100 / 0.3290, about 95.05, and Z = (1 - x - y) * Lv / y = 0.3583 *
  // 100 / 0.3290, about 108.91. Y must be the luminance itself, hence the tighter check.
  const Eigen::Vector3d XYZ = XyLvToXYZ(0.3127, 0.3290, 100.0);
  EXPECT_NEAR(XYZ(0), 95.05, 0.01);
  EXPECT_DOUBLE_EQ(XYZ(1), 100.0);
  EXPECT_NEAR(XYZ(2), 108.9, 0.01);
}

TEST(XyLvToXYZ, ZeroYGivesOnlyLuminance) {
  // A y of 0 would divide by zero; X and Z must come out as 0 instead, while Y keeps the luminance
  // of 50.
  const Eigen::Vector3d XYZ = XyLvToXYZ(0.4, 0.0, 50.0);
  EXPECT_EQ(XYZ, Eigen::Vector3d(0.0, 50.0, 0.0));
}

TEST(XyLvToXYZ, MatrixTakesTheFirstThreeColumns) {
  const Eigen::MatrixXd xyLv = DisplayColours();
  const Eigen::Matrix3d P = XyLvToXYZMatrix(xyLv);
  for (Eigen::Index c = 0; c < 3; ++c) {
    // Compared exactly, not within a tolerance: the matrix form must give the same values as
    // converting each colour alone.
    EXPECT_EQ(Eigen::Vector3d(P.col(c)), XyLvToXYZ(xyLv(0, c), xyLv(1, c), xyLv(2, c)));
  }
  EXPECT_EQ(XyLvColumnToXYZ(xyLv, 3), XyLvToXYZ(0.3127, 0.3290, 100.0));
}

// ---- CheckCalibrationInput -------------------------------------------------

TEST(CheckCalibrationInput, AcceptsFourColoursAndIgnoresAFifth) {
  EXPECT_EQ(CheckCalibrationInput(DisplayColours(), DisplayColours()), CalibrationInputCheck::Accepted);

  Eigen::MatrixXd target(3, 5);
  // Its x of 1.0, y of 0.0 and luminance of -1.0 would each be refused in one of the first four
  // columns, and the NaN put into the measured copy below as well. Acceptance therefore shows that
  // the fifth column is not judged.
  target << DisplayColours(), Eigen::Vector3d(1.0, 0.0, -1.0);  // fifth colour out of range
  Eigen::MatrixXd measured = target;
  measured(2, 4) = kNaN;
  EXPECT_EQ(CheckCalibrationInput(target, measured), CalibrationInputCheck::Accepted);
}

struct ShapeCase {
  const char* name;
  Eigen::Index targetRows, targetCols, measuredRows, measuredCols;
};

class CheckCalibrationShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CheckCalibrationShape, IsAShapeFailure) {
  const ShapeCase& c = GetParam();
  // Every element in range, so only the shape can fail.
  const Eigen::MatrixXd target = Eigen::MatrixXd::Constant(c.targetRows, c.targetCols, 0.3);
  const Eigen::MatrixXd measured = Eigen::MatrixXd::Constant(c.measuredRows, c.measuredCols, 0.3);
  EXPECT_EQ(CheckCalibrationInput(target, measured), CalibrationInputCheck::ShapeFailure);
}

// Both matrices need three rows, at least four columns and the same number of columns. Five
// columns in each pass in the test above, but four against five fail here.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CheckCalibrationShape,
    ::testing::Values(ShapeCase{"TargetFourRows", 4, 4, 3, 4}, ShapeCase{"MeasuredFourRows", 3, 4, 4, 4},
                      ShapeCase{"BothTwoRows", 2, 4, 2, 4}, ShapeCase{"DifferentColumnCounts", 3, 4, 3, 5},
                      ShapeCase{"ThreeColumns", 3, 3, 3, 3}, ShapeCase{"NoColumns", 3, 0, 3, 0},
                      ShapeCase{"Transposed", 4, 3, 4, 3}),
    [](const ::testing::TestParamInfo<ShapeCase>& p) { return std::string(p.param.name); });

// (which matrix, column, row, value): one value out of range.
using RangeCase = std::tuple<bool, Eigen::Index, Eigen::Index, double>;

class CheckCalibrationRange : public ::testing::TestWithParam<RangeCase> {};

// One value is replaced in input that is otherwise accepted, so a failure can come from nothing
// but that value, whichever matrix, colour or row it sits in.
TEST_P(CheckCalibrationRange, IsARangeFailure) {
  const auto [inMeasured, col, row, value] = GetParam();
  Eigen::MatrixXd target = DisplayColours();
  Eigen::MatrixXd measured = DisplayColours();
  (inMeasured ? measured : target)(row, col) = value;
  EXPECT_EQ(CheckCalibrationInput(target, measured), CalibrationInputCheck::RangeFailure);
}

// Combine makes every combination: 2 matrices * 4 colours * 2 rows * 5 values = 80 cases. The
// limits 0 and 1 are themselves out of range. NaN is listed because comparisons with it are false,
// so a check of the form "value <= 0 or value >= 1" would let it through.
INSTANTIATE_TEST_SUITE_P(Chromaticity, CheckCalibrationRange,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 1, 2, 3),
                                            ::testing::Values(0, 1),
                                            ::testing::Values(0.0, 1.0, -0.1, 1.5, kNaN)));

// Row 2 is the luminance, which must be above 0. Positive infinity is absent from these values
// because it is accepted, as ValuesJustInsideTheLimitsPass shows.
INSTANTIATE_TEST_SUITE_P(Luminance, CheckCalibrationRange,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 1, 2, 3),
                                            ::testing::Values(2), ::testing::Values(0.0, -1.0, -kInf, kNaN)));

TEST(CheckCalibrationInput, ShapeIsJudgedBeforeValues) {
  // Wrong in both ways: a column is missing, and 1.0 is out of range for x and y. The result must
  // name the shape, since the values of a fourth colour cannot be judged when there is none.
  Eigen::MatrixXd target = Eigen::MatrixXd::Constant(3, 3, 1.0);
  EXPECT_EQ(CheckCalibrationInput(target, target), CalibrationInputCheck::ShapeFailure);
}

TEST(CheckCalibrationInput, ValuesJustInsideTheLimitsPass) {
  Eigen::MatrixXd xyLv = DisplayColours();
  // The nearest doubles inside the open limits. Green's y becomes almost 1 while its x stays 0.30,
  // so the sum of about 1.3 also shows that each value is judged alone, not x + y.
  xyLv(0, 0) = std::nextafter(0.0, 1.0);
  xyLv(1, 1) = std::nextafter(1.0, 0.0);
  xyLv(2, 2) = std::numeric_limits<double>::denorm_min();
  xyLv(2, 3) = kInf;  // luminance has no upper limit
  EXPECT_EQ(CheckCalibrationInput(xyLv, xyLv), CalibrationInputCheck::Accepted);
}

// ---- SolveCorrectionMatrix and ComposeCalibrationMatrix ----------------------

TEST(CalibrationSolve, EqualTargetAndMeasuredKeepTheMatrix) {
  const Eigen::MatrixXd xyLv = DisplayColours();
  const Eigen::Matrix3d P = XyLvToXYZMatrix(xyLv);
  // M is the matrix with M * Q = P, target on the left and measured on the right; with both the
  // same it must be the identity.
  const std::optional<Eigen::Matrix3d> M = SolveCorrectionMatrix(P, P);
  ASSERT_TRUE(M.has_value());
  ExpectMatrixNear(*M, Eigen::Matrix3d::Identity(), 1e-12);

  // Target and measured white are equal and M is the identity, so each scaling factor is 1 and N =
  // M * K is the matrix K unchanged.
  const Eigen::Vector3d t = XyLvColumnToXYZ(xyLv, 3);
  const std::optional<Eigen::Matrix3d> N = ComposeCalibrationMatrix(*M, InstrumentMatrix(), t, t);
  ASSERT_TRUE(N.has_value());
  ExpectMatrixNear(*N, InstrumentMatrix(), 1e-12);
}

TEST(CalibrationSolve, MeasuredTwiceAsBrightHalvesTheMatrix) {
  const Eigen::MatrixXd target = DisplayColours();
  Eigen::MatrixXd measured = target;
  // Doubling Lv at the same x and y doubles X, Y and Z alike, so Q = 2 * P and M is half the
  // identity. For the fourth colour M * m = 0.5 * 2t = t, which leaves scaling factors of 1 and N
  // = 0.5 * K.
  measured.row(2) *= 2.0;

  const Eigen::Matrix3d P = XyLvToXYZMatrix(target);
  const Eigen::Matrix3d Q = XyLvToXYZMatrix(measured);
  ExpectMatrixNear(Q, 2.0 * P, 1e-12);

  const std::optional<Eigen::Matrix3d> M = SolveCorrectionMatrix(P, Q);
  ASSERT_TRUE(M.has_value());
  ExpectMatrixNear(*M, 0.5 * Eigen::Matrix3d::Identity(), 1e-12);

  const Eigen::Vector3d t = XyLvColumnToXYZ(target, 3);
  const Eigen::Vector3d m = XyLvColumnToXYZ(measured, 3);
  const std::optional<Eigen::Matrix3d> N = ComposeCalibrationMatrix(*M, InstrumentMatrix(), t, m);
  ASSERT_TRUE(N.has_value());
  ExpectMatrixNear(*N, 0.5 * InstrumentMatrix(), 1e-12);
}

// An instrument whose sensors see S * XYZ of a colour reports K * S * XYZ.
// After the calibration its matrix N must report the true values of all four
// colours: the fit removes S on the first three, the scaling makes the fourth
// exact.
TEST(CalibrationSolve, NewMatrixUndoesALinearSensorError) {
  Eigen::Matrix3d S;
  S << 0.93, 0.05, 0.02,  //
      0.04, 1.06, -0.03,   //
      0.01, -0.02, 0.97;
  const Eigen::Matrix3d K = InstrumentMatrix();
  const Eigen::MatrixXd target = DisplayColours();
  Eigen::MatrixXd measured(3, 4);
  for (Eigen::Index c = 0; c < 4; ++c) {
    // The measured colours go through xyLv, the form in which the calibration takes them, so the
    // conversion back to XYZ is part of what is tested.
    measured.col(c) = XYZToXyLv(K * S * XyLvColumnToXYZ(target, c));
  }

  const std::optional<Eigen::Matrix3d> M = SolveCorrectionMatrix(XyLvToXYZMatrix(target), XyLvToXYZMatrix(measured));
  ASSERT_TRUE(M.has_value());
  const Eigen::Vector3d t = XyLvColumnToXYZ(target, 3);
  const std::optional<Eigen::Matrix3d> N = ComposeCalibrationMatrix(*M, K, t, XyLvColumnToXYZ(measured, 3));
  ASSERT_TRUE(N.has_value());

  // M takes K * S * P back to P, so M is the inverse of K * S. The fourth colour then fits
  // already, the scaling is 1, and N = M * K leaves the inverse of S, with K cancelled out.
  ExpectMatrixNear(*N, S.inverse(), 1e-12);
  for (Eigen::Index c = 0; c < 4; ++c) {
    const Eigen::Vector3d expected = XyLvColumnToXYZ(target, c);
    const Eigen::Vector3d reported = *N * S * expected;
    EXPECT_TRUE(reported.isApprox(expected, 1e-12)) << "colour " << c;
  }
}

// With an error that is not linear the fit cannot hit all colours: the fourth
// still comes out exactly through the per-component scaling.
TEST(CalibrationSolve, ScalingMakesTheFourthColourExact) {
  const Eigen::MatrixXd target = DisplayColours();
  Eigen::MatrixXd measured = target;
  // Each colour gets a different error, so no single matrix takes all four measured colours to
  // their targets. M still fits the first three, which leaves M * m away from t for white.
  measured(0, 0) += 0.004;
  measured(1, 1) -= 0.003;
  measured(2, 2) *= 1.05;
  measured(0, 3) += 0.002;
  measured(2, 3) *= 0.97;

  const std::optional<Eigen::Matrix3d> M = SolveCorrectionMatrix(XyLvToXYZMatrix(target), XyLvToXYZMatrix(measured));
  ASSERT_TRUE(M.has_value());
  const Eigen::Vector3d t = XyLvColumnToXYZ(target, 3);
  const Eigen::Vector3d m = XyLvColumnToXYZ(measured, 3);
  const std::optional<Eigen::Matrix3d> N = ComposeCalibrationMatrix(*M, Eigen::Matrix3d::Identity(), t, m);
  ASSERT_TRUE(N.has_value());
  // With the identity as K, N * m is M * m with each component multiplied by its target over its
  // corrected value, which gives t.
  EXPECT_TRUE((*N * m).isApprox(t, 1e-12));
}

TEST(CalibrationSolve, ComponentWithZeroCorrectedValueIsScaledToZero) {
  // M maps m onto a vector whose Z is exactly 0.
  const Eigen::Matrix3d M = Eigen::Vector3d(1.0, 2.0, 0.0).asDiagonal();
  // M * m is (4, 10, 0), so the factors are 8 / 4 = 2 and 5 / 10 = 0.5. For Z the quotient would
  // be 3 / 0, and the factor must be 0 instead of infinity.
  const Eigen::Vector3d m(4.0, 5.0, 6.0);
  const Eigen::Vector3d t(8.0, 5.0, 3.0);
  const std::optional<Eigen::Matrix3d> N = ComposeCalibrationMatrix(M, InstrumentMatrix(), t, m);
  ASSERT_TRUE(N.has_value());
  const Eigen::Matrix3d expected = Eigen::Vector3d(2.0, 0.5, 0.0).asDiagonal() * M * InstrumentMatrix();
  ExpectMatrixNear(*N, expected, 1e-15);
  EXPECT_EQ(N->row(2), Eigen::RowVector3d::Zero());
}

// Measured colours that are linearly dependent in tristimulus space leave the
// fit without a solution.
class DependentColours : public ::testing::TestWithParam<const char*> {};

TEST_P(DependentColours, GiveNoCorrection) {
  const std::string which = GetParam();
  const Eigen::MatrixXd target = DisplayColours();
  Eigen::MatrixXd measured = target;
  if (which == "Repeated") {
    measured.col(2) = measured.col(0);
  } else if (which == "BrighterCopy") {
    // The same chromaticity at three times the luminance gives three times the XYZ, so the two
    // columns differ as xyLv yet are dependent as tristimulus values.
    measured.col(1) = measured.col(0);
    measured(2, 1) *= 3.0;
  } else {  // a mixture of the first two, as xyLv after rounding
      // Rounding on the way through xyLv and back can leave the determinant tiny instead of
      // exactly zero, so a solver that tests for zero alone could return a matrix of noise here.
      const Eigen::Vector3d mix = 0.3 * XyLvColumnToXYZ(target, 0) + 0.7 * XyLvColumnToXYZ(target, 1);
    measured.col(2) = XYZToXyLv(mix);
  }
  EXPECT_FALSE(SolveCorrectionMatrix(XyLvToXYZMatrix(target), XyLvToXYZMatrix(measured)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Measured, DependentColours, ::testing::Values("Repeated", "BrighterCopy", "Mixture"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// The counterpart of DependentColours: the test for dependence must not be so coarse that it
// refuses close but distinct colours.
TEST(CalibrationSolve, NearbyButIndependentColoursStillSolve) {
  // Three chromaticities a hundredth apart, luminances two decades apart.
  Eigen::MatrixXd measured(3, 4);
  measured << 0.3100, 0.3200, 0.3100, 0.3127,  //
      0.3300, 0.3300, 0.3400, 0.3290,          //
      2.0, 200.0, 12.0, 100.0;
  const Eigen::Matrix3d Q = XyLvToXYZMatrix(measured);
  const std::optional<Eigen::Matrix3d> M = SolveCorrectionMatrix(Q, Q);
  ASSERT_TRUE(M.has_value());
  // Nearly dependent columns magnify rounding errors, so the tolerance is 1e-6 here and not the
  // 1e-12 of the other fits.
  ExpectMatrixNear(*M, Eigen::Matrix3d::Identity(), 1e-6);
}

TEST(CalibrationSolve, NonFiniteResultsGiveNothing) {
  const Eigen::Matrix3d Q = XyLvToXYZMatrix(DisplayColours());
  // Finite in itself, but a sum of its products with XYZ values near 100 goes beyond the largest
  // double, about 1.8e308.
  const Eigen::Matrix3d huge = Eigen::Matrix3d::Constant(1e308);
  EXPECT_FALSE(SolveCorrectionMatrix(huge, Q).has_value()) << "P * Q^T overflows";
  EXPECT_FALSE(SolveCorrectionMatrix(Q, Eigen::Matrix3d::Constant(kNaN)).has_value());

  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  const Eigen::Vector3d v(1.0, 1.0, 1.0);
  Eigen::Matrix3d K = I;
  // One bad element is enough: with M the identity and factors of 1 it reaches N unchanged, and
  // the whole matrix must then be refused.
  K(1, 2) = kNaN;
  EXPECT_FALSE(ComposeCalibrationMatrix(I, K, v, v).has_value()) << "matrix read with NaN";
  // The corrected X is 1e-308, so its factor 1e308 / 1e-308 overflows to infinity although all
  // inputs are finite.
  EXPECT_FALSE(ComposeCalibrationMatrix(I, huge, Eigen::Vector3d(1e308, 1.0, 1.0), Eigen::Vector3d(1e-308, 1.0, 1.0))
                   .has_value())
      << "scaling overflows";
  EXPECT_FALSE(ComposeCalibrationMatrix(I, I, Eigen::Vector3d(kInf, 1.0, 1.0), v).has_value());
}

// ---- ParseMatrixElement --------------------------------------------------------

struct ElementCase {
  const char* field;
  std::optional<double> value;
};

class ParseMatrixElementText : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ParseMatrixElementText, ReadsAFieldThatIsWhollyAFiniteNumber) {
  const ElementCase& c = GetParam();
  const std::optional<double> value = ParseMatrixElement(c.field);
  // Fatal on a mismatch, so that the dereference below is reached with a value on both sides.
  ASSERT_EQ(value.has_value(), c.value.has_value()) << '"' << c.field << '"';
  if (c.value) {
    EXPECT_DOUBLE_EQ(*value, *c.value) << '"' << c.field << '"';
  }
}

// Spaces around a number are accepted, but a tab or a carriage return is not. A number too small
// for a double reads as 0, whereas one too large gives nothing. The literal with \x1a is split in
// two because the e after it would otherwise be taken as another hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Replies, ParseMatrixElementText,
    ::testing::Values(ElementCase{"1.000000e+00", 1.0}, ElementCase{"9.876543e-01", 0.9876543},
                      ElementCase{"-2.500000e-03", -0.0025}, ElementCase{"+3.25", 3.25},
                      ElementCase{"  1.5  ", 1.5}, ElementCase{"42", 42.0}, ElementCase{".5", 0.5},
                      ElementCase{"7.", 7.0}, ElementCase{"1e-400", 0.0},
                      // Not wholly a number: no element.
                      ElementCase{"5.000000\x1a" "e-01", std::nullopt},
                      ElementCase{"9.876543e-01\r", std::nullopt}, ElementCase{"\t1.5", std::nullopt},
                      ElementCase{"1.5,2.5", std::nullopt}, ElementCase{"1,5", std::nullopt},
                      ElementCase{"12abc", std::nullopt}, ElementCase{"1e", std::nullopt},
                      ElementCase{"0x10", std::nullopt}, ElementCase{"", std::nullopt},
                      ElementCase{"\r", std::nullopt}, ElementCase{"   ", std::nullopt},
                      ElementCase{"ER10", std::nullopt}, ElementCase{"abc", std::nullopt},
                      ElementCase{".", std::nullopt}, ElementCase{"-", std::nullopt},
                      ElementCase{"+-1", std::nullopt}, ElementCase{"--1", std::nullopt},
                      ElementCase{"nan", std::nullopt}, ElementCase{"-inf", std::nullopt},
                      ElementCase{"1e999", std::nullopt}));

TEST(ParseMatrixElement, IgnoresADecimalCommaLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the text its earlier result
  // points to.
  const std::string saved = previous ? previous : "C";
  // Systems spell the locale's name differently, so both forms are tried. A failed call changes
  // nothing, so skipping here needs no set-back.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.utf8")) {
    GTEST_SKIP() << "no decimal-comma locale installed";
  }
  const std::optional<double> point = ParseMatrixElement("1.25e+00");
  const std::optional<double> comma = ParseMatrixElement("1,25");
  // The locale belongs to the whole process, so it is set back before the results are checked and
  // later tests run under the one they expect.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(point, std::optional<double>(1.25));
  // In a German locale strtod would read this as 1.25; the element must be refused all the same,
  // since the comma is no decimal point in a reply.
  EXPECT_EQ(comma, std::nullopt);
}

}  // namespace
}  // namespace vorel2
