#pragma once

// Host-side calibration arithmetic: from reference and measured chromaticity
// and luminance of four colours and the instrument's current 3 x 3 matrix to
// the new matrix the instrument shall hold. No instrument traffic here.

#include <optional>
#include <string_view>

#include <Eigen/Core>

namespace vorel2 {

// Chromaticity and luminance of one colour to its tristimulus values:
// X = x * Lv / y, Y = Lv, Z = (1 - x - y) * Lv / y; with y exactly 0, X and Z
// are 0 and Y is still Lv.
Eigen::Vector3d XyLvToXYZ(double x, double y, double Lv);

// Column `col` (rows x, y, Lv) of a 3 x N value matrix as (X, Y, Z).
Eigen::Vector3d XyLvColumnToXYZ(const Eigen::MatrixXd& xyLv, Eigen::Index col);

// Tristimulus matrix of the first three colours: column j is (X, Y, Z) of
// column j of the 3 x N value matrix.
Eigen::Matrix3d XyLvToXYZMatrix(const Eigen::MatrixXd& xyLv);

enum class CalibrationInputCheck {
  Accepted,
  ShapeFailure,  // not exactly 3 rows, different column counts, or fewer than 4 columns
  RangeFailure,  // x or y not inside (0, 1), or Lv not above 0, in columns 0 to 3
};

// Number of colours a calibration needs: three for the fit, one for the scaling.
inline constexpr Eigen::Index kCalibrationColours = 4;

// Checks the target and the measured 3 x N matrices (row 0 x, row 1 y, row 2 Lv).
// Only columns 0 to 3 are looked at; a value that is not a number fails its test.
CalibrationInputCheck CheckCalibrationInput(const Eigen::MatrixXd& target,
                                            const Eigen::MatrixXd& measured);

// Least-squares correction M = P * Q^T * (Q * Q^T)^-1 that maps the measured
// tristimulus values Q onto the target ones P. (Q * Q^T) is inverted by LU
// decomposition with partial pivoting. Gives nothing when the measured colours
// are linearly dependent (Q * Q^T numerically singular) or when an element of
// M is not a finite number.
std::optional<Eigen::Matrix3d> SolveCorrectionMatrix(const Eigen::Matrix3d& P,
                                                     const Eigen::Matrix3d& Q);

// New instrument matrix N = D * M * K, where D = diag(t_i / u_i) with
// u = M * m scales each component so that the measured fourth colour m comes
// out as its target t; a component with u_i exactly 0 gets d_i = 0. K is the
// instrument's current matrix (element (r, c) is memory item 3r + c). Gives
// nothing when an element of N is not a finite number.
std::optional<Eigen::Matrix3d> ComposeCalibrationMatrix(const Eigen::Matrix3d& M,
                                                        const Eigen::Matrix3d& K,
                                                        const Eigen::Vector3d& t,
                                                        const Eigen::Vector3d& m);

// Value of one matrix element as the instrument answers it to "CMR,<item>":
// `field` is the reply line after "OK00,", without its CR. The whole field,
// blanks at its ends aside, must be one decimal number that is finite as a
// double (numtext::ParseFinite): nothing for an empty field, "12abc",
// "5.000000\x1ae-01", "nan", "1e999", a hexadecimal form. A number too small
// for a double reads as what it rounds to.
std::optional<double> ParseMatrixElement(std::string_view field);

}  // namespace vorel2
