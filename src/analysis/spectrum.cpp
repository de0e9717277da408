/*
 * Converts transform bins to dB levels relative to bin 0, with one reference power shared by the
 * whole spectrum.
 */
#include "analysis/spectrum.h"

#include <cmath>

namespace vorel2 {

double FlickerReferencePower(const Complex& x0) {
  return 0.5 * (x0.real() * x0.real() + x0.imag() * x0.imag());
}

double FlickerLevel(const Complex& xk, double referencePower) {
  const double power = xk.real() * xk.real() + xk.imag() * xk.imag();
  return std::log10(power / referencePower) * 10.0;
}

std::size_t LastFlickerBin(std::size_t n) {
  // The guard also keeps n - 1 from wrapping at 0; 8 points give 3, 9 give 4.
  return n < 3 ? 0 : (n - 1) / 2;
}

std::vector<double> BinLevels(const std::vector<Complex>& bins) {
  const std::size_t count = LastFlickerBin(bins.size());
  std::vector<double> levels(count);
  // Must precede the read of bins[0], which an empty transform lacks.
  if (count == 0) {
    return levels;
  }
  const double reference = FlickerReferencePower(bins[0]);
  for (std::size_t j = 0; j < count; ++j) {
    levels[j] = FlickerLevel(bins[j + 1], reference);
  }
  return levels;
}

}  // namespace vorel2
