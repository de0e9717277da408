#include "calibration/solve.h"

#include <cmath>

#include <Eigen/LU>

#include "device/numtext.h"

namespace vorel2 {

namespace {

// Below this ratio of |det Q| to the product of its column lengths the three
// measured colours count as linearly dependent. The ratio does not change when
// a colour is made brighter or darker; it is about 1e-16 for colours that are
// dependent up to rounding and above 1e-4 even for a small triangle of
// chromaticities a hundredth apart.
constexpr double kDependentColours = 1e-9;

bool InsideOpenUnit(double v) { return v > 0.0 && v < 1.0; }  // false for NaN

bool ColumnsInRange(const Eigen::MatrixXd& xyLv) {
  for (Eigen::Index c = 0; c < kCalibrationColours; ++c) {
    if (!InsideOpenUnit(xyLv(0, c)) || !InsideOpenUnit(xyLv(1, c)) || !(xyLv(2, c) > 0.0)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Eigen::Vector3d XyLvToXYZ(double x, double y, double Lv) {
  if (y == 0.0) {
    return {0.0, Lv, 0.0};
  }
  return {x * Lv / y, Lv, (1.0 - x - y) * Lv / y};
}

Eigen::Vector3d XyLvColumnToXYZ(const Eigen::MatrixXd& xyLv, Eigen::Index col) {
  return XyLvToXYZ(xyLv(0, col), xyLv(1, col), xyLv(2, col));
}

Eigen::Matrix3d XyLvToXYZMatrix(const Eigen::MatrixXd& xyLv) {
  Eigen::Matrix3d xyz;
  for (Eigen::Index c = 0; c < 3; ++c) {
    xyz.col(c) = XyLvColumnToXYZ(xyLv, c);
  }
  return xyz;
}

CalibrationInputCheck CheckCalibrationInput(const Eigen::MatrixXd& target,
                                            const Eigen::MatrixXd& measured) {
  if (target.rows() != 3 || measured.rows() != 3 || target.cols() != measured.cols() ||
      target.cols() < kCalibrationColours) {
    return CalibrationInputCheck::ShapeFailure;
  }
  if (!ColumnsInRange(target) || !ColumnsInRange(measured)) {
    return CalibrationInputCheck::RangeFailure;
  }
  return CalibrationInputCheck::Accepted;
}

std::optional<Eigen::Matrix3d> SolveCorrectionMatrix(const Eigen::Matrix3d& P,
                                                     const Eigen::Matrix3d& Q) {
  const double lengths = Q.col(0).norm() * Q.col(1).norm() * Q.col(2).norm();
  if (!(std::abs(Q.determinant()) > kDependentColours * lengths)) {
    return std::nullopt;
  }
  const Eigen::Matrix3d PQt = P * Q.transpose();
  const Eigen::Matrix3d QQt = Q * Q.transpose();
  const Eigen::Matrix3d M = PQt * Eigen::PartialPivLU<Eigen::Matrix3d>(QQt).inverse();
  if (!M.allFinite()) {
    return std::nullopt;
  }
  return M;
}

std::optional<Eigen::Matrix3d> ComposeCalibrationMatrix(const Eigen::Matrix3d& M,
                                                        const Eigen::Matrix3d& K,
                                                        const Eigen::Vector3d& t,
                                                        const Eigen::Vector3d& m) {
  const Eigen::Vector3d u = M * m;
  Eigen::Vector3d d;
  for (Eigen::Index i = 0; i < 3; ++i) {
    d(i) = u(i) == 0.0 ? 0.0 : t(i) / u(i);
  }
  const Eigen::Matrix3d T = M * K;
  const Eigen::Matrix3d N = d.asDiagonal() * T;
  if (!N.allFinite()) {
    return std::nullopt;
  }
  return N;
}

std::optional<double> ParseMatrixElement(std::string_view field) {
  return numtext::ParseFinite(field);
}

}  // namespace vorel2
