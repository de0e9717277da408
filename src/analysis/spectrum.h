#pragma once
// Flicker levels of the bins of a spectrum; the transforms themselves are in
// numerics/transforms.h.

#include <cstddef>
#include <vector>

#include "numerics/transforms.h"

namespace vorel2 {

// Reference power of a flicker spectrum: 0.5 * |X[0]|^2, where X[0] is the
// sum of the samples.
double FlickerReferencePower(const Complex& x0);

// Flicker level of a bin in dB: 10 * log10(|X[k]|^2 / referencePower), with
// referencePower from FlickerReferencePower. A spectrum of zeros gives NaN
// (0/0); samples that sum to zero give +infinity for every bin with power;
// a bin without power gives -infinity when bin 0 has power.
double FlickerLevel(const Complex& xk, double referencePower);

// Index of the last bin that is given a flicker level in an n-point spectrum:
// bins 1 .. (n - 1) / 2 lie strictly between 0 Hz and half the sampling rate
// (for an even n that is n/2 - 1). 0 when n < 3.
std::size_t LastFlickerBin(std::size_t n);

// Flicker levels of bins 1 .. LastFlickerBin(n) of the transform `bins` of n
// samples; index j holds bin k = j + 1.
std::vector<double> BinLevels(const std::vector<Complex>& bins);

}  // namespace vorel2
